// Windows side of running children as an unprivileged user (see privilege.h):
// the build has no user to drop to.
#include "privilege.h"

namespace {

const char kReason[] = "the Windows build has no unprivileged user to run a child as";

ChildResult Refused() {
    ChildResult result;
    result.err = kReason;
    result.status = 127;
    return result;
}

}  // namespace

// Windows has no root: nothing here is required to run.
std::string PermissionSkipReason(const std::string& reason) { return reason; }

std::string UnprivilegedSkipReason() { return kReason; }

ChildResult RunProgramUnprivileged(const std::vector<std::string>&) { return Refused(); }

ChildResult RunChildUnprivileged(const std::string&, const std::vector<std::string>&) { return Refused(); }
