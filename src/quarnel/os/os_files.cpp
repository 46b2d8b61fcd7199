// What the file actions share on every platform (see os.h): the system's
// text of a failure, the private names of the actions, the names a file
// system gives open files that were deleted.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "os.h"

// Turns private file names into their fields and back, so that a name found in a folder can be
// matched to the process and action that made it. Parsing walks a text pointer forward through
// small readers, each of which tells by its result whether its piece was there; the first one that
// fails ends that reading. Formatting writes the same layouts from the same words, so the two
// sides must change together. Apart from these stand the check for names of deleted open files and
// the failure text, which comes from strerror and may be overwritten by a later call.
const char* OsFileFailureText(int32_t detail) { return std::strerror(detail); }

namespace {

// The words of the private names' kinds, after PREFIX PID-SERIAL.
const char kDeleteWord[] = "delete-";
const char kMoveWord[] = "move-";
const char kCompressWord[] = "gzip-";
// This word and the next end a name and are compared with all the remaining text, so they lack the
// dash that leads to a number in the words above.
const char kTemporaryWord[] = "tmp";
const char kRunRecordWord[] = "run";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lower case only, as PRIx64 writes it, so that a number has a single accepted spelling.
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// A number of digits of base 10 or 16 at *text, without a leading zero (but 0
// itself) and within 64 bits; *text moves past it.
bool ReadNumber(const char** text, int base, uint64_t* value) {
    const char* at = *text;
    const bool hex = base == 16;
    // "0" passes and "07" does not: a second spelling of a number would not format back to the
    // same name.
    if (!(hex ? IsHexDigit(*at) : IsDigit(*at)) || (at[0] == '0' && (hex ? IsHexDigit(at[1]) : IsDigit(at[1])))) {
        return false;
    }
    uint64_t number = 0;
    for (; hex ? IsHexDigit(*at) : IsDigit(*at); ++at) {
        const uint64_t digit = IsDigit(*at) ? static_cast<uint64_t>(*at - '0') : static_cast<uint64_t>(*at - 'a' + 10);
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10,
        // 1844674407370955161 may still take a 5, which gives UINT64_MAX, but not a 6.
        if (number > (UINT64_MAX - digit) / static_cast<uint64_t>(base)) return false;
        number = number * static_cast<uint64_t>(base) + digit;
    }
    *value = number;
    *text = at;
    return true;
}

// When the number exceeds 32 bits, *text has already moved past it, so callers must give up on
// false and not try another reading from there.
bool ReadProcessNumber(const char** text, uint32_t* value) {
    uint64_t number = 0;
    if (!ReadNumber(text, 10, &number) || number > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

bool Skip(const char** text, const char* word) {
    const std::size_t length = std::strlen(word);
    if (std::strncmp(*text, word, length) != 0) return false;
    *text += length;
    return true;
}

// The end of a file's private name: nothing, or '.' and its own name.
bool ReadOwnName(const char* text, OsPrivateName* parsed) {
    if (*text == '\0') return true;
    if (*text != '.' || text[1] == '\0') return false;
    // Points into the parsed text without copying, so that text must outlive parsed.
    parsed->name = text + 1;
    return true;
}

// May leave parsed partly filled when it returns false; the caller clears it.
bool ReadFileFields(const char* text, OsPrivateName* parsed) {
    if (Skip(&text, kDeleteWord)) {
        parsed->kind = kOsPrivateDelete;
        return ReadNumber(&text, 16, &parsed->file) && ReadOwnName(text, parsed);
    }
    if (Skip(&text, kMoveWord)) {
        parsed->kind = kOsPrivateMove;
    } else if (Skip(&text, kCompressWord)) {
        parsed->kind = kOsPrivateCompress;
    } else {
        return false;
    }
    return ReadNumber(&text, 16, &parsed->file) && Skip(&text, "-") && ReadNumber(&text, 16, &parsed->copy) &&
           ReadOwnName(text, parsed);
}

bool IsUpperHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// Exactly digits upper-case hex digits at *text, which moves past them.
bool ReadFixedHex(const char** text, int digits, uint32_t* value) {
    uint32_t number = 0;
    for (int i = 0; i < digits; ++i) {
        // The terminating null is no hex digit, so a short text ends the loop before anything
        // beyond it is read.
        const char c = (*text)[i];
        if (!IsUpperHexDigit(c)) return false;
        number = number * 16 + static_cast<uint32_t>(IsDigit(c) ? c - '0' : c - 'A' + 10);
    }
    *value = number;
    *text += digits;
    return true;
}

// A private folder of a run: PREFIX PPPPPPPP-NNNN, nothing after it.
bool ReadFolderFields(const char* text, OsPrivateName* parsed) {
    if (!ReadFixedHex(&text, kOsPrivateFolderProcessDigits, &parsed->process) || !Skip(&text, "-") ||
        !ReadFixedHex(&text, kOsPrivateFolderSerialDigits, &parsed->serial) || *text != '\0') {
        return false;
    }
    parsed->kind = kOsPrivateFolder;
    return true;
}

}  // namespace

int32_t OsPrivateNameParse(const char* prefix, const char* text, OsPrivateName* parsed) {
    *parsed = OsPrivateName{};
    if (!Skip(&text, prefix)) return kOsNotPrivate;
    // Tried first, on its own copy of the pointer. "12345678-12.tmp" fills process as hex before
    // failing at the dot, hence the reset below and a second reading in decimal.
    if (ReadFolderFields(text, parsed)) return parsed->kind;
    *parsed = OsPrivateName{};
    if (!ReadProcessNumber(&text, &parsed->process)) return kOsNotPrivate;
    // A dot straight after the process number can only lead to a run record, as in "42.run"; the
    // other kinds have a serial first, as in "42-7.tmp".
    if (Skip(&text, ".")) {
        if (std::strcmp(text, kRunRecordWord) != 0) return kOsNotPrivate;
        parsed->kind = kOsPrivateRunRecord;
        return parsed->kind;
    }
    if (!Skip(&text, "-") || !ReadProcessNumber(&text, &parsed->serial) || !Skip(&text, ".")) return kOsNotPrivate;
    if (std::strcmp(text, kTemporaryWord) == 0) {
        parsed->kind = kOsPrivateTemporary;
        return parsed->kind;
    }
    if (!ReadFileFields(text, parsed)) {
        *parsed = OsPrivateName{};
        return kOsNotPrivate;
    }
    return parsed->kind;
}

// Returns 1 when the fields fit, even if the file's own name had to be left out; *withName tells
// whether it was added. Process 42, serial 7, file 255 and name "a.log" give the prefix, then
// "42-7.delete-ff.a.log".
int32_t OsPrivateNameFormat(const char* prefix, const OsPrivateName* parsed, char* buffer, int32_t capacity,
                            int32_t* withName) {
    *withName = 0;
    if (capacity < 1) return 0;
    const auto room = static_cast<std::size_t>(capacity);
    int length = -1;
    switch (parsed->kind) {
        case kOsPrivateDelete:
            length = std::snprintf(buffer, room, "%s%" PRIu32 "-%" PRIu32 ".%s%" PRIx64, prefix, parsed->process,
                                   parsed->serial, kDeleteWord, parsed->file);
            break;
        case kOsPrivateMove:
        case kOsPrivateCompress:
            length = std::snprintf(
                buffer, room, "%s%" PRIu32 "-%" PRIu32 ".%s%" PRIx64 "-%" PRIx64, prefix, parsed->process,
                parsed->serial, parsed->kind == kOsPrivateMove ? kMoveWord : kCompressWord, parsed->file, parsed->copy);
            break;
        case kOsPrivateTemporary:
            length = std::snprintf(buffer, room, "%s%" PRIu32 "-%" PRIu32 ".%s", prefix, parsed->process,
                                   parsed->serial, kTemporaryWord);
            break;
        case kOsPrivateRunRecord:
            length = std::snprintf(buffer, room, "%s%" PRIu32 ".%s", prefix, parsed->process, kRunRecordWord);
            break;
        case kOsPrivateFolder:
            // The mask keeps the serial at four digits, so 65537 is written as 0001 and parses
            // back as 1.
            length = std::snprintf(buffer, room, "%s%08" PRIX32 "-%04" PRIX32, prefix, parsed->process,
                                   parsed->serial & 0xFFFF);
            break;
        default:
            break;
    }
    // snprintf returns the length it needed, so a value of room or more means the name was cut; a
    // cut name could parse as a different one.
    if (length < 0 || static_cast<std::size_t>(length) >= room) {
        buffer[0] = '\0';
        return 0;
    }
    const bool ownsName =
        parsed->kind == kOsPrivateDelete || parsed->kind == kOsPrivateMove || parsed->kind == kOsPrivateCompress;
    if (ownsName && parsed->name != nullptr) {
        const std::size_t used = static_cast<std::size_t>(length);
        const std::size_t nameLength = std::strlen(parsed->name);
        // The 1 is for the dot, and the strict comparison leaves a byte for the terminating null:
        // 20 used and a name of 5 need a room of 27.
        if (used + 1 + nameLength < room) {
            buffer[used] = '.';
            std::memcpy(buffer + used + 1, parsed->name, nameLength + 1);
            *withName = 1;
        }
    }
    return 1;
}

namespace {

// prefix followed by at least one hex digit and nothing else.
bool IsPrefixAndHex(const char* name, const char* prefix) {
    if (!Skip(&name, prefix) || *name == '\0') return false;
    for (; *name != '\0'; ++name) {
        // Upper case counts here too, unlike in the numbers above, because file systems write
        // these names.
        if (!IsHexDigit(*name) && !(*name >= 'A' && *name <= 'F')) return false;
    }
    return true;
}

}  // namespace

// Expects a bare name, not a path, as the prefix must stand at its start: ".nfs00a1" matches,
// ".nfs" alone does not.
int32_t OsIsDeletedOpenFileName(const char* name) {
    return IsPrefixAndHex(name, ".fuse_hidden") || IsPrefixAndHex(name, ".nfs") ? 1 : 0;
}
