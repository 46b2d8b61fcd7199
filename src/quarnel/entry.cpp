#include "entry.h"

#include "cmdline.h"

// Windows keeps the raw command line itself; on POSIX it is rebuilt from the
// argument vector, which the entry therefore hands on before anything asks
// for the line.
int main(int argc, char** argv) {
    CmdUseArguments(argc, argv);
    return ToolMain(OsModuleHandle(), 0, OsCommandLine(), OsShowWindowValue());
}
