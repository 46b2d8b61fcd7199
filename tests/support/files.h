// Real temporary folders for tests, and file times set in local time.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes. POSIX: mode 0755, whatever the umask.
class TempFolder {
  public:
    TempFolder();
    explicit TempFolder(const std::string& base);  // under base instead, which must exist
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }   // no trailing separator
    std::string PathOf(const std::string& name) const;  // the folder, a separator, name
    std::string MakeFile(const std::string& name, const std::string& content = "");
    std::string MakeFolder(const std::string& name);  // POSIX: mode 0755, as the folder itself
    // Folders inside this one, nested so that the innermost one's path has
    // exactly length characters; returns that path.
    std::string MakeFolderOfLength(std::size_t length) const;

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// The path as the system takes it exactly: on Windows in the long-path form,
// which reaches names ordinary paths cannot (trailing dots and blanks, device
// names). The path must be absolute.
std::filesystem::path ExactPath(const std::string& absolute);

// The short (8.3) name the system gave the entry at path; empty where it
// gives none (POSIX, or a file system without short names).
std::string ShortNameOf(const std::string& path);

// Sets a file's last-write time to the given local calendar time (month 1 to 12).
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute);
// The same for a path as the system takes it (on Windows a name the ANSI
// code page lacks characters of).
void SetLocalWriteTimeOf(const std::filesystem::path& path, int year, int month, int day, int hour, int minute);

// Sets a file's last-write time to a moment given in seconds since 1970 UTC
// and nanoseconds within that second (Windows keeps them in 100 ns steps).
void SetUniversalWriteTime(const std::string& path, long long secondsSince1970, long nanoseconds = 0);

// What a test compares of a folder's entries (not of what is inside its
// subfolders): each file's content and last-write time (a fifo, socket or device
// is never read), each link's text.
struct EntryState {
    enum Kind { File, Folder, Link } kind = File;
    std::string content;  // of a file; what a link points to
    long long writeTime = 0;
    bool operator==(const EntryState&) const = default;
};
using FolderState = std::map<std::string, EntryState>;  // by name, in UTF-8

FolderState Snapshot(const std::string& folder);
FolderState SnapshotOf(const std::filesystem::path& folder);  // a folder given as the system takes it
std::ostream& operator<<(std::ostream& out, const EntryState& entry);
