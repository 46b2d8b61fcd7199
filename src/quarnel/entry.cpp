#include "entry.h"

// Windows keeps the raw command line itself and the vector is not needed
// there; on POSIX the raw command line is rebuilt from the vector, so the
// entry hands it to the OS layer before anything asks for the line.
int main(int argc, char** argv) {
    OsSetArguments(argc, argv);
    return ToolMain(OsModuleHandle(), 0, OsCommandLine(), OsShowWindowValue());
}
