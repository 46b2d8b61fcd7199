// What /COMPRESS adds to the file actions: which files are written as
// NAME.gz and which go as they are (a gzip file already), the name each
// lands under, and the content (OsFileContent) through which the OS layer's
// move or copy writes the file compressed and checks it read back
// (compress.h), with the progress line of a long file.
//
// Use: ActionCompressionBegin with the run's settings (null without
// /COMPRESS); per file ActionCompressionPacking before its line, then, for
// a file written compressed, ActionCompressionContent for its action and
// ActionCompressionWritten after it; ActionCompressionEnd at the end.
#pragma once

#include <cstdint>

#include "actions.h"
#include "quarnel/os/os.h"
#include "scan.h"
#include "winmain.h"

// What the name of a file written compressed adds to the file's own name.
extern const char kActionCompressedSuffix[];

// A file name holds at most this many bytes (POSIX NAME_MAX, Windows 255
// characters): a name of which NAME.gz would be longer is refused.
inline constexpr int32_t kActionMostNameBytes = 255;

struct ActionCompression;

ActionCompression* ActionCompressionBegin(const RunSettings* settings);
void ActionCompressionEnd(ActionCompression** compression);

// How the record's file is written: kReportAlreadyCompressed where its first
// bytes are gzip's magic (1f 8b; firstBytes as the platform read them, got of
// them), else kReportCompressed; its .gz name into the compression's own
// buffer, which ActionCompressionName gives until the next call (empty where
// it would not fit a name).
ReportPacking ActionCompressionPacking(ActionCompression* compression, const FileRecord* record,
                                       const uint8_t* firstBytes, int32_t got);
const char* ActionCompressionName(const ActionCompression* compression);

// The packing ActionCompressionPacking gave record, where it was the record
// last asked about; *known 0 otherwise.
ReportPacking ActionCompressionPackingOf(const ActionCompression* compression, const FileRecord* record,
                                         int32_t* known);

// The content that writes the record's file compressed and checks it.
OsFileContent ActionCompressionContent(ActionCompression* compression, const FileRecord* record);

// The length of the file last written compressed (0 where none was).
uint64_t ActionCompressionWritten(const ActionCompression* compression);
