#include "entry.h"

#include "cmdline.h"

// Windows keeps the raw command line itself; on POSIX it is rebuilt from the
// argument vector, which the entry therefore hands on before anything asks
// for the line. Before anything is opened, a closed standard stream is
// filled, so that no file the run opens can take its place.
int main(int argc, char** argv) {
    OsFillClosedStandardStreams();
    CmdUseArguments(argc, argv);
    return ToolMain(OsModuleHandle(), 0, OsCommandLine(), OsShowWindowValue());
}
