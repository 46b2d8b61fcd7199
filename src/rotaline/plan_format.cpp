#include "plan_format.h"

#include <cstring>

#include "name_match.h"
#include "quarnel/check.h"
#include "quarnel/strings.h"
#include "shown_name.h"

namespace {

const char kModule[] = "plan_format";

const char kOptionWord[] = "option";
const char kSourceWord[] = "source";
const char kTargetWord[] = "target";
const char kTimeWord[] = "time";
const char kCodePageWord[] = "codepage";
const char kChecksumWord[] = "sha256";
const char kUnknown[] = "-";

constexpr int32_t kNanosecondsPerSecond = 1000000000;

// --- Lines ------------------------------------------------------------------

// Builds one line in a buffer of kPlanLineCapacity; a line that would not fit
// comes out as 0 bytes.
class LineBuilder {
  public:
    explicit LineBuilder(char* line) : line_(line) {}

    void Put(const char* text) { PutBytes(text, std::strlen(text)); }
    void Field(const char* text) {
        PutBytes("\t", 1);
        Put(text);
    }
    void PutBytes(const char* bytes, std::size_t count) {
        if (count > static_cast<std::size_t>(kPlanLineCapacity - 1 - used_)) {
            fits_ = false;
            return;
        }
        std::memcpy(line_ + used_, bytes, count);
        used_ += static_cast<int32_t>(count);
    }
    void Fail() { fits_ = false; }
    int32_t End() {
        PutBytes("\n", 1);
        line_[fits_ ? used_ : 0] = '\0';
        return fits_ ? used_ : 0;
    }

  private:
    char* line_;
    int32_t used_ = 0;
    bool fits_ = true;
};

bool IsControl(unsigned char c) { return (c >= 1 && c <= 31) || c == 127; }

// Whether a name or value must be written in the $'...' form: a tab would end
// its field, a line feed its line, and quotes, backslashes and blanks at its
// ends would make its shell form ambiguous. A trail byte is never one of them.
bool NeedsQuotes(const char* text, const OsCodePage& page) {
    if (text[0] == '\0') return false;
    if (text[0] == ' ' || *StrLastChar(text, page) == ' ') return true;
    for (int32_t size; (size = StrCharSize(text, page)) != 0; text += size) {
        const auto c = static_cast<unsigned char>(*text);
        if (size == 1 && (IsControl(c) || c == '\'' || c == '"' || c == '\\')) return true;
    }
    return false;
}

// A name or value as its own field: as it is, or quoted. At most capacity - 1
// bytes of it, else the line fails.
void PutText(LineBuilder* line, const char* text, int32_t capacity, const OsCodePage& page) {
    const bool quotes = NeedsQuotes(text, page);
    // A quoted form that would not fit is never written cut.
    if (StrLength(text) >= capacity || (quotes && ShellQuotedLength(text) >= kShownNameCapacity)) {
        line->Fail();
        return;
    }
    ShownName quoted;
    line->Field(quotes ? ShellQuote(text, &quoted) : text);
}

constexpr int32_t kDecimalCapacity = 24;  // a sign, the 20 digits of 2^64 and the terminator

// value in decimal, at the end of digits; where it begins.
const char* DecimalOf(uint64_t value, char (&digits)[kDecimalCapacity]) {
    char* at = digits + kDecimalCapacity;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

uint64_t Magnitude(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

void PutNumber(LineBuilder* line, uint64_t value) {
    char digits[kDecimalCapacity];
    line->Put(DecimalOf(value, digits));
}

bool IsZero(const OsFileId& id) { return id.volume == 0 && id.index == 0; }

void PutId(LineBuilder* line, const OsFileId& id) {
    line->Field("");
    if (IsZero(id)) {
        line->Put(kUnknown);
        return;
    }
    PutNumber(line, id.volume);
    line->Put(":");
    PutNumber(line, id.index);
}

// A signed count of seconds; before 1970 with its nanoseconds counted back
// from it, so that the text reads as the true value: -1.5 s is "-1.500000000".
void PutTime(LineBuilder* line, const DirWriteTime& time) {
    line->Field("");
    if (time.known == 0) {
        line->Put(kUnknown);
        return;
    }
    int64_t whole = time.seconds;
    int32_t fraction = time.nanoseconds;
    if (whole < 0) {
        line->Put("-");
        if (fraction > 0) {
            whole += 1;
            fraction = kNanosecondsPerSecond - fraction;
        }
    }
    PutNumber(line, Magnitude(whole));
    char digits[11] = ".";
    for (int i = 9; i >= 1; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
    digits[10] = '\0';
    line->Put(digits);
}

// --- Options ----------------------------------------------------------------

// One option of a plan, in the usage's order. written gives the value the
// run had (none for a flag); false when the run did not have it. read sets
// it from a value; false when that is none of its values.
struct PlanOption {
    const char* word;
    bool takesValue;
    bool (*written)(const RunSettings* options, char* value);
    bool (*read)(RunSettings* options, const char* value, const OsCodePage& page);
};

constexpr int32_t kValueCapacity = kFolderCapacity;

bool WriteDecimal(int64_t value, char* text) {
    char digits[kDecimalCapacity];
    const char* at = DecimalOf(Magnitude(value), digits);
    text[0] = '-';
    StrCopy(text + (value < 0 ? 1 : 0), at);
    return true;
}

// Digits only, without a sign and without wrapping; leading zeros are caught
// by the line's comparison with the one the writer writes.
bool ReadUnsigned(const char* text, uint64_t* value) {
    if (*text == '\0') return false;
    uint64_t result = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        const auto digit = static_cast<uint64_t>(*text - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool ReadSigned(const char* text, int64_t* value) {
    const bool negative = *text == '-';
    uint64_t magnitude = 0;
    if (!ReadUnsigned(text + (negative ? 1 : 0), &magnitude)) return false;
    if (magnitude > (negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX})) return false;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ReadInRange(const char* text, int64_t least, int64_t most, int64_t* value) {
    return ReadSigned(text, value) && *value >= least && *value <= most;
}

bool ReadFolderValue(const char* text, char* folder) { return StrCopyN(folder, text, kFolderCapacity) == 1; }

constexpr PlanOption kPlanOptions[] = {
    {"/TARGET", true, [](const RunSettings* o, char* v) { return o->Target[0] != '\0' && StrCopy(v, o->Target); },
     [](RunSettings* o, const char* v, const OsCodePage&) { return v[0] != '\0' && ReadFolderValue(v, o->Target); }},
    {"/SOURCE", true, [](const RunSettings* o, char* v) { return StrCopy(v, o->Source) == 1; },
     [](RunSettings* o, const char* v, const OsCodePage&) { return ReadFolderValue(v, o->Source); }},
    {"/COUNT", true, [](const RunSettings* o, char* v) { return WriteDecimal(o->Count, v); },
     [](RunSettings* o, const char* v, const OsCodePage&) {
         int64_t count = 0;
         if (!ReadInRange(v, INT32_MIN, INT32_MAX, &count)) return false;
         o->Count = static_cast<int32_t>(count);
         return true;
     }},
    {"/JUSTCOPY", false, [](const RunSettings* o, char*) { return o->JustCopy == 1; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->JustCopy = 1;
         return true;
     }},
    {"/MOVEOLD", false, [](const RunSettings* o, char*) { return o->Order == kOrderMoveOld; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->Order = kOrderMoveOld;
         return true;
     }},
    {"/MOVENEW", false, [](const RunSettings* o, char*) { return o->Order == kOrderMoveNew; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->Order = kOrderMoveNew;
         return true;
     }},
    {"/DELETE", false, [](const RunSettings* o, char*) { return o->Delete == 1; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->Delete = 1;
         return true;
     }},
    {"/TEST", false, [](const RunSettings* o, char*) { return o->Test == 1; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->Test = 1;
         return true;
     }},
    {"/MATCH", true, [](const RunSettings* o, char* v) { return o->Match[0] != '\0' && StrCopy(v, o->Match); },
     [](RunSettings* o, const char* v, const OsCodePage& page) {
         return v[0] != '\0' && StrCopyN(o->Match, v, kFieldCapacity) == 1 && PatternHoldsSeparator(v, page) == 0;
     }},
    {"/AGE", true, [](const RunSettings* o, char* v) { return o->Age != 0 && WriteDecimal(o->Age, v); },
     [](RunSettings* o, const char* v, const OsCodePage&) {
         int64_t days = 0;
         if (!ReadInRange(v, 1, kMostAgeDays, &days)) return false;
         o->Age = static_cast<int32_t>(days);
         return true;
     }},
    {"/KEEPSIZE", true,
     [](const RunSettings* o, char* v) {
         return o->KeepSize != 0 && WriteDecimal(static_cast<int64_t>(o->KeepSize), v);
     },
     [](RunSettings* o, const char* v, const OsCodePage&) {
         int64_t bytes = 0;
         if (!ReadInRange(v, 1, static_cast<int64_t>(kMostKeepSize), &bytes)) return false;
         o->KeepSize = static_cast<uint64_t>(bytes);
         return true;
     }},
    {"/COMPRESS", false, [](const RunSettings* o, char*) { return o->Compress == 1; },
     [](RunSettings* o, const char*, const OsCodePage&) {
         o->Compress = 1;
         return true;
     }},
    // A level without /COMPRESS is none a run has.
    {"/LEVEL", true,
     [](const RunSettings* o, char* v) { return o->Compress == 1 && o->Level != 0 && WriteDecimal(o->Level, v); },
     [](RunSettings* o, const char* v, const OsCodePage&) {
         int64_t level = 0;
         if (!ReadInRange(v, kLeastLevel, kMostLevel, &level)) return false;
         o->Level = static_cast<int32_t>(level);
         return true;
     }},
};

constexpr int32_t kPlanOptionCount = static_cast<int32_t>(sizeof kPlanOptions / sizeof kPlanOptions[0]);

// The option lines a run with these options writes, as bits of kPlanOptions.
uint32_t OptionsWritten(const RunSettings* options) {
    uint32_t written = 0;
    char value[kValueCapacity];
    for (int32_t i = 0; i < kPlanOptionCount; ++i) {
        if (kPlanOptions[i].written(options, value)) written |= uint32_t{1} << i;
    }
    return written;
}

int32_t OptionLine(const PlanOption& option, const char* value, const OsCodePage& page, char* line) {
    LineBuilder builder(line);
    builder.Put(kOptionWord);
    builder.Field(option.word);
    if (option.takesValue) PutText(&builder, value, kValueCapacity, page);
    return builder.End();
}

int32_t FolderLine(const char* word, const char* folder, const OsFileId& id, const OsCodePage& page, char* line) {
    LineBuilder builder(line);
    builder.Put(word);
    PutText(&builder, folder, kPlanFolderCapacity, page);
    PutId(&builder, id);
    return builder.End();
}

int32_t NumberLine(const char* word, uint64_t value, bool negative, char* line) {
    LineBuilder builder(line);
    builder.Put(word);
    builder.Field(negative ? "-" : "");
    PutNumber(&builder, value);
    return builder.End();
}

int32_t SignedLine(const char* word, int64_t value, char* line) {
    return NumberLine(word, Magnitude(value), value < 0, line);
}

int32_t FormatLine(int32_t version, char* line) {
    return NumberLine(kPlanFormatWord, static_cast<uint64_t>(version), false, line);
}

// --- Reading: fields ------------------------------------------------------------

// The fields of a line, each terminated in place.
struct Fields {
    char* at[7];
    int32_t count;
};

void SplitFields(char* line, Fields* fields) {
    fields->count = 0;
    for (char* field = line;;) {
        if (fields->count == 7) {
            fields->count = 8;  // more than any line has
            return;
        }
        fields->at[fields->count++] = field;
        char* tab = std::strchr(field, '\t');
        if (tab == nullptr) return;
        *tab = '\0';
        field = tab + 1;
    }
}

int32_t OctalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// The byte an escape after a backslash in $'...' stands for (at points to
// the letter; advanced past the escape); 0 for none the writer writes.
unsigned char Unescaped(const char** at) {
    static const char kLetters[] = "abtnvfr";
    static const unsigned char kBytes[] = {'\a', '\b', '\t', '\n', '\v', '\f', '\r'};
    const char c = **at;
    if (c == '\\' || c == '\'') {
        ++*at;
        return static_cast<unsigned char>(c);
    }
    if (const char* letter = c != '\0' ? std::strchr(kLetters, c) : nullptr; letter != nullptr) {
        ++*at;
        return kBytes[letter - kLetters];
    }
    const int32_t high = OctalDigit(c);
    if (high < 0 || high > 3 || OctalDigit((*at)[1]) < 0 || OctalDigit((*at)[2]) < 0) return 0;
    const int32_t value = high * 64 + OctalDigit((*at)[1]) * 8 + OctalDigit((*at)[2]);
    *at += 3;
    return static_cast<unsigned char>(value);
}

// A field as the text it stands for, into capacity bytes with the
// terminator: as it is, or undone from $'...'. False where it cannot be one
// (no closing quote, text after it, an escape the writer never writes, a
// zero byte, too long); whether it is written as the writer writes it is for
// the line's comparison to find.
bool ReadText(const char* field, char* text, int32_t capacity) {
    if (field[0] != '$' || field[1] != '\'') return StrCopyN(text, field, capacity) == 1;
    int32_t length = 0;
    for (const char* at = field + 2;;) {
        unsigned char c = static_cast<unsigned char>(*at++);
        if (c == '\0') return false;
        if (c == '\'') {
            text[length] = '\0';
            return *at == '\0';
        }
        if (c == '\\' && (c = Unescaped(&at)) == 0) return false;
        if (length == capacity - 1) return false;
        text[length++] = static_cast<char>(c);
    }
}

bool ReadId(const char* field, OsFileId* id) {
    if (std::strcmp(field, kUnknown) == 0) {
        *id = OsFileId{};
        return true;
    }
    char volume[24];
    const char* colon = std::strchr(field, ':');
    if (colon == nullptr || colon - field >= static_cast<std::ptrdiff_t>(sizeof volume)) return false;
    std::memcpy(volume, field, static_cast<std::size_t>(colon - field));
    volume[colon - field] = '\0';
    return ReadUnsigned(volume, &id->volume) && ReadUnsigned(colon + 1, &id->index) && !IsZero(*id);
}

bool ReadTime(const char* field, DirWriteTime* time) {
    *time = DirWriteTime{};
    if (std::strcmp(field, kUnknown) == 0) return true;
    const char* point = std::strchr(field, '.');
    if (point == nullptr || std::strlen(point + 1) != 9) return false;
    char whole[24];
    if (point - field >= static_cast<std::ptrdiff_t>(sizeof whole)) return false;
    std::memcpy(whole, field, static_cast<std::size_t>(point - field));
    whole[point - field] = '\0';
    int64_t seconds = 0;
    uint64_t fraction = 0;
    if (!ReadSigned(whole, &seconds) || !ReadUnsigned(point + 1, &fraction)) return false;
    time->seconds = seconds;
    time->nanoseconds = static_cast<int32_t>(fraction);
    if (whole[0] == '-' && fraction > 0) {
        if (seconds == INT64_MIN) return false;
        time->seconds = seconds - 1;
        time->nanoseconds = kNanosecondsPerSecond - static_cast<int32_t>(fraction);
    }
    time->known = 1;
    return true;
}

// A file name as a listing of one folder can give it.
bool IsFileName(const char* name, const OsCodePage& page) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           PatternHoldsSeparator(name, page) == 0;
}

bool IsReason(const char* text) {
    if (text[0] == '\0' || StrLength(text) >= kPlanReasonCapacity) return false;
    for (; *text != '\0'; ++text) {
        if (IsControl(static_cast<unsigned char>(*text))) return false;
    }
    return true;
}

bool IsChecksum(const char* text) {
    if (StrLength(text) != 2 * kSha256Size) return false;
    for (; *text != '\0'; ++text) {
        if (!((*text >= '0' && *text <= '9') || (*text >= 'a' && *text <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// --- Writing --------------------------------------------------------------------

int32_t PlanVersionOf(const RunSettings* options) {
    CheckPointer(options, kModule);
    return options->Compress != 0 ? kPlanVersion : kPlanFirstVersion;
}

PlanVerdict PlanActingVerdict(const RunSettings* options) {
    CheckPointer(options, kModule);
    if (options->Delete == 1) return kVerdictDelete;
    return options->JustCopy == 1 ? kVerdictCopy : kVerdictMove;
}

int32_t PlanHeaderLines(const PlanHeader* header, const OsCodePage& page, PlanLineWritten written, void* context) {
    CheckPointer(header, kModule);
    char line[kPlanLineCapacity];
    const auto put = [&](int32_t length) {
        if (length > 0) written(context, line, length);
        return length > 0;
    };
    if (!put(FormatLine(PlanVersionOf(&header->options), line))) return 0;
    char value[kValueCapacity];
    for (const PlanOption& option : kPlanOptions) {
        if (option.written(&header->options, value) && !put(OptionLine(option, value, page, line))) return 0;
    }
    if (!put(FolderLine(kSourceWord, header->sourceFolder, header->sourceId, page, line)) ||
        !put(FolderLine(kTargetWord, header->targetFolder, header->targetId, page, line)) ||
        !put(SignedLine(kTimeWord, header->time, line))) {
        return 0;
    }
    return header->codePage == 0 || put(NumberLine(kCodePageWord, header->codePage, false, line)) ? 1 : 0;
}

int32_t PlanEntryLine(const PlanEntry* entry, const OsCodePage& page, char* line) {
    CheckPointer(entry, kModule);
    CheckPointer(line, kModule);
    static const char* const kVerdicts[] = {"SKIP", "MOVE", "COPY", "DELETE", "FAILED"};
    LineBuilder builder(line);
    builder.Put(kVerdicts[entry->verdict]);
    if (entry->verdict == kVerdictFailed) builder.Field(entry->reason);
    PutId(&builder, entry->id);
    builder.Field("");
    PutNumber(&builder, entry->size);
    PutTime(&builder, entry->written);
    PutText(&builder, entry->name, kRecordNameCapacity, page);
    return builder.End();
}

int32_t PlanChecksumLine(const uint8_t digest[kSha256Size], char* line) {
    CheckPointer(line, kModule);
    char hex[kSha256HexCapacity];
    Sha256Hex(digest, hex);
    LineBuilder builder(line);
    builder.Put(kChecksumWord);
    builder.Field(hex);
    return builder.End();
}

int32_t PlanLooksLikePlan(const char* bytes, std::size_t count) {
    CheckPointer(bytes, kModule);
    const std::size_t wordLength = sizeof kPlanFormatWord - 1;
    return count > wordLength && std::memcmp(bytes, kPlanFormatWord, wordLength) == 0 && bytes[wordLength] == '\t' ? 1
                                                                                                                   : 0;
}

// --- Reading --------------------------------------------------------------------

namespace {

// What the next line may be.
enum Stage : int32_t { kStageFormat, kStageOptions, kStageTarget, kStageTime, kStageCodePage, kStageFiles, kStageDone };

PlanReadStatus Malformed(PlanReader* reader, const char* problem) {
    reader->problem = problem;
    return reader->status = kPlanMalformed;
}

// The line as the writer would write it from what was read of it.
bool WrittenSo(const char* line, int32_t written, const char* original, int32_t length) {
    return written == length + 1 && std::memcmp(line, original, static_cast<std::size_t>(length)) == 0;
}

PlanReadStatus ReadFormatLine(PlanReader* reader, int32_t length) {
    reader->stage = kStageOptions;
    for (int32_t version = kPlanFirstVersion; version <= kPlanVersion; ++version) {
        char expected[kPlanLineCapacity];
        const int32_t written = FormatLine(version, expected);
        if (WrittenSo(expected, written, reader->pending, length)) {
            reader->version = version;
            return kPlanReading;
        }
    }
    return reader->status = kPlanNotThisVersion;
}

PlanReadStatus ReadOptionLine(PlanReader* reader, int32_t length, const Fields& fields) {
    int32_t index = 0;
    while (fields.count >= 2 && index < kPlanOptionCount && std::strcmp(fields.at[1], kPlanOptions[index].word) != 0) {
        ++index;
    }
    if (fields.count < 2 || index == kPlanOptionCount) return Malformed(reader, "it names no option of a plan");
    const PlanOption& option = kPlanOptions[index];
    // Each option comes once, in the order of the usage.
    if ((reader->optionsSeen >> index) != 0) return Malformed(reader, "its option is repeated or out of order");
    char value[kValueCapacity] = "";
    if (fields.count != (option.takesValue ? 3 : 2) ||
        (option.takesValue && !ReadText(fields.at[2], value, kValueCapacity)) ||
        !option.read(&reader->header.options, value, *reader->page)) {
        return Malformed(reader, "its option's value is none a run has");
    }
    reader->optionsSeen |= uint32_t{1} << index;
    // The value as the run holds it, written again: "02" is 2, but not as a run writes it.
    char held[kValueCapacity] = "";
    option.written(&reader->header.options, held);
    char expected[kPlanLineCapacity];
    const int32_t written = OptionLine(option, held, *reader->page, expected);
    return WrittenSo(expected, written, reader->pending, length)
               ? kPlanReading
               : Malformed(reader, "it is not written as a run writes it");
}

// The source or target line: the folder and its identity.
PlanReadStatus ReadFolderLine(PlanReader* reader, int32_t length, const Fields& fields, const char* word, char* folder,
                              OsFileId* id) {
    if (fields.count != 3 || std::strcmp(fields.at[0], word) != 0) {
        return Malformed(reader, word == kSourceWord ? "an option line or the source line was expected"
                                                     : "the target line was expected");
    }
    if (!ReadText(fields.at[1], folder, kPlanFolderCapacity) || (word == kSourceWord && folder[0] == '\0') ||
        !ReadId(fields.at[2], id)) {
        return Malformed(reader, "its folder or identity is none a run writes");
    }
    char expected[kPlanLineCapacity];
    const int32_t written = FolderLine(word, folder, *id, *reader->page, expected);
    return WrittenSo(expected, written, reader->pending, length)
               ? kPlanReading
               : Malformed(reader, "it is not written as a run writes it");
}

PlanReadStatus ReadNumberLine(PlanReader* reader, int32_t length, const Fields& fields, const char* word, int64_t least,
                              int64_t most, int64_t* value) {
    if (fields.count != 2 || std::strcmp(fields.at[0], word) != 0 || !ReadInRange(fields.at[1], least, most, value)) {
        return Malformed(reader,
                         word == kTimeWord ? "the time line was expected" : "its code page is none a run writes");
    }
    char expected[kPlanLineCapacity];
    const int32_t written = SignedLine(word, *value, expected);
    return WrittenSo(expected, written, reader->pending, length)
               ? kPlanReading
               : Malformed(reader, "it is not written as a run writes it");
}

// The index of a FAILED record's reason among those read so far, added when
// it is new; -1 when there is no room for another.
int32_t InternReason(PlanReader* reader, const char* reason) {
    for (int32_t i = 0; i < reader->reasonCount; ++i) {
        if (std::strcmp(reader->reasons[i], reason) == 0) return i;
    }
    if (reader->reasonCount == kPlanMostReasons) return -1;
    StrCopy(reader->reasons[reader->reasonCount], reason);
    return reader->reasonCount++;
}

bool ReadVerdict(const char* word, PlanVerdict acting, PlanVerdict* verdict) {
    static const struct {
        const char* word;
        PlanVerdict verdict;
    } kWords[] = {{"SKIP", kVerdictSkip},
                  {"MOVE", kVerdictMove},
                  {"COPY", kVerdictCopy},
                  {"DELETE", kVerdictDelete},
                  {"FAILED", kVerdictFailed}};
    for (const auto& known : kWords) {
        if (std::strcmp(word, known.word) != 0) continue;
        *verdict = known.verdict;
        return known.verdict == kVerdictSkip || known.verdict == kVerdictFailed || known.verdict == acting;
    }
    return false;
}

PlanReadStatus ReadFileLine(PlanReader* reader, int32_t length, const Fields& fields) {
    PlanEntry entry{};
    if (!ReadVerdict(fields.at[0], PlanActingVerdict(&reader->header.options), &entry.verdict)) {
        return Malformed(reader, "its verdict is none of SKIP, FAILED and the run's action");
    }
    const int32_t first = entry.verdict == kVerdictFailed ? 2 : 1;  // the identity's field
    if (fields.count != first + 4) return Malformed(reader, "it has not the fields of a file's line");
    if (entry.verdict == kVerdictFailed) {
        const int32_t reason = IsReason(fields.at[1]) ? InternReason(reader, fields.at[1]) : -1;
        if (reason < 0) return Malformed(reader, "its reason is none a run writes, or one too many");
        entry.reason = reader->reasons[reason];
    }
    char name[kRecordNameCapacity];
    if (!ReadId(fields.at[first], &entry.id) || !ReadUnsigned(fields.at[first + 1], &entry.size) ||
        !ReadTime(fields.at[first + 2], &entry.written) || !ReadText(fields.at[first + 3], name, kRecordNameCapacity) ||
        !IsFileName(name, *reader->page)) {
        return Malformed(reader, "its identity, size, time or name is none a run writes");
    }
    entry.name = name;
    char expected[kPlanLineCapacity];
    const int32_t written = PlanEntryLine(&entry, *reader->page, expected);
    if (!WrittenSo(expected, written, reader->pending, length)) {
        return Malformed(reader, "it is not written as a run writes it");
    }
    reader->found(reader->context, &entry, reader->line);
    return kPlanReading;
}

// The header is over: the plan must have been made in the reader's code page.
PlanReadStatus EndHeader(PlanReader* reader) {
    reader->stage = kStageFiles;
    return reader->header.codePage == reader->page->number ? kPlanReading : reader->status = kPlanOtherCodePage;
}

PlanReadStatus ReadChecksumLine(PlanReader* reader, int32_t length, const Fields& fields) {
    if (fields.count != 2 || !IsChecksum(fields.at[1])) return Malformed(reader, "its checksum is none a run writes");
    uint8_t digest[kSha256Size];
    Sha256End(&reader->sha, digest);
    char expected[kPlanLineCapacity];
    const int32_t written = PlanChecksumLine(digest, expected);
    reader->stage = kStageDone;
    return WrittenSo(expected, written, reader->pending, length) ? kPlanReading : reader->status = kPlanChecksumWrong;
}

// The options are over when the source line comes: they must be the lines a
// run with those options writes, no more and no fewer.
PlanReadStatus ReadSourceLine(PlanReader* reader, int32_t length, const Fields& fields) {
    const PlanReadStatus status =
        ReadFolderLine(reader, length, fields, kSourceWord, reader->header.sourceFolder, &reader->header.sourceId);
    if (status != kPlanReading) return status;
    if (reader->optionsSeen != OptionsWritten(&reader->header.options)) {
        return Malformed(reader, "the option lines above it are not those a run writes");
    }
    if (reader->version != PlanVersionOf(&reader->header.options)) {
        return Malformed(reader, "its options are not those of a plan of the version its first line gives");
    }
    reader->stage = kStageTarget;
    return kPlanReading;
}

PlanReadStatus ReadHeaderOrFileLine(PlanReader* reader, int32_t length, const Fields& fields) {
    PlanHeader& header = reader->header;
    switch (reader->stage) {
        case kStageOptions:
            if (std::strcmp(fields.at[0], kOptionWord) == 0) return ReadOptionLine(reader, length, fields);
            return ReadSourceLine(reader, length, fields);
        case kStageTarget:
            reader->stage = kStageTime;
            return ReadFolderLine(reader, length, fields, kTargetWord, header.targetFolder, &header.targetId);
        case kStageTime:
            reader->stage = kStageCodePage;
            return ReadNumberLine(reader, length, fields, kTimeWord, INT64_MIN, INT64_MAX, &header.time);
        case kStageCodePage:
            if (std::strcmp(fields.at[0], kCodePageWord) == 0) {
                int64_t codePage = 0;
                const PlanReadStatus status =
                    ReadNumberLine(reader, length, fields, kCodePageWord, 1, UINT32_MAX, &codePage);
                header.codePage = static_cast<uint32_t>(codePage);
                return status != kPlanReading ? status : EndHeader(reader);
            }
            if (EndHeader(reader) != kPlanReading) return reader->status;
            return ReadFileLine(reader, length, fields);
        default:
            return ReadFileLine(reader, length, fields);
    }
}

// One whole line, terminated in reader->pending without its line feed.
PlanReadStatus ReadLine(PlanReader* reader) {
    const char* line = reader->pending;
    const int32_t length = reader->pendingLength;
    if (reader->stage == kStageDone) return Malformed(reader, "nothing may follow the checksum line");
    if (reader->stage == kStageFormat) {
        Sha256Add(&reader->sha, line, static_cast<std::size_t>(length));
        Sha256Add(&reader->sha, "\n", 1);
        return ReadFormatLine(reader, length);
    }
    char copy[kPlanLineCapacity];
    std::memcpy(copy, line, static_cast<std::size_t>(length) + 1);
    Fields fields;
    SplitFields(copy, &fields);
    if (std::strcmp(fields.at[0], kChecksumWord) == 0 && reader->stage >= kStageCodePage) {
        if (reader->stage == kStageCodePage && EndHeader(reader) != kPlanReading) return reader->status;
        return ReadChecksumLine(reader, length, fields);
    }
    Sha256Add(&reader->sha, line, static_cast<std::size_t>(length));
    Sha256Add(&reader->sha, "\n", 1);
    return ReadHeaderOrFileLine(reader, length, fields);
}

// A line that cannot be read whole: on the first line, the file is no plan.
PlanReadStatus BadLine(PlanReader* reader, const char* problem) {
    if (reader->stage == kStageFormat) return reader->status = kPlanNotThisVersion;
    return Malformed(reader, problem);
}

}  // namespace

int32_t PlanReaderBegin(PlanReader* reader, const OsCodePage* page, PlanEntryFound found, void* context) {
    CheckPointer(reader, kModule);
    CheckPointer(page, kModule);
    std::memset(reader, 0, sizeof *reader);
    reader->page = page;
    reader->found = found;
    reader->context = context;
    reader->status = kPlanReading;
    reader->line = 1;
    reader->stage = kStageFormat;
    reader->header.options.Count = 1;
    Sha256Begin(&reader->sha);
    return 1;
}

PlanReadStatus PlanReadBytes(PlanReader* reader, const char* bytes, std::size_t count) {
    CheckPointer(reader, kModule);
    if (count > 0) CheckPointer(bytes, kModule);
    while (count > 0 && reader->status == kPlanReading) {
        const auto* end = static_cast<const char*>(std::memchr(bytes, '\n', count));
        const std::size_t piece = end != nullptr ? static_cast<std::size_t>(end - bytes) : count;
        if (piece > static_cast<std::size_t>(kPlanLineCapacity - 2 - reader->pendingLength)) {
            return BadLine(reader, "it is longer than a plan's lines");
        }
        if (std::memchr(bytes, '\0', piece) != nullptr) return BadLine(reader, "it holds a zero byte");
        std::memcpy(reader->pending + reader->pendingLength, bytes, piece);
        reader->pendingLength += static_cast<int32_t>(piece);
        if (end == nullptr) break;
        reader->pending[reader->pendingLength] = '\0';
        if (ReadLine(reader) != kPlanReading) return reader->status;
        ++reader->line;
        reader->pendingLength = 0;
        bytes = end + 1;
        count -= piece + 1;
    }
    return reader->status;
}

PlanReadStatus PlanReadEnd(PlanReader* reader) {
    CheckPointer(reader, kModule);
    if (reader->status != kPlanReading) return reader->status;
    if (reader->pendingLength > 0) return BadLine(reader, "it does not end in a line feed: the plan was cut short");
    if (reader->stage != kStageDone) return BadLine(reader, "the plan ends before its checksum line: it was cut short");
    return reader->status = kPlanComplete;
}
