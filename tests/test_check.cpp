// The checks every operation makes: a failed one is a fatal stop that names
// the module and the line of the check. Each case stands on one line, so
// the __LINE__ of its row is the line the stop must name; nothing is read
// back from the child's output but the address of a wrong object.
#include <gtest/gtest.h>

#include <source_location>
#include <string>

#include "channel.h"
#include "child.h"
#include "fatal.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/file_internal.h"
#include "quarnel/memory.h"
#include "quarnel/pool_internal.h"

namespace {

// An operation's own check helper: the stop names the line of its caller.
void CheckThing(const void* thing, std::source_location where = std::source_location::current()) {
    CheckPointer(thing, "winmain", where);
}

const char* const kNoAddress = reinterpret_cast<const char*>(uintptr_t{0x10});

// Objects whose first word is no valid address.
FolderEnum* Wrong() {
    static FolderEnum wrong{};
    wrong.tag = kNoAddress;
    ReportAddress(&wrong);
    return &wrong;
}

MemPool* WrongPool() {
    static MemPool wrong{};
    wrong.tag = kNoAddress;
    ReportAddress(&wrong);
    return &wrong;
}

// A text "pool" that is not the pool module's tag.
FolderEnum* Impostor() {
    static FolderEnum impostor{};
    impostor.tag = "pool";
    ReportAddress(&impostor);
    return &impostor;
}

struct CheckCase {
    int line;
    const char* name;
    void (*body)();
    const char* message;  // "@" stands for the reported address
    const char* module;
};

const char kUnknownTag[] = "Struct mismatch pointer (0x@:unknown != file)\n";

const CheckCase kChecks[] = {
    {__LINE__, "Pointer", [] { CheckPointer(nullptr, "winmain"); }, "Pointer is NULL\n", "winmain"},
    {__LINE__, "Forwarded", [] { CheckThing(nullptr); }, "Pointer is NULL\n", "winmain"},
    {__LINE__, "Fail", [] { CheckFail("quarnel", __LINE__, "Bad %s %d\n", "value", 5); }, "Bad value 5\n", "quarnel"},
    {__LINE__, "Locate", [] { DiagLocate("pool", __LINE__), DiagFatal("Stopped\n"); }, "Stopped\n", "pool"},
    {__LINE__, "WrongTag", [] { CheckTag(Wrong(), Wrong()->tag, "file"); }, kUnknownTag, "file"},
    {__LINE__, "Impostor", [] { CheckTag(Impostor(), Impostor()->tag, "file"); }, kUnknownTag, "file"},
};

CHILD_SCENARIO(CheckCaseNamed) {
    StartTestChannel();
    for (const CheckCase& c : kChecks) {
        if (ChildArguments().at(0) == c.name) c.body();
    }
}

std::string WithAddress(std::string message, const ChildResult& child) {
    const std::size_t at = message.find('@');
    if (at != std::string::npos) message.replace(at, 1, ReportedAddressText(child));
    return message;
}

TEST(Check, StopNamesTheModuleAndTheLineOfTheCheck) {
    for (const CheckCase& c : kChecks) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ": " << c.name);
        const ChildResult child = RunChild("CheckCaseNamed", {c.name});
        ExpectFatalAt(child, WithAddress(c.message, child), c.module, c.line);
    }
}

// Through the operations of the tagged modules: an object whose first word
// is no valid address is named "unknown" and never read through.
CHILD_SCENARIO(WrongObjectGivenToOperations) {
    StartTestChannelAndMemory();
    if (ChildArguments().at(0) == "file") DirNext(Wrong());
    PoolReset(WrongPool());
}

TEST(Check, StructMismatchOfAnUnreadableTagNeverCrashes) {
    for (const char* module : {"file", "pool"}) {
        SCOPED_TRACE(module);
        const ChildResult child = RunChild("WrongObjectGivenToOperations", {module});
        ExpectFatal(child, "Struct mismatch pointer (0x" + ReportedAddressText(child) + ":unknown != " + module + ")\n",
                    module);
    }
}

}  // namespace
