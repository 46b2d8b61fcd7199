#include "files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quarnel/os/os.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    static std::atomic<int> serial{0};
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate = base / ("rotaline-test-" + std::to_string(OsThreadId()) + "-" +
                                           std::to_string(serial++) + "-" + std::to_string(attempt));
        if (fs::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempFolder::PathOf(const std::string& name) const { return path_ + kOsPathSeparator + name; }

std::string TempFolder::MakeFile(const std::string& name, const std::string& content) {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string TempFolder::MakeFolder(const std::string& name) {
    const std::string path = PathOf(name);
    fs::create_directory(path);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}
