#include "file.h"

#include "check.h"
#include "file_internal.h"
#include "memory.h"
#include "strings.h"
#include "tags.h"

const char kFileTag[] = "file";

namespace {

constexpr const char* kModule = kFileTag;

struct AttributeFlag {
    uint32_t attribute;
    uint32_t flag;
};

constexpr AttributeFlag kAttributeFlags[] = {
    {kOsAttributeDirectory, kDirFolder}, {kOsAttributeSystem, kDirSystem},   {kOsAttributeReadOnly, kDirReadOnly},
    {kOsAttributeHidden, kDirHidden},    {kOsAttributeArchive, kDirArchive},
};

// A MinuteTime holds 31 December 1969, 00:00 to 31 December 2155, 23:59;
// a time outside would wrap to a wrong date and a wrong place in the order.
bool WithinMinuteRange(const OsCalendarTime& local) {
    if (local.year < 1969 || local.year > 2155) return false;
    return local.year > 1969 || (local.month == 12 && local.day == 31);
}

void DeriveFlags(FolderEnum* folder) { folder->attributeFlags = DirFlagsOf(folder->entry.attributes); }

DirListingCalls standIn{};

OsFind* FindFirst(OsFolder* opened, const char* pattern, OsFindData* entry) {
    return standIn.findFirst != nullptr ? standIn.findFirst(pattern, entry) : OsFindFirstIn(opened, pattern, entry);
}

int32_t FindNext(OsFind* search, OsFindData* entry) {
    return standIn.findNext != nullptr ? standIn.findNext(search, entry) : OsFindNext(search, entry);
}

int32_t LocalCalendarTime(uint64_t fileTime, OsCalendarTime* local) {
    return standIn.localTime != nullptr ? standIn.localTime(fileTime, local) : OsLocalCalendarTime(fileTime, local);
}

// File times count 100-nanosecond ticks from 1601; the system converts none
// with the top bit set (Windows), and POSIX gives such a time where it has
// none for an entry.
constexpr uint64_t kLastFileTime = INT64_MAX;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 600000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;

// The file time of a UTC time; false when it is not known or no file time
// that the system converts holds it.
bool FileTimeOf(const DirWriteTime& time, uint64_t* ticks) {
    constexpr int64_t kLastSecond = static_cast<int64_t>(kLastFileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
    if (time.known == 0 || time.seconds < -kSecondsFrom1601To1970 || time.seconds > kLastSecond) return false;
    if (time.nanoseconds < 0 || time.nanoseconds > 999999999) return false;
    // At most kLastFileTime + kTicksPerSecond: no wrap in 64 bits.
    *ticks = static_cast<uint64_t>(time.seconds + kSecondsFrom1601To1970) * kTicksPerSecond +
             static_cast<uint64_t>(time.nanoseconds) / 100;
    return *ticks <= kLastFileTime;
}

int32_t LocalMinutes(uint64_t fileTime, MinuteTime* time) {
    OsCalendarTime local;
    if (LocalCalendarTime(fileTime, &local) == 0 || !WithinMinuteRange(local)) return 0;
    const auto field = [](int32_t value) { return static_cast<uint8_t>(value); };
    TimeToMinutes(time, field(local.hour), field(local.minute), field(local.month - 1), field(local.day),
                  field(local.year - 1900));
    return 1;
}

}  // namespace

void DirListingReplace(const DirListingCalls* calls) { standIn = calls != nullptr ? *calls : DirListingCalls{}; }

uint32_t DirFlagsOf(uint32_t attributes) {
    uint32_t flags = 0;
    for (const AttributeFlag& pair : kAttributeFlags) {
        if ((attributes & pair.attribute) != 0) flags |= pair.flag;
    }
    return flags;
}

int32_t DirCreate(FolderEnum** folder) {
    CheckPointer(folder, kModule);
    auto* created = static_cast<FolderEnum*>(MemAlloc(sizeof(FolderEnum), kModule, __LINE__));
    *created = FolderEnum{};
    created->tag = kModule;
    *folder = created;
    return 1;
}

namespace {

int32_t OpenListing(FolderEnum* folder, int32_t patternFlag, OsFolder* opened, const char* path) {
    // Room for any path of kDirPathCapacity and the separator and "*" after
    // it; a longer path is not listed at all, since a cut one names another.
    char pattern[kDirPathCapacity + 2];
    folder->listingError = 0;
    if (!StrCopyN(pattern, path, kDirPathCapacity)) return 0;
    if (patternFlag == kDirWholeFolder) {
        int32_t length = StrLength(pattern);
        if (length > 0 && !PathEndsInSeparator(pattern)) pattern[length++] = kOsPathSeparator;
        pattern[length++] = '*';
        pattern[length] = '\0';
    }
    if (folder->find != nullptr) OsFindClose(folder->find);  // a listing left open is not leaked
    folder->find = FindFirst(opened, pattern, &folder->entry);
    if (folder->find == nullptr) {
        folder->listingError = OsLastError();
        return 0;
    }
    DeriveFlags(folder);
    return 1;
}

}  // namespace

int32_t DirFirst(FolderEnum* folder, int32_t patternFlag, const char* path) {
    CheckTagged(folder, kModule);
    CheckPointer(path, kModule);
    return OpenListing(folder, patternFlag, nullptr, path);
}

int32_t DirFirstIn(FolderEnum* folder, OsFolder* opened, const char* path) {
    CheckTagged(folder, kModule);
    CheckPointer(path, kModule);
    return OpenListing(folder, kDirWholeFolder, opened, path);
}

int32_t DirNext(FolderEnum* folder) {
    CheckTagged(folder, kModule);
    if (folder->find == nullptr || FindNext(folder->find, &folder->entry) == 0) return 0;
    DeriveFlags(folder);
    return 1;
}

int32_t DirEntryName(FolderEnum* folder, char* destination, int32_t capacity) {
    CheckTagged(folder, kModule);
    CheckPointer(destination, kModule);
    StrCopyN(destination, folder->entry.name, capacity);
    return 1;
}

int32_t DirEntryTime(FolderEnum* folder, MinuteTime* time) {
    CheckTagged(folder, kModule);
    CheckPointer(time, kModule);
    return LocalMinutes(folder->entry.lastWriteTime, time);
}

int32_t DirIsFolder(FolderEnum* folder) {
    CheckTagged(folder, kModule);
    return (folder->attributeFlags & kDirFolder) != 0 ? 1 : 0;
}

int32_t DirEntrySize(FolderEnum* folder, uint64_t* size) {
    CheckTagged(folder, kModule);
    CheckPointer(size, kModule);
    *size = (uint64_t{folder->entry.sizeHigh} << 32) | folder->entry.sizeLow;
    return 1;
}

int32_t DirEntryId(FolderEnum* folder, OsFileId* id) {
    CheckTagged(folder, kModule);
    CheckPointer(id, kModule);
    *id = folder->entry.id;
    return 1;
}

int32_t DirLookUpEntryId(FolderEnum* folder, const char* folderPath, OsFileId* id) {
    CheckTagged(folder, kModule);
    CheckPointer(folderPath, kModule);
    CheckPointer(id, kModule);
    return OsFindEntryId(folderPath, &folder->entry, id);
}

int32_t DirLookUpEntry(FolderEnum* folder, const char* folderPath) {
    CheckTagged(folder, kModule);
    CheckPointer(folderPath, kModule);
    return OsFindEntryFacts(folderPath, &folder->entry);
}

int32_t DirEntryWriteTime(FolderEnum* folder, DirWriteTime* time) {
    CheckTagged(folder, kModule);
    CheckPointer(time, kModule);
    *time = DirWriteTime{};
    const uint64_t ticks = folder->entry.lastWriteTime;
    if (ticks > kLastFileTime) return 0;
    time->seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
    time->nanoseconds =
        static_cast<int32_t>(ticks % kTicksPerSecond) * 100 + static_cast<int32_t>(folder->entry.lastWriteRest);
    time->known = 1;
    return 1;
}

int32_t DirWriteTimeMinutes(const DirWriteTime* time, MinuteTime* minutes) {
    CheckPointer(time, kModule);
    CheckPointer(minutes, kModule);
    uint64_t ticks = 0;
    return FileTimeOf(*time, &ticks) ? LocalMinutes(ticks, minutes) : 0;
}

int32_t DirWriteTimeUtcMinutes(const DirWriteTime* time, int64_t* minutes) {
    CheckPointer(time, kModule);
    CheckPointer(minutes, kModule);
    uint64_t ticks = 0;
    if (!FileTimeOf(*time, &ticks)) return 0;
    const int64_t since1970 = static_cast<int64_t>(ticks) - kTicksFrom1601To1970;
    // Rounded down, also before 1970, as the local minute is.
    *minutes = since1970 / kTicksPerMinute - (since1970 % kTicksPerMinute < 0 ? 1 : 0);
    return 1;
}

int32_t DirWriteTimeLocalMinutes(const DirWriteTime* time, int64_t* minutes) {
    CheckPointer(time, kModule);
    CheckPointer(minutes, kModule);
    uint64_t ticks = 0;
    OsCalendarTime local;
    if (!FileTimeOf(*time, &ticks) || LocalCalendarTime(ticks, &local) == 0) return 0;
    const CalendarMinute fields{local.year, local.month, local.day, local.hour, local.minute};
    CalendarToMinutes64(&fields, minutes);
    return 1;
}

int32_t DirEntryNameFits(FolderEnum* folder, int32_t capacity) {
    CheckTagged(folder, kModule);
    if ((folder->entry.attributes & kOsAttributeNameCut) != 0) return 0;
    return StrLength(folder->entry.name) < capacity ? 1 : 0;
}

int32_t DirEntryHasStatus(FolderEnum* folder) {
    CheckTagged(folder, kModule);
    return (folder->entry.attributes & kOsAttributeNoStatus) != 0 ? 0 : 1;
}

int32_t DirClose(FolderEnum* folder) {
    CheckTagged(folder, kModule);
    if (folder->find != nullptr) OsFindClose(folder->find);
    folder->find = nullptr;
    return 1;
}

int32_t DirListingError(FolderEnum* folder) {
    CheckTagged(folder, kModule);
    return folder->listingError;
}

int32_t DirDestroy(FolderEnum** folder) {
    CheckPointer(folder, kModule);
    CheckTagged(*folder, kModule);
    DirClose(*folder);
    *folder = static_cast<FolderEnum*>(MemFree(*folder, sizeof(FolderEnum), kModule, __LINE__));
    return 1;
}
