// Long work on Windows: threads, which have no signals to block there (a console's
// Ctrl-C runs its handler on a thread of its own).
#include <windows.h>

#include "os.h"

struct OsThread {
    HANDLE handle;
    void (*run)(void*);
    void* context;
};

namespace {

DWORD WINAPI RunThread(LPVOID argument) {
    auto* thread = static_cast<OsThread*>(argument);
    thread->run(thread->context);
    return 0;
}

}  // namespace

OsThread* OsThreadStart(void (*run)(void* context), void* context) {
    auto* thread = new OsThread{nullptr, run, context};
    thread->handle = CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
    if (thread->handle != nullptr) return thread;
    delete thread;
    return nullptr;
}

void OsThreadJoin(OsThread* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

int32_t OsProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

int32_t OsIsTerminal(OsHandle handle) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) ? 1 : 0;
}

int64_t OsSteadyMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }
