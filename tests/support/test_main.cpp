// The main of every unit-test program: runs a child scenario when asked for
// one, otherwise the GoogleTest suite.
#include <gtest/gtest.h>

#include "capture.h"
#include "child.h"
#include "quarnel/cmdline.h"

int main(int argc, char** argv) {
    CmdUseArguments(argc, argv);
    if (RunChildIfAsked(argc, argv)) return 0;
    PrepareConsoleCapture();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
