// The log-file calls that tests may replace (see os.h).
#include "os.h"

namespace {

OsLogCalls replacement{};

}  // namespace

void OsLogReplace(const OsLogCalls* calls) { replacement = calls != nullptr ? *calls : OsLogCalls{}; }

int32_t OsLogWrite(int32_t file, const char* bytes, std::size_t count) {
    return replacement.write != nullptr ? replacement.write(file, bytes, count) : OsSystemLogWrite(file, bytes, count);
}

int32_t OsLogCommit(int32_t file) {
    return replacement.commit != nullptr ? replacement.commit(file) : OsSystemLogCommit(file);
}

int32_t OsLogCommitName(const char* path) {
    return replacement.commitName != nullptr ? replacement.commitName(path) : OsSystemLogCommitName(path);
}
