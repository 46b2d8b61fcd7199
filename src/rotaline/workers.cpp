#include "workers.h"

#include <condition_variable>
#include <mutex>

#include "quarnel/os/os.h"
#include "winmain.h"

namespace {

// A list of items, first in first out.
struct ItemQueue {
    WorkItem* first = nullptr;
    WorkItem* last = nullptr;

    void Push(WorkItem* item) {
        item->next = nullptr;
        (last == nullptr ? first : last->next) = item;
        last = item;
    }
    WorkItem* Pop() {
        WorkItem* item = first;
        if (item != nullptr) {
            first = item->next;
            if (first == nullptr) last = nullptr;
        }
        return item;
    }
};

void DoWork(GzipCoder* coder, WorkItem* item) {
    item->ok = item->kind == kWorkDeflate ? GzipDeflateBlock(coder, &item->block, item->out, &item->made)
                                          : GzipInflateSpan(coder, &item->span);
}

}  // namespace

struct Workers;

namespace {

struct Worker {
    Workers* crew = nullptr;
    GzipCoder coder{};
    OsThread* thread = nullptr;
};

}  // namespace

struct Workers {
    std::mutex lock;
    std::condition_variable given;  // work to do, or the end
    std::condition_variable done;   // an item is done
    ItemQueue toDo;
    ItemQueue finished;
    int32_t out = 0;  // items given and not yet taken back
    bool ending = false;
    int32_t threads = 0;
    Worker workers[kMostThreads];
    GzipCoder own{};  // the caller's, where no thread started
};

namespace {

void RunWorker(void* context) {
    auto* worker = static_cast<Worker*>(context);
    Workers* crew = worker->crew;
    std::unique_lock<std::mutex> held(crew->lock);
    for (;;) {
        crew->given.wait(held, [crew] { return crew->ending || crew->toDo.first != nullptr; });
        WorkItem* item = crew->toDo.Pop();
        if (item == nullptr) return;  // ending, and nothing left to do
        held.unlock();
        DoWork(&worker->coder, item);
        held.lock();
        crew->finished.Push(item);
        crew->done.notify_one();
    }
}

void EndCoders(Workers* crew, int32_t count) {
    for (int32_t i = 0; i < count; ++i) GzipCoderEnd(&crew->workers[i].coder);
    GzipCoderEnd(&crew->own);
}

}  // namespace

Workers* WorkersStart(int32_t threads, int32_t level) {
    auto* crew = new Workers;
    if (threads <= 1) {
        if (GzipCoderMake(&crew->own, level)) return crew;
        delete crew;
        return nullptr;
    }
    for (int32_t i = 0; i < threads; ++i) {
        crew->workers[i] = Worker{crew, {}, nullptr};
        if (!GzipCoderMake(&crew->workers[i].coder, level)) {
            EndCoders(crew, i);
            delete crew;
            return nullptr;
        }
    }
    for (int32_t i = 0; i < threads; ++i) {
        crew->workers[i].thread = OsThreadStart(RunWorker, &crew->workers[i]);
        if (crew->workers[i].thread == nullptr) break;
        ++crew->threads;
    }
    if (crew->threads == 0 && !GzipCoderMake(&crew->own, level)) {
        EndCoders(crew, threads);
        delete crew;
        return nullptr;
    }
    return crew;
}

int32_t WorkersThreads(const Workers* workers) { return workers->threads; }

void WorkersGive(Workers* workers, WorkItem* item) {
    if (workers->threads == 0) {
        DoWork(&workers->own, item);
        workers->finished.Push(item);
        ++workers->out;
        return;
    }
    std::lock_guard<std::mutex> held(workers->lock);
    workers->toDo.Push(item);
    ++workers->out;
    workers->given.notify_one();
}

WorkItem* WorkersTake(Workers* workers) {
    std::unique_lock<std::mutex> held(workers->lock);
    if (workers->out == 0) return nullptr;
    workers->done.wait(held, [workers] { return workers->finished.first != nullptr; });
    --workers->out;
    return workers->finished.Pop();
}

void WorkersStop(Workers** workers) {
    Workers* crew = *workers;
    if (crew == nullptr) return;
    while (WorkersTake(crew) != nullptr) {
    }
    {
        std::lock_guard<std::mutex> held(crew->lock);
        crew->ending = true;
    }
    crew->given.notify_all();
    int32_t made = 0;
    for (; made < kMostThreads && crew->workers[made].crew == crew; ++made) OsThreadJoin(crew->workers[made].thread);
    EndCoders(crew, made);
    delete crew;
    *workers = nullptr;
}
