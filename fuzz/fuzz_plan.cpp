// The plan reader, fed anything: it must end every input with a status
// (never a fatal stop), take a plan only as the writer writes it, and give
// back exactly what was written. The first byte chooses: an odd one writes a
// plan from fuzzed fields, reads it back in pieces of fuzzed sizes, then
// reads it again with one byte changed, which it must refuse; an even one
// reads the rest of the input as a plan, in pieces of (byte / 2 + 1) bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz.h"
#include "quarnel/os/os.h"
#include "rotaline/plan_format.h"

namespace {

const OsCodePage& Page() { return *OsAnsiCodePage(); }

struct ReadBack {
    std::string lines;  // each file's line, written again from what was read
    int32_t count = 0;
};

void Found(void* context, const PlanEntry* entry, int32_t) {
    auto* back = static_cast<ReadBack*>(context);
    char line[kPlanLineCapacity];
    const int32_t length = PlanEntryLine(entry, Page(), line);
    if (length == 0) std::abort();
    back->lines.append(line, static_cast<std::size_t>(length));
    ++back->count;
}

PlanReader reader;

// pieces gives the size of each piece, or null: pieces of fixed bytes.
PlanReadStatus ReadInPieces(const std::string& text, FuzzedDataProvider* pieces, std::size_t fixed, ReadBack* back) {
    PlanReaderBegin(&reader, &Page(), Found, back);
    PlanReadStatus status = kPlanReading;
    for (std::size_t at = 0; at < text.size() && status == kPlanReading;) {
        const std::size_t piece = pieces != nullptr ? pieces->ConsumeIntegralInRange<std::size_t>(1, 4096) : fixed;
        status = PlanReadBytes(&reader, text.data() + at, std::min(piece, text.size() - at));
        at += piece;
    }
    if (status == kPlanReading) status = PlanReadEnd(&reader);
    if (status == kPlanReading || (status == kPlanMalformed && reader.problem == nullptr)) std::abort();
    return status;
}

void AppendLine(void* context, const char* line, int32_t length) {
    static_cast<std::string*>(context)->append(line, static_cast<std::size_t>(length));
}

std::string ChecksumLine(const std::string& text) {
    uint8_t digest[kSha256Size];
    Sha256Of(text.data(), text.size(), digest);
    char line[kPlanLineCapacity];
    return std::string(line, static_cast<std::size_t>(PlanChecksumLine(digest, line)));
}

// A plan taken whole is the writer's text of what was read, byte for byte.
void CheckTakenAsWritten(const std::string& text, const ReadBack& back) {
    std::string written;
    if (!PlanHeaderLines(&reader.header, Page(), AppendLine, &written)) std::abort();
    written += back.lines;
    written += ChecksumLine(written);
    if (written != text) std::abort();
}

// A name a listing could give: no terminator, no separator, not "." or "..".
std::string FileName(FuzzedDataProvider* input) {
    std::string name = input->ConsumeRandomLengthString(kRecordNameCapacity - 3);
    std::string kept;
    for (char c : name) {
        if (c != '\0' && c != '/' && c != '\\') kept += c;
    }
    return "f" + kept;
}

// An absolute folder with its separator, as long as the actions hold one,
// with any bytes but the terminator: backslashes, quotes and control
// characters make its quoted form, which may not fit, and is then refused.
std::string Folder(FuzzedDataProvider* input) {
    std::string folder = "/";
    for (char c : input->ConsumeRandomLengthString(kPlanFolderCapacity - 3)) {
        if (c != '\0') folder += c;
    }
    return folder + "/";
}

void WriteAndReadBack(FuzzedDataProvider* input) {
    PlanHeader header{};
    header.options.Count = input->ConsumeIntegral<int32_t>();
    header.options.Order = input->ConsumeBool() ? kOrderMoveNew : kOrderMoveOld;
    header.options.Delete = input->ConsumeBool() ? 1 : 0;
    header.options.Test = 1;
    std::snprintf(header.options.Target, sizeof header.options.Target, "%s", FileName(input).c_str());
    std::snprintf(header.sourceFolder, sizeof header.sourceFolder, "%s", Folder(input).c_str());
    if (input->ConsumeBool()) {
        std::snprintf(header.targetFolder, sizeof header.targetFolder, "%s", Folder(input).c_str());
    }
    header.sourceId = {input->ConsumeIntegral<uint64_t>() | 1, input->ConsumeIntegral<uint64_t>()};
    header.time = input->ConsumeIntegral<int64_t>();
    header.codePage = Page().number;
    std::string text;
    if (!PlanHeaderLines(&header, Page(), AppendLine, &text)) return;  // a folder whose quoted form does not fit
    const int count = input->ConsumeIntegralInRange<int>(0, 8);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(FileName(input) + std::to_string(i));
    for (const std::string& name : names) {
        const PlanVerdict verdict = input->ConsumeBool() ? kVerdictSkip : PlanActingVerdict(&header.options);
        const OsFileId id{input->ConsumeIntegral<uint64_t>() | 1, input->ConsumeIntegral<uint64_t>()};
        DirWriteTime written{};
        if (input->ConsumeBool()) {
            written = {input->ConsumeIntegral<int64_t>() / 2, input->ConsumeIntegralInRange<int32_t>(0, 999999999), 1};
        }
        const PlanEntry entry{verdict, nullptr, id, input->ConsumeIntegral<uint64_t>(), written, name.c_str()};
        char line[kPlanLineCapacity];
        const int32_t length = PlanEntryLine(&entry, Page(), line);
        if (length == 0) std::abort();
        text.append(line, static_cast<std::size_t>(length));
    }
    text += ChecksumLine(text);
    ReadBack back;
    if (ReadInPieces(text, input, 0, &back) != kPlanComplete || back.count != count) std::abort();
    CheckTakenAsWritten(text, back);
    // Any one byte changed, and the plan is no longer taken.
    const std::size_t at = input->ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    const char other = static_cast<char>(text[at] ^ input->ConsumeIntegralInRange<int>(1, 255));
    text[at] = other;
    ReadBack changed;
    if (ReadInPieces(text, nullptr, text.size(), &changed) == kPlanComplete) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    if (size == 0) return 0;
    if ((data[0] & 1) != 0) {
        FuzzedDataProvider input(data + 1, size - 1);
        WriteAndReadBack(&input);
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ReadBack back;
    if (ReadInPieces(text, nullptr, data[0] / 2 + 1, &back) == kPlanComplete) CheckTakenAsWritten(text, back);
    return 0;
}
