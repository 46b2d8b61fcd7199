#include "actions.h"

#include "actions_platform.h"
#include "compress_action.h"
#include "quarnel/check.h"
#include "quarnel/os/os.h"
#include "quarnel/text.h"
#include "recovery.h"
#include "shown_name.h"

const char kRefusalNoTarget[] = "no target folder: name one with /TARGET";
const char kRefusalTargetMissing[] = "the target folder does not exist or is not a folder";
const char kRefusalSameFolder[] = "the target folder is the source folder";
const char kRefusalTargetExists[] = "a file of that name is already in the target folder";
const char kRefusalTargetAnswers[] = "another entry in the target folder answers to that name";
const char kRefusalUnaddressable[] = "this name cannot be passed on exactly; the file is left alone";
const char kRefusalUnread[] = "the listing could not read this entry; it is left alone";
const char kRefusalCommandTooLong[] = "the paths are too long for one command; the file is left alone";
const char kFailureNotListed[] = "another entry has taken this name since the listing; it is left alone";
const char kFailureChanged[] = "the file changed while it was copied; the copy is not kept";
const char kFailureNotRegular[] = "not a regular file";
const char kFailureInUse[] = "another process has the file open";
const char kFailureHeldOpen[] = "another process has the file open for writing; the copy is not kept";
const char kRefusalNameTooLongForGz[] =
    "its name with .gz would be longer than a file name may be; the file is left alone";
const char kFailureNotWhole[] = "the compressed file read back is not what was written; it is not kept";
const char kFailureUnleased[] =
    "the file system (%s) grants no lease on the file now, so a writer that holds it open cannot be ruled out; the "
    "copy is not kept";
const char kActionPrivatePrefix[] = ".rotaline-";
const char kRefusalPathTooLong[] = "a path the action would use has 260 characters or more; the file is left alone";
const char kRefusalTargetProtected[] =
    "the file of that name in the target folder is read-only, hidden or system; a copy does not replace it";
const char kRefusalDeleteProtected[] =
    "the file is read-only, which the command interpreter does not delete; it is left alone";
const char kRefusalCopyProtected[] =
    "the file is hidden or system, which the command interpreter does not copy; it is left alone";
const char kFailureUnopened[] = "the file could not be opened before the first action; it is left alone";

namespace {

const char kModule[] = "actions";

ActionKind KindOf(const RunSettings* settings) {
    if (settings->Delete == 1) return kActionDelete;
    return settings->JustCopy == 1 ? kActionCopy : kActionMove;
}

}  // namespace

void ActionPathIn(const char* folder, const FileRecord* record, char* path) {
    TextFormat(path, kActionPathCapacity, "%s%s", folder, record->Name);
}

void ActionPlanBegin(ActionPlan* plan, const RunSettings* settings) {
    CheckPointer(settings, kModule);
    ActionPlanBeginIn(plan, settings, settings->Source, settings->Target);
}

void ActionPlanBeginIn(ActionPlan* plan, const RunSettings* settings, const char* source, const char* target) {
    CheckPointer(plan, kModule);
    CheckPointer(settings, kModule);
    CheckPointer(source, kModule);
    CheckPointer(target, kModule);
    *plan = ActionPlan{settings, KindOf(settings), nullptr, nullptr, source, target, source, nullptr, {}, 0, nullptr};
    plan->compression = ActionCompressionBegin(settings);
    // A move or copy needs a target folder; the platform sees that it is one,
    // and not the source folder however it is spelled.
    if (plan->kind != kActionDelete && target[0] == '\0') plan->folderRefusal = kRefusalNoTarget;
    ActionPlatformBegin(plan);
    RunLockTake(plan, &plan->locks);
}

void ActionPlanIndex(ActionPlan* plan, const FileRecord* first) {
    CheckPointer(plan, kModule);
    ActionPlatformIndex(plan, first);
}

void ActionPlanIdentify(ActionPlan* plan, FileRecord* record) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    if (plan->folderRefusal == nullptr && plan->settings->Test == 0) ActionPlatformIdentify(plan, record);
}

void ActionPlanBetween(const ActionPlan* plan) {
    CheckPointer(plan, kModule);
    ActionPlatformBetween(plan);
}

namespace {

// The interpreter's outcomes carry its exit status, or why it was ended.
const char* InterpreterReason(OsFileResult result) {
    static char text[128];
    if (result.outcome == kOsFileInterpreterEnded) {
        return result.detail == 0
                   ? "the command interpreter ran far beyond its time and was ended; the file is left alone"
                   : "the run was stopped while the command interpreter ran; the file is left alone";
    }
    TextFormat(text, sizeof text, "the command interpreter did not complete it (exit status %d)", result.detail);
    return text;
}

const char* ReasonOf(OsFileResult result) {
    switch (result.outcome) {
        case kOsFileDone:
            return nullptr;
        case kOsFileTargetTaken:
            return kRefusalTargetExists;
        case kOsFileNotListed:
            return kFailureNotListed;
        case kOsFileChanged:
            return kFailureChanged;
        case kOsFileNotRegular:
            return kFailureNotRegular;
        case kOsFileTargetFolder:
            return kRefusalTargetAnswers;
        case kOsFileHeldOpen:
            return kFailureHeldOpen;
        case kOsFileInUse:
            return kFailureInUse;
        case kOsFileUnleased:
            return kFailureUnleased;
        case kOsFileNotWhole:
            return kFailureNotWhole;
        case kOsFilePathTooLong:
            return kRefusalPathTooLong;
        case kOsFileCommandTooLong:
            return kRefusalCommandTooLong;
        case kOsFileTargetAnswers:
            return kRefusalTargetAnswers;
        case kOsFileTargetProtected:
            return kRefusalTargetProtected;
        case kOsFileInterpreterFailed:
        case kOsFileInterpreterEnded:
            return InterpreterReason(result);
        default:
            return OsFileFailureText(result.detail);
    }
}

}  // namespace

int32_t ActionPlanFolders(const ActionPlan* plan, ActionFolders* folders) {
    CheckPointer(plan, kModule);
    CheckPointer(folders, kModule);
    *folders = ActionFolders{};
    return ActionPlatformFolders(plan, folders);
}

const char* ActionFailureReason(OsFileResult result) {
    const char* reason = ReasonOf(result);
    if (reason == nullptr || result.keptAs == nullptr) return reason;
    static char text[kActionPathCapacity + kShownNameCapacity];
    ShownName shown;
    // In the source a file is kept beside its name only where its own name
    // has been taken; in the target, wherever it cannot be named.
    const char* format = result.keptInTarget != 0
                             ? "%s; so that nothing is lost, it is now [%s] in the target folder"
                             : "%s; another entry took its name meanwhile, so it is now [%s] in the source folder";
    TextFormat(text, sizeof text, format, reason, ShowName(result.keptAs, &shown));
    return text;
}

const char* ActionPlanFinish(ActionPlan* plan) {
    CheckPointer(plan, kModule);
    return ActionPlatformFinish(plan);
}

void ActionPlanEnd(ActionPlan* plan) {
    CheckPointer(plan, kModule);
    ActionPlatformEnd(plan);
    RunLockRelease(&plan->locks);
    RecoveredNamesFree(&plan->recoveredNames);
    ActionCompressionEnd(&plan->compression);
}

int32_t ActionPlanRecover(const ActionPlan* plan, OsRecovery* way) {
    CheckPointer(plan, kModule);
    CheckPointer(way, kModule);
    way->prefix = kActionPrivatePrefix;
    way->contentSuffix = kActionCompressedSuffix;
    way->change = plan->settings->Test == 0 ? 1 : 0;
    way->othersMayRun = plan->locks.sourceHeld == 0 ? 1 : 0;
    return ActionPlatformRecover(plan, way);
}

ReportPacking ActionPacking(const ActionPlan* plan, const FileRecord* record, const char** landsAs) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    CheckPointer(landsAs, kModule);
    *landsAs = nullptr;
    if (plan->compression == nullptr) return kReportAsItIs;
    // The first bytes are read only where the action could run at all.
    uint8_t magic[2] = {0, 0};
    int32_t got = 0;
    if (plan->folderRefusal == nullptr && record->NameCut == 0 && record->Unread == 0) {
        ActionPlatformFirstBytes(plan, record, magic, sizeof magic, &got);
    }
    const ReportPacking packing = ActionCompressionPacking(plan->compression, record, magic, got);
    const char* name = ActionCompressionName(plan->compression);
    if (packing == kReportCompressed && name[0] != '\0') *landsAs = name;
    return packing;
}

int32_t ActionLeavesAlone(const ActionPlan* plan, ReportPacking packing) {
    CheckPointer(plan, kModule);
    return plan->inPlace != 0 && packing == kReportAlreadyCompressed ? 1 : 0;
}

uint64_t ActionCompressedBytes(const ActionPlan* plan) {
    CheckPointer(plan, kModule);
    return ActionCompressionWritten(plan->compression);
}

ActionWriting ActionWritingOf(const ActionPlan* plan, const FileRecord* record) {
    if (plan->compression == nullptr) return ActionWriting{};
    int32_t known = 0;
    ReportPacking packing = ActionCompressionPackingOf(plan->compression, record, &known);
    const char* landsAs = nullptr;
    if (known == 0) packing = ActionPacking(plan, record, &landsAs);
    if (packing != kReportCompressed) return ActionWriting{};
    return ActionWriting{ActionCompressionContent(plan->compression, record), ActionCompressionName(plan->compression)};
}

const char* ActionRefusal(const ActionPlan* plan, const FileRecord* record) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    if (plan->folderRefusal != nullptr) return plan->folderRefusal;
    if (record->NameCut != 0) return kRefusalUnaddressable;
    if (record->Unread != 0) return kRefusalUnread;
    const ActionWriting writing = ActionWritingOf(plan, record);
    if (writing.name != nullptr && writing.name[0] == '\0') return kRefusalNameTooLongForGz;
    return ActionPlatformRefusal(plan, record);
}

const char* ActionCarryOut(const ActionPlan* plan, const FileRecord* record) {
    CheckPointer(plan, kModule);
    CheckPointer(record, kModule);
    char commandName[kRecordNameCapacity];
    OsFileAction action{};
    if (const char* refused = ActionPlatformActionOf(plan, record, &action, commandName)) return refused;
    const ActionWriting writing = ActionWritingOf(plan, record);
    if (writing.name != nullptr) {
        action.content = &writing.content;
        action.writtenName = writing.name;
    }
    switch (plan->kind) {
        case kActionMove:
            return ActionPlatformOutcome(plan, OsMoveFile(&action));
        case kActionCopy:
            return ActionPlatformOutcome(plan, OsCopyFile(&action));
        case kActionDelete:
            break;
    }
    return ActionPlatformOutcome(plan, OsDeleteFile(&action));
}

int32_t ActionPlanStoppedRunSuspected(const ActionPlan* plan) {
    CheckPointer(plan, kModule);
    return plan->locks.takenOver != 0 || ActionPlatformLeftInTarget(plan) != 0 ? 1 : 0;
}
