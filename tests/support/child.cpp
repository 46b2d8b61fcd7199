#include "child.h"

#include <cstring>
#include <map>

#include "quarnel/os/os.h"

namespace {

std::map<std::string, ChildBody>& Scenarios() {
    static std::map<std::string, ChildBody> scenarios;
    return scenarios;
}

}  // namespace

bool RegisterChildScenario(const char* name, ChildBody body) {
    Scenarios()[name] = body;
    return true;
}

bool RunChildIfAsked(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
    const auto found = Scenarios().find(argv[2]);
    if (found != Scenarios().end()) found->second();
    return true;
}

std::string SelfPath() {
    char path[1024];
    OsModulePath(path, sizeof path);
    return path;
}

ChildResult RunChild(const std::string& name) { return RunProgram({SelfPath(), "--child", name}); }
