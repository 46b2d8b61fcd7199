#include "logs.h"

#include <algorithm>
#include <filesystem>

#include "platform.h"

std::string Stored(const std::string& text) {
    if (!BuiltForWindows()) return text;
    std::string stored;
    for (const char c : text) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    return stored;
}

std::vector<std::string> FilesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string OpenFailureNotice(const std::string& path, int error, const std::string& text) {
    const std::string notice = "Unable to create log file [" + path + "] due to error [" + std::to_string(error) +
                               "]\n -- String [" + text + "]";
    return "Internal error...\n" + notice.substr(0, 4095) + "\n";
}

std::string WriteFailureNotice(const std::string& what, const std::string& path, int error) {
    return "Internal error...\nUnable to " + what + " log file [" + path + "] due to error [" + std::to_string(error) +
           "]\n";
}

const char* const kNoPlaceNotice =
    "Internal error...\nNo log file for this run: the program's own path is unknown or 260 characters or more, and "
    "the log is never put in the current folder\n";

const char* const kNoInstalledPlaceNotice =
    "Internal error...\nNo log file for this run: an installed program logs in its user's state folder, and neither "
    "XDG_STATE_HOME nor HOME gives it as an absolute path of fewer than 260 characters\n";
