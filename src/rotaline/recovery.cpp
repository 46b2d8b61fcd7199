#include "recovery.h"

#include <cstring>

#include "actions.h"
#include "actions_platform.h"
#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/os/os.h"
#include "quarnel/strings.h"
#include "shown_name.h"

namespace {

const char kModule[] = "winmain";

constexpr int32_t kNameCapacity = 320;  // a name, or a name and ".rotaline-" and a process id

struct PutBackName {
    char privateName[kNameCapacity];
    char putAs[kNameCapacity];
};

}  // namespace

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

const char* ActionWord(int32_t kind) { return kind == kOsPrivateDelete ? "delete" : "move"; }

void PrintPutBack(const OsRecovered& recovered) {
    ShownName name, putAs;
    const char* word = ActionWord(recovered.kind);
    const char* stays = recovered.copyStays != 0 ? "; its copy in the target folder differs, and stays there" : "";
    if (std::strcmp(recovered.name, recovered.putAs) == 0) {
        DiagPrint("UNDONE -> [%s] the %s that a stopped run began is undone: the file is back under its name%s\n",
                  ShowName(recovered.name, &name), word, stays);
    } else {
        DiagPrint(
            "UNDONE -> [%s] the %s that a stopped run began is undone: another file has its name, so it is "
            "back as [%s]%s\n",
            ShowName(recovered.name, &name), word, ShowName(recovered.putAs, &putAs), stays);
    }
}

void PrintFailed(const OsRecovered& recovered) {
    ShownName privateName;
    const bool nameLost = recovered.name == nullptr && recovered.kind != kOsPrivateTemporary;
    const char* reason =
        nameLost ? "the record of its run, which holds its name, is gone" : ActionFailureReason(recovered.failure);
    DiagPrint("FAILED -> [%s] %s; it is left for a later run\n", ShowName(recovered.privateName, &privateName), reason);
}

void PrintRecovered(void* context, const OsRecovered* recovered) {
    auto* recovering = static_cast<Recovering*>(context);
    ShownName name, privateName;
    switch (recovered->step) {
        case kOsRecoveryFinished:
            DiagPrint(
                "FINISH -> [%s] the move that a stopped run began is finished: its copy is whole in the target "
                "folder\n",
                ShowName(recovered->name, &name));
            break;
        case kOsRecoveryPutBack:
            PrintPutBack(*recovered);
            if (recovering->names != nullptr) Remember(recovering->names, recovered->privateName, recovered->putAs);
            break;
        case kOsRecoveryRemoved:
            if (recovered->kind == kOsPrivateTemporary) {
                DiagPrint("REMOVE -> [%s] the copy that a stopped run was making\n",
                          ShowName(recovered->privateName, &privateName));
            } else {
                DiagPrint("REMOVE -> [%s] the empty name that a stopped run reserved for [%s]\n",
                          ShowName(recovered->privateName, &privateName), ShowName(recovered->name, &name));
            }
            break;
        default:
            PrintFailed(*recovered);
            ++recovering->failed;
            break;
    }
}

}  // namespace

int32_t RecoverFolder(ActionPlan* plan) {
    CheckPointer(plan, kModule);
    if (plan->recovered != 0) return 1;
    plan->recovered = 1;
    Recovering recovering{nullptr, 0};
    if (plan->settings->Test != 0) {
        plan->recoveredNames = static_cast<RecoveredNames*>(MemAlloc(sizeof(RecoveredNames), kModule, __LINE__));
        *plan->recoveredNames = RecoveredNames{};
        recovering.names = plan->recoveredNames;
    }
    OsRecovery way{};
    way.report = PrintRecovered;
    way.context = &recovering;
    ActionPlanRecover(plan, &way);
    return recovering.failed == 0 ? 1 : 0;
}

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
    if ((*names)->names != nullptr) {
        MemFree((*names)->names, (*names)->size * static_cast<int32_t>(sizeof(PutBackName)), kModule, __LINE__);
    }
    *names = static_cast<RecoveredNames*>(MemFree(*names, sizeof(RecoveredNames), kModule, __LINE__));
}
