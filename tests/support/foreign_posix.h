// A folder on another file system than the system's temporary folder, for
// tests of moves across file systems (POSIX side of the test support).
#pragma once

#include <cstdint>
#include <string>

#include "files.h"

// A fresh folder of its own under /dev/shm, when that is a writable file
// system other than the temporary folder's, removed with everything in it
// when the object goes. Path() is empty where there is none: skip the test
// with kNoForeignFolder.
class ForeignFolder {
  public:
    ForeignFolder();
    ~ForeignFolder();
    ForeignFolder(const ForeignFolder&) = delete;
    ForeignFolder& operator=(const ForeignFolder&) = delete;

    const std::string& Path() const { return path_; }  // no trailing separator

  private:
    std::string path_;
};

inline constexpr const char* kNoForeignFolder = "no writable /dev/shm on another file system than the temporary folder";

// A tmpfs of its own of the given size, mounted on a fresh folder and
// unmounted when the object goes. Path() is empty where mounting is not
// allowed; then SkipReason() says why, as a permission test's skip.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::uintmax_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& Path() const { return path_; }  // no trailing separator
    std::string SkipReason() const;

    // Mounts it again read-only; false where that fails.
    bool MakeReadOnly();

  private:
    TempFolder folder_;
    std::string path_;
    std::string why_;
};

// Whether files in folder take extended attributes of the user.* kind (tmpfs
// does from Linux 6.6 on): tried on a file made there and removed again.
bool TakesUserAttributes(const std::string& folder);

// Whether files in folder take a read lease from this process: tried on a
// file made there and removed again.
bool GrantsLeases(const std::string& folder);

// A process id that no process has now: a stopped run's, for the private
// names a test makes as that run would have left them.
uint32_t EndedProcessId();
