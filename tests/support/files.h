// Real temporary folders for tests, and file times set in local time.
#pragma once

#include <string>

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }   // no trailing separator
    std::string PathOf(const std::string& name) const;  // the folder, a separator, name
    std::string MakeFile(const std::string& name, const std::string& content = "");
    std::string MakeFolder(const std::string& name);

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// Sets a file's last-write time to the given local calendar time (month 1 to 12).
void SetLocalWriteTime(const std::string& path, int year, int month, int day, int hour, int minute);

// Sets a file's last-write time to a moment given in seconds since 1970 UTC.
void SetUniversalWriteTime(const std::string& path, long long secondsSince1970);
