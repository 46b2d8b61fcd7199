// Windows: the tests run under Wine, whose files carry the permissions of the
// Unix user running it; nothing that Windows code sets can take them away.
#include "unprivileged.h"

bool CanRunUnprivileged(std::string* reason) {
    *reason = "under Wine no Windows call makes a folder unwritable";
    return false;
}

ChildResult RunProgramUnprivileged(const std::vector<std::string>& arguments) { return RunProgram(arguments); }
