#include "files.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform.h"
#include "quarnel/os/os.h"

namespace fs = std::filesystem;

fs::path ExactPath(const std::string& absolute) {
    return BuiltForWindows() ? fs::path("\\\\?\\" + absolute) : fs::path(absolute);
}

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path().string()) {}

TempFolder::TempFolder(const std::string& base) {
    static std::atomic<int> serial{0};
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate = fs::path(base) / ("rotaline-test-" + std::to_string(OsThreadId()) + "-" +
                                                     std::to_string(serial++) + "-" + std::to_string(attempt));
        if (fs::create_directory(candidate)) {
            path_ = candidate.string();
            // Whatever the umask (002 gives a group its write), only its
            // maker may write in it, as a plan's folder must be.
            if (!BuiltForWindows()) fs::permissions(candidate, fs::perms(0755));
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(ExactPath(path_), ignored);
}

std::string TempFolder::PathOf(const std::string& name) const { return path_ + kOsPathSeparator + name; }

std::string TempFolder::MakeFolderOfLength(std::size_t length) const {
    std::string path = path_;
    while (path.size() < length) {
        const std::size_t room = length - path.size() - 1;  // after the next separator
        // Components of at most 200 characters, none shorter than 2.
        path += kOsPathSeparator + std::string(room > 200 ? std::min<std::size_t>(200, room - 2) : room, 'd');
    }
    fs::create_directories(path);
    return path;
}

std::string TempFolder::MakeFile(const std::string& name, const std::string& content) {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string TempFolder::MakeFolder(const std::string& name) {
    const std::string path = PathOf(name);
    fs::create_directory(path);
    if (!BuiltForWindows()) fs::permissions(path, fs::perms(0755));
    return path;
}

namespace {

std::string ReadPath(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

std::string ReadFile(const std::string& path) { return ReadPath(path); }

std::string ShortNameOf(const std::string& path) {
    OsFindData entry = {};
    OsFind* search = OsFindFirst(path.c_str(), &entry);
    if (search == nullptr) return "";
    OsFindClose(search);
    return entry.shortName;
}

FolderState Snapshot(const std::string& folder) { return SnapshotOf(ExactPath(fs::absolute(folder).string())); }

FolderState SnapshotOf(const fs::path& folder) {
    FolderState state;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::u8string utf8 = entry.path().filename().u8string();
        EntryState& seen = state[std::string(utf8.begin(), utf8.end())];
        if (entry.is_symlink()) {
            seen.kind = EntryState::Link;
            const std::u8string pointsTo = fs::read_symlink(entry.path()).u8string();
            seen.content.assign(pointsTo.begin(), pointsTo.end());
        } else if (entry.is_directory()) {
            seen.kind = EntryState::Folder;
        } else {
            // A fifo is never opened: reading it would wait for a writer.
            seen.content = entry.is_regular_file() ? ReadPath(entry.path()) : "(not a regular file)";
            seen.writeTime = static_cast<long long>(entry.last_write_time().time_since_epoch().count());
        }
    }
    return state;
}

std::ostream& operator<<(std::ostream& out, const EntryState& entry) {
    static const char* const kKinds[] = {"file", "folder", "link"};
    return out << kKinds[entry.kind] << " [" << entry.content << "] written " << entry.writeTime;
}
