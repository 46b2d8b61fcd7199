#include "child.h"

#include <cstring>
#include <map>

#include "quarnel/os/os.h"

namespace {

std::map<std::string, ChildBody>& Scenarios() {
    static std::map<std::string, ChildBody> scenarios;
    return scenarios;
}

std::vector<std::string> scenarioArguments;

}  // namespace

bool RegisterChildScenario(const char* name, ChildBody body) {
    Scenarios()[name] = body;
    return true;
}

bool RunChildIfAsked(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0) return false;
    scenarioArguments.assign(argv + 3, argv + argc);
    const auto found = Scenarios().find(argv[2]);
    if (found != Scenarios().end()) found->second();
    return true;
}

std::string SelfPath() {
    char path[1024];
    OsModulePath(path, sizeof path);
    return path;
}

const std::vector<std::string>& ChildArguments() { return scenarioArguments; }

std::vector<std::string> ChildCommand(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{SelfPath(), "--child", name};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ChildResult RunChild(const std::string& name, const std::vector<std::string>& arguments) {
    return RunProgram(ChildCommand(name, arguments));
}
