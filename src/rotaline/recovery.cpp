/*
 * Starts the recovery of a plan's source folder and handles each event it yields. RecoverFolder
 * passes ActionPlanRecover a callback, Recovered, which sends the event to the report, counts
 * failures and, in test mode, stores the private name beside the name the file would go back
 * under. That list hangs on the plan, so RecoveredNameOf has answers only after RecoverFolder has
 * run, and until RecoveredNamesFree.
 */
#include "recovery.h"

#include <cstring>

#include "actions.h"
#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "report.h"
#include "shown_name.h"

namespace {

const char kModule[] = "recovery";

constexpr int32_t kNameCapacity = 320;  // a name, or a name and ".rotaline-" and a process id

struct PutBackName {
    char privateName[kNameCapacity];
    char putAs[kNameCapacity];
};

}  // namespace

// A growing array: count entries are in use out of size allocated. names stays null until the
// first entry, and size must match the allocation, because MemFree is given the byte count.
struct RecoveredNames {
    PutBackName* names;
    int32_t count;
    int32_t size;
};

namespace {

struct Recovering {
    RecoveredNames* names;  // null: none wanted
    int32_t failed;
};

// Copies both texts into the list. A full array doubles, from 8 to 16 to 32 slots; the empty list
// has count and size both 0, so the first call allocates too.
void Remember(RecoveredNames* names, const char* privateName, const char* putAs) {
    if (names->count == names->size) {
        const int32_t grown = names->size > 0 ? names->size * 2 : 8;
        auto* larger =
            static_cast<PutBackName*>(MemAlloc(grown * static_cast<int32_t>(sizeof(PutBackName)), kModule, __LINE__));
        if (names->names != nullptr) {
            std::memcpy(larger, names->names, static_cast<std::size_t>(names->count) * sizeof(PutBackName));
            MemFree(names->names, names->size * static_cast<int32_t>(sizeof(PutBackName)), kModule, __LINE__);
        }
        names->names = larger;
        names->size = grown;
    }
    PutBackName& name = names->names[names->count++];
    StrCopyN(name.privateName, privateName, kNameCapacity);
    StrCopyN(name.putAs, putAs, kNameCapacity);
}

// The reason of a FAILED line: the system's, or that the record which holds
// the file's name is gone.
const char* FailureOf(const OsRecovered& recovered) {
    // A temporary copy without a name is no sign of a lost record, so it gets the system's reason.
    const bool nameLost = recovered.name == nullptr && recovered.kind != kOsPrivateTemporary;
    return nameLost ? "the record of its run, which holds its name, is gone" : ActionFailureReason(recovered.failure);
}

// A record that another user could have written says nothing the run acts
// on: one notice, on standard error, as for other things a stopped run left.
void SayUntrusted(const OsRecovered& recovered) {
    ShownName shown;
    DiagPrintError(
        "rotaline: [%s], the record of a stopped run, is not trusted: %s; it is left alone, and the files of its "
        "run go back under their names\n",
        ShowName(recovered.privateName, &shown), recovered.distrust);
}

void Recovered(void* context, const OsRecovered* recovered) {
    // Returns before the count, so an untrusted record alone does not make RecoverFolder return 0.
    if (recovered->step == kOsRecoveryUntrusted) return SayUntrusted(*recovered);
    auto* recovering = static_cast<Recovering*>(context);
    const bool failed = recovered->step == kOsRecoveryFailed;
    ReportRecovered(recovered, failed ? FailureOf(*recovered) : nullptr);
    if (failed) ++recovering->failed;
    if (recovered->step == kOsRecoveryPutBack && recovering->names != nullptr) {
        Remember(recovering->names, recovered->privateName, recovered->putAs);
    }
}

}  // namespace

int32_t RecoverFolder(ActionPlan* plan) {
    CheckPointer(plan, kModule);
    // Later calls return 1 whatever the first one found, so only the first result tells of
    // failures.
    if (plan->recovered != 0) return 1;
    plan->recovered = 1;
    Recovering recovering{nullptr, 0};
    // Outside test mode the list stays null, and Recovered then remembers nothing.
    if (plan->settings->Test != 0) {
        plan->recoveredNames = static_cast<RecoveredNames*>(MemAlloc(sizeof(RecoveredNames), kModule, __LINE__));
        *plan->recoveredNames = RecoveredNames{};
        recovering.names = plan->recoveredNames;
    }
    OsRecovery way{};
    way.report = Recovered;
    way.context = &recovering;
    ActionPlanRecover(plan, &way);
    return recovering.failed == 0 ? 1 : 0;
}

// Compares names byte for byte and gives the first match. The result points into the list, so it
// must not be used after the list is freed.
const char* RecoveredNameOf(const RecoveredNames* names, const char* privateName) {
    CheckPointer(privateName, kModule);
    if (names == nullptr) return nullptr;
    for (int32_t i = 0; i < names->count; ++i) {
        if (std::strcmp(names->names[i].privateName, privateName) == 0) return names->names[i].putAs;
    }
    return nullptr;
}

void RecoveredNamesFree(RecoveredNames** names) {
    CheckPointer(names, kModule);
    if (*names == nullptr) return;
    // The array goes first, since its address and size are read from the struct freed next.
    if ((*names)->names != nullptr) {
        MemFree((*names)->names, (*names)->size * static_cast<int32_t>(sizeof(PutBackName)), kModule, __LINE__);
    }
    *names = static_cast<RecoveredNames*>(MemFree(*names, sizeof(RecoveredNames), kModule, __LINE__));
}
