// The calls of a file written anew (OsFileContent) on Windows. The actions
// of the command interpreter write no such file yet, so no content is ever
// handed files here: every call fails, and the source facts are none.
#include "os.h"

struct OsContentFiles {};

int32_t OsContentRead(OsContentFiles*, void*, uint32_t, uint32_t* got) {
    *got = 0;
    return 0;
}

int32_t OsContentWrite(OsContentFiles*, const void*, std::size_t) { return 0; }

int32_t OsContentReadBack(OsContentFiles*, uint64_t, void*, std::size_t, std::size_t* got) {
    *got = 0;
    return 0;
}

int32_t OsContentSync(OsContentFiles*) { return 0; }

uint64_t OsContentSourceSize(const OsContentFiles*) { return 0; }
int64_t OsContentSourceWritten(const OsContentFiles*) { return 0; }
