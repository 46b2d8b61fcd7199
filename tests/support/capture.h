// Collects what the channel writes to the console while the capture lives,
// so that a test can compare it whole.
#pragma once

#include <string>

// Called by the test program's main before the channel first opens the
// console (needed where the console handle is taken once per process).
void PrepareConsoleCapture();

class ConsoleCapture {
  public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Ends the capture (if still running) and returns everything captured.
    std::string Text();

  private:
    struct State;
    State* state_;
};
