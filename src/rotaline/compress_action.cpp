/*
 * Turns a file into a gzip member while the OS layer moves or copies it, and decides beforehand
 * whether it is gzip already. ActionCompressionContent hands out two callbacks that share one
 * ActionCompression: WriteMember starts the compressor when first needed and feeds it through
 * small adapters over OsContentFiles, and CheckMember then has the member read back. The order
 * matters, since the check is about what that same compressor wrote last, and the written length
 * stays 0 until the check has passed.
 */
#include "compress_action.h"

#include "compress.h"
#include "progress.h"
#include "quarnel/check.h"
#include "quarnel/memory.h"
#include "quarnel/strings.h"
#include "quarnel/text.h"

const char kActionCompressedSuffix[] = ".gz";

namespace {

const char kModule[] = "compress";

}  // namespace

struct ActionCompression {
    int32_t threads;
    int32_t level;
    Compressor* compressor;    // made for the first file written, so that a dry run starts no thread
    const FileRecord* record;  // the file being written
    const FileRecord* packed;  // the file last asked about, and its packing
    ReportPacking packing;
    // Room for the longest record name with the suffix; sizeof counts the suffix's terminator too.
    char name[kRecordNameCapacity + sizeof kActionCompressedSuffix];
    CompressedFile written;
    uint64_t writtenBytes;  // of the last file whose check passed
    Progress progress;
};

ActionCompression* ActionCompressionBegin(const RunSettings* settings) {
    CheckPointer(settings, kModule);
    // A run that deletes writes no files, so it gets no compression even where it was asked for.
    if (settings->Compress == 0 || settings->Delete != 0) return nullptr;
    auto* compression = static_cast<ActionCompression*>(MemAlloc(sizeof(ActionCompression), kModule, __LINE__));
    compression->threads = settings->Threads;
    // Level 0 in the settings stands for "not given" and becomes the default, so it never reaches
    // zlib as "store without compressing".
    compression->level = settings->Level != 0 ? settings->Level : kDefaultLevel;
    // The fields not set here are read before anything else sets them (WriteMember tests
    // compressor for null), so they count on zeroed memory from MemAlloc.
    return compression;
}

void ActionCompressionEnd(ActionCompression** compression) {
    if (*compression == nullptr) return;
    CompressorStop(&(*compression)->compressor);
    *compression = static_cast<ActionCompression*>(MemFree(*compression, sizeof(ActionCompression), kModule, __LINE__));
}

// The name is emptied first, so it stays empty both for a gzip file and for a name too long. The
// second case still returns kReportCompressed: the caller has to look at ActionCompressionName to
// tell it apart.
ReportPacking ActionCompressionPacking(ActionCompression* compression, const FileRecord* record,
                                       const uint8_t* firstBytes, int32_t got) {
    CheckPointer(compression, kModule);
    CheckPointer(record, kModule);
    compression->name[0] = '\0';
    compression->packed = record;
    compression->packing = kReportAlreadyCompressed;
    // The count is tested before the bytes, so an empty or one-byte file is never read past its
    // end and counts as not compressed.
    if (got >= 2 && firstBytes[0] == 0x1f && firstBytes[1] == 0x8b) return compression->packing;
    // With the three bytes of ".gz", a name of 252 bytes gives 255 and fits; one of 253 gives 256
    // and leaves the name empty.
    if (StrLength(record->Name) + StrLength(kActionCompressedSuffix) <= kActionMostNameBytes) {
        TextFormat(compression->name, sizeof compression->name, "%s%s", record->Name, kActionCompressedSuffix);
    }
    return compression->packing = kReportCompressed;
}

// Records are told apart by address, not by content. Where *known comes out 0, the value returned
// belongs to another record and must not be used.
ReportPacking ActionCompressionPackingOf(const ActionCompression* compression, const FileRecord* record,
                                         int32_t* known) {
    CheckPointer(compression, kModule);
    *known = compression->packed == record ? 1 : 0;
    return compression->packing;
}

const char* ActionCompressionName(const ActionCompression* compression) {
    CheckPointer(compression, kModule);
    return compression->name;
}

namespace {

// The compressor's calls on the OS layer's files.
struct Files {
    OsContentFiles* files;
    ActionCompression* compression;
};

int32_t Read(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    return OsContentRead(static_cast<Files*>(context)->files, buffer, capacity, got);
}

void Advance(void* context, uint64_t bytesRead) {
    ProgressAdvance(&static_cast<Files*>(context)->compression->progress, bytesRead);
}

int32_t Write(void* context, const uint8_t* bytes, std::size_t count) {
    return OsContentWrite(static_cast<Files*>(context)->files, bytes, count);
}

int32_t ReadAt(void* context, uint64_t offset, uint8_t* buffer, std::size_t count, std::size_t* got) {
    return OsContentReadBack(static_cast<Files*>(context)->files, offset, buffer, count, got);
}

int32_t Sync(void* context) { return OsContentSync(static_cast<Files*>(context)->files); }

// Writes the member. zlib that cannot have its memory is out of memory as
// the tracked heap is (a fatal stop); once its streams are made, deflate
// does not fail, and if it did the file would not be kept (the OS layer
// takes a write that failed without an error of its own for one that is not
// whole).
int32_t WriteMember(void* context, OsContentFiles* files) {
    auto* compression = static_cast<ActionCompression*>(context);
    // Clears the length of the file before, so that a failure below cannot leave it to be reported
    // for this one.
    compression->writtenBytes = 0;
    if (compression->compressor == nullptr) {
        compression->compressor = CompressorStart(compression->threads, compression->level);
        if (compression->compressor == nullptr) CheckFail(kModule, __LINE__, "No memory for compression\n");
    }
    // Lives on this stack frame, so the adapters may use it during this call alone; CheckMember
    // makes its own.
    Files calls{files, compression};
    const CompressSource source{Read, &calls, Advance};
    const CompressTarget target{Write, ReadAt, &calls, Sync};
    const CompressMember member{compression->record->Name, OsContentSourceWritten(files), OsContentSourceSize(files)};
    ProgressBegin(&compression->progress, compression->record->Name, OsContentSourceSize(files));
    const int32_t outcome = CompressorWrite(compression->compressor, &member, &source, &target, &compression->written);
    // After a success the progress line stays open, because the check still belongs to the same
    // file; CheckMember ends it.
    if (outcome != kCompressDone) ProgressEnd(&compression->progress);
    return outcome == kCompressDone ? 1 : 0;
}

int32_t CheckMember(void* context, OsContentFiles* files) {
    auto* compression = static_cast<ActionCompression*>(context);
    Files calls{files, compression};
    // No sync is given here: it is needed while the member is still being written, and this check
    // comes after that.
    const CompressTarget target{Write, ReadAt, &calls};
    const int32_t outcome = CompressorCheck(compression->compressor, &target);
    ProgressEnd(&compression->progress);
    if (outcome == kCompressDone) compression->writtenBytes = compression->written.bytes;
    return outcome == kCompressDone ? 1 : 0;
}

}  // namespace

OsFileContent ActionCompressionContent(ActionCompression* compression, const FileRecord* record) {
    CheckPointer(compression, kModule);
    CheckPointer(record, kModule);
    // One record is held at a time: the content reads it when WriteMember runs, so the record must
    // live until then, and asking for another file's content first would redirect this one.
    compression->record = record;
    compression->writtenBytes = 0;
    return OsFileContent{WriteMember, CheckMember, compression};
}

uint64_t ActionCompressionWritten(const ActionCompression* compression) {
    return compression != nullptr ? compression->writtenBytes : 0;
}
