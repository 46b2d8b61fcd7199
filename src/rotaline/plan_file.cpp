#include "plan_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quarnel/check.h"
#include "quarnel/diag.h"
#include "quarnel/memory.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"
#include "shown_name.h"
#include "whole_file.h"

namespace {

const char kModule[] = "plan_file";

// A plan's path as given, and its temporary name's ".PID-SERIAL.tmp" after it.
constexpr int32_t kGivenCapacity = kFieldCapacity + 32;
constexpr int32_t kBufferCapacity = 1 << 16;  // bytes written or read at once

void AddFile(PlanFiles* files, const OsFileId& id) {
    if (files->count < 2) files->ids[files->count++] = id;
}

bool SameId(const OsFileId& one, const OsFileId& other) {
    return (one.volume != 0 || one.index != 0) && one.volume == other.volume && one.index == other.index;
}

}  // namespace

// One of the plan's files: its absolute path, made once, which every call is
// given (so that the file checked is the one written, whatever a relative or
// drive-relative path would name later), and its path as the user gave it,
// which messages show.
struct PlanPath {
    char path[kActionPathCapacity];
    char given[kGivenCapacity];
};

namespace {

// The absolute form of given (what names the file there, the plan's own
// name for messages), held to what the code page names exactly and the ANSI
// calls take, as every folder of a run is.
void MakePlanPath(const char* given, const char* what, const char* plan, PlanPath* file) {
    StrCopyN(file->given, given, kGivenCapacity);
    int32_t length = 0;
    const int32_t result = OsAbsolutePath(given, file->path, kActionPathCapacity, &length);
    if (result == kOsAbsoluteDone) return;
    ShownName shown;
    const char* shownPlan = ShowName(plan, &shown);
    if (result == kOsAbsoluteInexact) {
        CheckFail(kModule, __LINE__,
                  "Plan file [%s] cannot be named exactly: the absolute form of %s holds a character that code page "
                  "%u can only approximate\n",
                  shownPlan, what, OsAnsiCodePage()->number);
    }
    if (result == kOsAbsoluteTooLong) {
        CheckFail(kModule, __LINE__,
                  "Plan file [%s] is too long: the absolute form of %s has %d characters, at most %d\n", shownPlan,
                  what, length, kOsLongestPath);
    }
    CheckFail(kModule, __LINE__, "Plan file [%s] has no absolute path of fewer than %d bytes\n", shownPlan,
              kActionPathCapacity);
}

// Each temporary file of the plan in its folder whose run is no longer
// running is named on standard error, and left alone: it may hold what
// someone wants to keep. One that vanishes while it is looked at was the
// temporary file of a run that ended meanwhile.
void NoticeStaleTemporaries(const PlanPath& plan) {
    char pattern[kActionPathCapacity];
    TextFormat(pattern, sizeof pattern, "%s.*", plan.path);
    const char* planName = WholeFileNameOf(plan.path);
    const int32_t folderLength = static_cast<int32_t>(planName - plan.path);
    FolderEnum* listing = nullptr;
    DirCreate(&listing);
    for (int32_t more = DirFirst(listing, kDirPattern, pattern); more != 0; more = DirNext(listing)) {
        char name[kEntryNameCapacity];
        DirEntryName(listing, name, kEntryNameCapacity);
        uint32_t process = 0;
        if (!WholeFileIsTemporaryName(planName, name, &process) || process == OsProcessId() ||
            OsProcessRunning(process)) {
            continue;
        }
        char path[kActionPathCapacity];
        TextFormat(path, sizeof path, "%.*s%s", folderLength, plan.path, name);
        if (OsPathExists(path)) {
            char shownPath[kGivenCapacity + kEntryNameCapacity];
            TextFormat(shownPath, sizeof shownPath, "%s%s", plan.given, name + StrLength(planName));
            ShownName shown;
            DiagPrintError("rotaline: [%s], a temporary plan file that a stopped run left behind, is left alone\n",
                           ShowName(shownPath, &shown));
        }
    }
    DirDestroy(&listing);
}

const char* FailureText(const OsFileResult& result) {
    return result.outcome == kOsFileNotRegular ? "it is not a regular file" : OsFileFailureText(result.detail);
}

enum class Found { kNothing, kPlan, kOther, kUnreadable };

// What is at file: nothing, a plan (of any version: its first bytes say so,
// and its identity goes into id), anything else, which the caller must leave
// alone, or a file that cannot be read (why in failure).
Found WhatIsAt(const PlanPath& at, OsFileId* id, const char** failure) {
    OsFileResult result;
    OsDataFile* file = OsDataOpen(at.path, &result);
    if (file == nullptr) {
        *failure = FailureText(result);
        if (result.outcome == kOsFileNotRegular) return Found::kOther;
        return result.detail == ENOENT ? Found::kNothing : Found::kUnreadable;
    }
    char start[sizeof kPlanFormatWord];
    int32_t got = 0;
    int32_t error = 0;
    for (int32_t read = 1; got < static_cast<int32_t>(sizeof start) && read > 0; got += read) {
        read = OsDataRead(file, start + got, static_cast<int32_t>(sizeof start) - got, &error);
        if (read < 0) break;
    }
    *failure = OsFileFailureText(error);
    const bool plan = PlanLooksLikePlan(start, static_cast<std::size_t>(got)) == 1 && OsDataId(file, id);
    OsDataClose(file);
    if (error != 0) return Found::kUnreadable;
    return plan ? Found::kPlan : Found::kOther;
}

// What is at file, where the run will write: nothing, or a plan.
Found PlanOrNothingAt(const PlanPath& at, OsFileId* id) {
    const char* failure = nullptr;
    const Found found = WhatIsAt(at, id, &failure);
    if (found == Found::kUnreadable) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "File [%s] cannot be read to see whether it is a plan: %s\n",
                  ShowName(at.given, &shown), failure);
    }
    return found;
}

}  // namespace

int32_t PlanFilesLeaveOut(const PlanFiles* files, FolderEnum* listing, const char* folder) {
    CheckPointer(files, kModule);
    DirLookUpEntry(listing, folder);
    OsFileId id{};
    DirEntryId(listing, &id);
    for (int32_t i = 0; i < files->count; ++i) {
        if (SameId(id, files->ids[i])) return 1;
    }
    char name[kEntryNameCapacity];
    DirEntryName(listing, name, kEntryNameCapacity);
    return WholeFileIsTemporaryIn(&files->temporaries, name, folder);
}

// --- Writing ------------------------------------------------------------------

struct PlanWriter {
    PlanPath plan;
    WholeFile whole;  // under its temporary name
    PlanFiles files;
    Sha256 sha;    // of every line written
    int32_t used;  // of buffer
    char buffer[kBufferCapacity];
};

namespace {

void Flush(PlanWriter* writer) {
    if (writer->used > 0) WholeFileWrite(&writer->whole, writer->buffer, static_cast<std::size_t>(writer->used));
    writer->used = 0;
}

void Put(PlanWriter* writer, const char* line, int32_t length) {
    if (writer->used + length > kBufferCapacity) Flush(writer);
    std::memcpy(writer->buffer + writer->used, line, static_cast<std::size_t>(length));
    writer->used += length;
}

// A line the checksum covers: every one but the checksum's own.
void WriteLine(void* context, const char* line, int32_t length) {
    auto* writer = static_cast<PlanWriter*>(context);
    Sha256Add(&writer->sha, line, static_cast<std::size_t>(length));
    Put(writer, line, length);
}

void EndWriter(PlanWriter** writer) {
    *writer = static_cast<PlanWriter*>(MemFree(*writer, sizeof(PlanWriter), kModule, __LINE__));
}

static_assert(kPlanFolderCapacity == kActionPathCapacity, "a plan holds every folder the actions can work in");

// What the plan's header says, made before anything is written, so that a
// stop here leaves nothing behind.
void MakeHeader(const RunSettings* settings, const ActionPlan* actions, PlanHeader* header) {
    *header = PlanHeader{};
    header->options = *settings;
    ActionFolders folders;
    if (!ActionPlanFolders(actions, &folders)) {
        CheckFail(kModule, __LINE__,
                  "The folders have no absolute path for the plan: the current folder cannot be read\n");
    }
    StrCopy(header->sourceFolder, folders.source);
    StrCopy(header->targetFolder, folders.target);
    header->sourceId = folders.sourceId;
    header->targetId = folders.targetId;
    header->time = OsClockNow();
    header->codePage = OsAnsiCodePage()->number;
}

// The run's own temporary file is gone, and the old plan stays as it was.
[[noreturn]] void WritingFailed(const PlanWriter* writer, int32_t error) {
    ShownName shown;
    CheckFail(kModule, __LINE__, "Plan [%s] cannot be written: %s\n", ShowName(writer->plan.given, &shown),
              OsFileFailureText(error));
}

void WriteHeader(PlanWriter* writer, const PlanHeader& header) {
    if (!PlanHeaderLines(&header, *OsAnsiCodePage(), WriteLine, writer)) {
        WholeFileDiscard(&writer->whole);
        CheckFail(kModule, __LINE__, "The plan's header cannot be written: a folder or value is too long\n");
    }
}

// The plan's temporary name, private to the user. Every name a run may try
// must have an absolute form the system takes, as the plan's own must.
void CreateTemporary(PlanWriter* writer) {
    char longest[kGivenCapacity];
    WholeFileTemporaryName(writer->plan.given, OsProcessId(), kWholeFileMostSerials - 1, longest, kGivenCapacity);
    PlanPath temporary;
    MakePlanPath(longest, "its temporary file (the plan's name, the process id and .tmp)", writer->plan.given,
                 &temporary);
    if (const int32_t error = WholeFileBegin(&writer->whole, writer->plan.path, kOsDataPrivate); error != 0) {
        WritingFailed(writer, error);
    }
}

}  // namespace

PlanWriter* PlanWriterBegin(const RunSettings* settings, const ActionPlan* actions) {
    CheckPointer(settings, kModule);
    CheckPointer(actions, kModule);
    PlanHeader header;
    MakeHeader(settings, actions, &header);
    auto* writer = static_cast<PlanWriter*>(MemAlloc(sizeof(PlanWriter), kModule, __LINE__));
    std::memset(writer, 0, sizeof *writer);
    MakePlanPath(settings->Plan, "the plan", settings->Plan, &writer->plan);
    OsFileId planId{};
    const Found found = PlanOrNothingAt(writer->plan, &planId);
    if (found == Found::kOther) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "File [%s] is not a plan: /PLAN replaces only a plan\n",
                  ShowName(writer->plan.given, &shown));
    }
    if (found == Found::kPlan) AddFile(&writer->files, planId);
    WholeFileTemporariesOf(writer->plan.path, &writer->files.temporaries);
    NoticeStaleTemporaries(writer->plan);
    CreateTemporary(writer);
    OsFileId temporaryId{};
    if (OsDataId(writer->whole.file, &temporaryId)) AddFile(&writer->files, temporaryId);
    Sha256Begin(&writer->sha);
    WriteHeader(writer, header);
    return writer;
}

const PlanFiles* PlanWriterFiles(const PlanWriter* writer) { return writer != nullptr ? &writer->files : nullptr; }

void PlanWriterRecord(PlanWriter* writer, PlanVerdict verdict, const char* reason, const FileRecord* record) {
    if (writer == nullptr) return;
    CheckPointer(record, kModule);
    const PlanEntry entry{verdict, reason, record->Id, record->Size, RecordWritten(record), record->Name};
    char line[kPlanLineCapacity];
    const int32_t length = PlanEntryLine(&entry, *OsAnsiCodePage(), line);
    if (length == 0) {
        ShownName shown;
        CheckFail(kModule, __LINE__, "File [%s] cannot be written to the plan: its line is too long\n",
                  ShowName(record->Name, &shown));
    }
    WriteLine(writer, line, length);
}

void PlanWriterCommit(PlanWriter** writer) {
    CheckPointer(writer, kModule);
    PlanWriter* plan = *writer;
    if (plan == nullptr) return;
    uint8_t digest[kSha256Size];
    Sha256End(&plan->sha, digest);
    char line[kPlanLineCapacity];
    Put(plan, line, PlanChecksumLine(digest, line));
    Flush(plan);
    int32_t named = 0;
    if (const int32_t error = WholeFileCommit(&plan->whole, plan->plan.path, &named); error != 0) {
        if (named == 0) WritingFailed(plan, error);
        ShownName shown;
        CheckFail(kModule, __LINE__, "Plan [%s] is written, but its name may not be on the disk yet: %s\n",
                  ShowName(plan->plan.given, &shown), OsFileFailureText(error));
    }
    EndWriter(writer);
}

void PlanWriterDiscard(PlanWriter** writer) {
    CheckPointer(writer, kModule);
    if (*writer == nullptr) return;
    WholeFileDiscard(&(*writer)->whole);
    EndWriter(writer);
}

// --- Reading ------------------------------------------------------------------

namespace {

struct Loading {
    LoadedPlan* plan;
    PlannedFile** tail;
};

void AddPlanned(void* context, const PlanEntry* entry, int32_t line) {
    auto* loading = static_cast<Loading*>(context);
    LoadedPlan* plan = loading->plan;
    auto* planned = static_cast<PlannedFile*>(PoolAlloc(plan->pool, sizeof(PlannedFile), kModule, __LINE__));
    *planned = PlannedFile{};
    StrCopyN(planned->file.Name, entry->name, kRecordNameCapacity);
    planned->file.Id = entry->id;
    planned->file.Size = entry->size;
    RecordSetTimes(&planned->file, &entry->written);
    planned->verdict = entry->verdict;
    planned->reason = entry->reason;
    planned->line = line;
    *loading->tail = planned;
    loading->tail = &planned->next;
    ++plan->count;
}

[[noreturn]] void Refuse(const char* path, const PlanReader* reader) {
    ShownName shown;
    const char* shownPath = ShowName(path, &shown);
    switch (reader->status) {
        case kPlanNotThisVersion:
            CheckFail(kModule, __LINE__, "File [%s] is not a rotaline plan of version %d to %d\n", shownPath,
                      kPlanFirstVersion, kPlanVersion);
        case kPlanMalformed:
            CheckFail(kModule, __LINE__, "Plan [%s] is malformed at line %d: %s\n", shownPath, reader->line,
                      reader->problem);
        case kPlanChecksumWrong:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] does not match its checksum: it was changed after the dry run wrote it, and is "
                      "refused whole. To spare a file, make a new plan (with /MATCH, for example)\n",
                      shownPath);
        default:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] was made in code page %u and this run's is %u: its names would name other files\n",
                      shownPath, reader->header.codePage, OsAnsiCodePage()->number);
    }
}

// Why a plan that the user or root did not write alone is refused.
[[noreturn]] void RefuseUntrusted(const char* path, const OsDataTrust& trust) {
    ShownName shown;
    const char* shownPath = ShowName(path, &shown);
    ShownName shownFolder;
    const char* folder = ShowName(trust.folder, &shownFolder);
    switch (trust.verdict) {
        case kOsTrustLink:
            CheckFail(kModule, __LINE__, "Plan [%s] is not trusted: it is a symbolic link; name the plan itself\n",
                      shownPath);
        case kOsTrustOwner:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] is not trusted: it belongs to %s, and a run as %s carries out only plans of %s\n",
                      shownPath, trust.who, trust.self, trust.trusted);
        case kOsTrustWritable:
            CheckFail(kModule, __LINE__, "Plan [%s] is not trusted: %s may write to it\n", shownPath, trust.who);
        case kOsTrustFolderOwner:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] is not trusted: folder [%s] on its path belongs to %s, and a run as %s trusts only "
                      "folders of %s\n",
                      shownPath, folder, trust.who, trust.self, trust.trusted);
        case kOsTrustFolderWritable:
            CheckFail(kModule, __LINE__, "Plan [%s] is not trusted: %s may write in folder [%s] on its path\n",
                      shownPath, trust.who, folder);
        case kOsTrustFolderSticky:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] is not trusted: %s may write in folder [%s] on its path, which is sticky: only a plan "
                      "of %s is safe there\n",
                      shownPath, trust.who, folder, trust.self);
        default:
            CheckFail(kModule, __LINE__,
                      "Plan [%s] is not trusted: what folder [%s] on its path grants cannot be read: %s\n", shownPath,
                      folder, OsFileFailureText(trust.error));
    }
}

// The plan, opened only when no one but its owner, the user or root, could
// have written it: the checks are made on the very file that is read.
OsDataFile* OpenTrusted(const PlanPath& plan) {
    OsFileResult result;
    OsDataTrust trust;
    OsDataFile* file = OsDataOpenTrusted(plan.path, &result, &trust);
    if (file != nullptr) return file;
    if (trust.verdict != kOsTrusted) RefuseUntrusted(plan.given, trust);
    ShownName shown;
    CheckFail(kModule, __LINE__, "Plan [%s] cannot be read: %s\n", ShowName(plan.given, &shown), FailureText(result));
}

void ReadWhole(const char* path, OsDataFile* file, PlanReader* reader) {
    auto* buffer = static_cast<char*>(MemAlloc(kBufferCapacity, kModule, __LINE__));
    int32_t error = 0;
    PlanReadStatus status = kPlanReading;
    for (int32_t got = 1; status == kPlanReading && got > 0;) {
        got = OsDataRead(file, buffer, kBufferCapacity, &error);
        if (got < 0) {
            ShownName shown;
            CheckFail(kModule, __LINE__, "Plan [%s] cannot be read: %s\n", ShowName(path, &shown),
                      OsFileFailureText(error));
        }
        status = got > 0 ? PlanReadBytes(reader, buffer, static_cast<std::size_t>(got)) : PlanReadEnd(reader);
    }
    MemFree(buffer, kBufferCapacity, kModule, __LINE__);
    if (status != kPlanComplete) Refuse(path, reader);
}

bool NameBefore(const PlannedFile* first, const PlannedFile* second) {
    return std::strcmp(first->file.Name, second->file.Name) < 0;
}

// The planned files by name: a name the plan gives twice is no folder's.
void IndexByName(const char* path, LoadedPlan* plan) {
    if (plan->count == 0) return;
    plan->byName = static_cast<PlannedFile**>(
        MemAlloc(static_cast<int32_t>(sizeof(PlannedFile*)) * plan->count, kModule, __LINE__));
    int32_t index = 0;
    for (PlannedFile* planned = plan->first; planned != nullptr; planned = planned->next)
        plan->byName[index++] = planned;
    std::sort(plan->byName, plan->byName + plan->count, NameBefore);
    for (int32_t i = 1; i < plan->count; ++i) {
        const PlannedFile* one = plan->byName[i - 1];
        const PlannedFile* other = plan->byName[i];
        if (std::strcmp(one->file.Name, other->file.Name) != 0) continue;
        ShownName shown;
        CheckFail(kModule, __LINE__, "Plan [%s] is malformed at line %d: it names the file of line %d again\n",
                  ShowName(path, &shown), std::max(one->line, other->line), std::min(one->line, other->line));
    }
}

}  // namespace

void PlanLoad(const char* path, LoadedPlan* plan) {
    CheckPointer(path, kModule);
    CheckPointer(plan, kModule);
    *plan = LoadedPlan{};
    PlanPath planPath;
    MakePlanPath(path, "the plan", path, &planPath);
    OsDataFile* file = OpenTrusted(planPath);
    OsFileId id{};
    if (OsDataId(file, &id)) AddFile(&plan->files, id);
    WholeFileTemporariesOf(planPath.path, &plan->files.temporaries);
    NoticeStaleTemporaries(planPath);

    plan->reader = static_cast<PlanReader*>(MemAlloc(sizeof(PlanReader), kModule, __LINE__));
    PoolCreate(&plan->pool, kModule, __LINE__);
    PoolSetMemberSize(plan->pool, sizeof(PlannedFile));
    PoolSetBlockMembers(plan->pool, kRecordsPerBlock);
    Loading loading{plan, &plan->first};
    PlanReaderBegin(plan->reader, OsAnsiCodePage(), AddPlanned, &loading);
    ReadWhole(path, file, plan->reader);
    OsDataClose(file);
    IndexByName(path, plan);
}

void PlanUnload(LoadedPlan* plan) {
    CheckPointer(plan, kModule);
    if (plan->byName != nullptr) {
        MemFree(plan->byName, static_cast<int32_t>(sizeof(PlannedFile*)) * plan->count, kModule, __LINE__);
    }
    if (plan->pool != nullptr) {
        PoolReset(plan->pool);
        PoolDestroy(&plan->pool);
    }
    if (plan->reader != nullptr) MemFree(plan->reader, sizeof(PlanReader), kModule, __LINE__);
    *plan = LoadedPlan{};
}
