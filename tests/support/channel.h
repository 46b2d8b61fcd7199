// The channel as the tests start it: console on (ConsoleCapture reads what it
// writes) and no notice on a fatal stop, so that a stop in a child shows its
// text and status only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "quarnel/diag.h"
#include "quarnel/memory.h"

inline constexpr uint32_t kTestChannel = kDiagConsole | kDiagNoNotice;

// Starts the channel with kTestChannel and moreFlags.
inline void StartTestChannel(uint32_t moreFlags = 0) { DiagStartup("debug.log", kTestChannel | moreFlags); }

// Starts the channel, then tracked memory with the byte limit.
inline void StartTestChannelAndMemory(int32_t limit = kMemNoLimit) {
    StartTestChannel();
    MemStartup(limit);
}

// Tests that run with the channel and tracked memory started, and the
// channel shut down again after each.
class ChannelTest : public testing::Test {
  protected:
    void SetUp() override { StartTestChannelAndMemory(); }
    void TearDown() override { DiagShutdown(); }
};
