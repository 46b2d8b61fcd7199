// Shared by the fuzz targets: the quiet start of the channel (nothing is
// printed, and a failed check still ends the run as a finding) and guarded
// buffers that show any byte stored past the capacity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarnel/cmdline.h"
#include "quarnel/diag.h"

inline void FuzzStartQuietly() {
    static const bool started = [] {
        const char* const arguments[] = {"fuzz"};  // the channel needs a command line to start
        CmdUseArguments(1, arguments);
        return DiagStartup("debug.log", 0) == 1;
    }();
    (void)started;
}

// A buffer of capacity bytes with guard bytes on both sides.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(int32_t capacity)
        : capacity_(capacity), bytes_(static_cast<std::size_t>(capacity) + 2 * kGuard, kPattern) {}

    char* Data() { return bytes_.data() + kGuard; }
    int32_t Capacity() const { return capacity_; }

    // Stops the run when a guard byte changed.
    void CheckGuards() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kPattern || bytes_[bytes_.size() - 1 - i] != kPattern) std::abort();
        }
    }

    // Stops the run unless the text is terminated inside the capacity.
    std::size_t TerminatedLength() const {
        const char* data = bytes_.data() + kGuard;
        const void* end = std::memchr(data, '\0', static_cast<std::size_t>(capacity_));
        if (end == nullptr) std::abort();
        return static_cast<std::size_t>(static_cast<const char*>(end) - data);
    }

  private:
    static constexpr std::size_t kGuard = 16;
    static constexpr char kPattern = static_cast<char>(0xA5);
    int32_t capacity_;
    std::vector<char> bytes_;
};

// The input as a terminated text without inner terminators.
inline std::string FuzzText(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}
