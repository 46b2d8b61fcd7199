// The plan on the disk: the dry run of /PLAN writes it whole or not at all,
// and /APPLY reads it whole before it does anything (plan_format.h has its
// lines). Whatever keeps a plan from being written or read stops the run
// through the fatal stop, before a file is listed (writing: also after the
// last line, before DONE) or acted on (reading).
//
// A plan is written whole (whole_file.h), under a temporary name beside it
// that no other run uses, private to the user, and renamed over the plan
// once it is whole and durable; a run removes only its own temporary name. The plan and the
// temporary names of its runs are the tool's own files: a listing leaves
// them out as it leaves out the own log (the plan by identity, the
// temporary names by name, in the plan's folder). A plan is read only when
// no one but its owner could have written it (OsDataOpenTrusted).
//
// Use, writing: PlanWriterBegin before the listing, PlanWriterFiles for the
// listing, PlanWriterRecord per file in the run's order, PlanWriterCommit
// after the last (or PlanWriterDiscard when the folder cannot be listed).
// Reading: PlanLoad, then the plan's fields, PlanUnload.
#pragma once

#include <cstdint>

#include "actions.h"
#include "plan_format.h"
#include "quarnel/file.h"
#include "quarnel/pool.h"
#include "scan.h"
#include "whole_file.h"
#include "winmain.h"

// The plan's own files, which a listing leaves out.
struct PlanFiles {
    OsFileId ids[2];  // the plan, and the run's own temporary file
    int32_t count;
    WholeFileTemporaries temporaries;  // in the plan's folder, by name
};

// For a listing of folder in a run of a plan: reads the current entry's
// identity, length and time from the entry itself (DirLookUpEntry), and 1
// when it is one of the plan's own files.
int32_t PlanFilesLeaveOut(const PlanFiles* files, FolderEnum* listing, const char* folder);

struct PlanWriter;

// Checks what is at settings->Plan (nothing, or a plan: anything else stops
// the run), names on standard error each temporary file of the plan that a
// stopped run left behind, creates the plan under a temporary name of its own
// and writes its header: the options, the folders the actions work in and
// their identities, the time and the code page.
PlanWriter* PlanWriterBegin(const RunSettings* settings, const ActionPlan* actions);

// The files the listing leaves out; null for a null writer.
const PlanFiles* PlanWriterFiles(const PlanWriter* writer);

// One file's line; nothing for a null writer.
void PlanWriterRecord(PlanWriter* writer, PlanVerdict verdict, const char* reason, const FileRecord* record);

// The checksum line, the plan made durable and renamed over its name; stops
// the run when a write or a sync fails (the temporary name is removed and
// the old plan left as it was). Nothing for a null writer. Sets *writer to
// null.
void PlanWriterCommit(PlanWriter** writer);

// Removes the plan's temporary name; nothing for a null writer. Sets *writer to null.
void PlanWriterDiscard(PlanWriter** writer);

// One file of a plan read: its line's record (the name, size, identity and
// last write, and the local minute of that), the verdict, and the listed
// entry of its name, which the apply finds.
struct PlannedFile {
    FileRecord file;
    PlanVerdict verdict;
    const char* reason;  // FAILED: the dry run's reason
    int32_t line;        // in the plan
    const FileRecord* listed;
    PlannedFile* next;  // in the plan's order
};

struct LoadedPlan {
    PlanReader* reader;  // the header, and the texts of the reasons
    PlannedFile* first;
    PlannedFile** byName;  // every planned file, ordered by name
    int32_t count;
    MemPool* pool;
    PlanFiles files;
};

// Reads the plan at path whole: stops the run when it is not trusted (someone
// but its owner, or an owner other than the user or root, could have
// written it), cannot be read, is no plan of this version, has a malformed
// line, does not match its checksum, was made in another code page than the
// run's or names a file twice.
void PlanLoad(const char* path, LoadedPlan* plan);
void PlanUnload(LoadedPlan* plan);
