// The clock the library reads, and its replacement in tests (see os.h).
#include "os.h"

namespace {

OsClockCalls replacement{};

}  // namespace

void OsClockReplace(const OsClockCalls* calls) { replacement = calls != nullptr ? *calls : OsClockCalls{}; }

int64_t OsClockNow() { return replacement.now != nullptr ? replacement.now() : OsSystemClockNow(); }

int32_t OsClockLocal(int64_t seconds, OsClockTime* local) {
    return replacement.local != nullptr ? replacement.local(seconds, local) : OsSystemClockLocal(seconds, local);
}

void OsClockSleep(uint32_t milliseconds) {
    if (replacement.sleep != nullptr) {
        replacement.sleep(milliseconds);
    } else {
        OsSleep(milliseconds);
    }
}
