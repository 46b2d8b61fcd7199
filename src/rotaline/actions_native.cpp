// The file actions on POSIX: the system's own calls through the OS layer, so
// no name is ever handed to a shell.
#include <cerrno>

#include "actions_platform.h"
#include "quarnel/os/os.h"

struct ActionPlatform {};

void ActionPlatformBegin(ActionPlan*) {}

void ActionPlatformIndex(ActionPlan*, const FileRecord*) {}

void ActionPlatformEnd(ActionPlan*) {}

int32_t ActionPlatformMoveRefusesToReplace() { return 1; }

// Every name the listing gives is the entry's own and reaches it exactly.
const char* ActionPlatformRefusal(const ActionPlan*, const FileRecord*) { return nullptr; }

const char* ActionPlatformCarryOut(const ActionPlan* plan, const FileRecord*, const char* source, const char* target) {
    int32_t error = 0;
    switch (plan->kind) {
        case kActionMove:
            error = OsMoveFile(source, target);
            break;
        case kActionCopy:
            error = OsCopyFile(source, target);
            break;
        case kActionDelete:
            error = OsDeleteFile(source);
            break;
    }
    if (error == 0) return nullptr;
    if (plan->kind == kActionMove && error == EEXIST) return kRefusalTargetExists;
    return OsErrorText(error);
}
