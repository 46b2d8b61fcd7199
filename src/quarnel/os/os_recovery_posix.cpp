// The run's record and the putting right of a stopped run (see os.h,
// OsFolderRecover), on POSIX. A run that a SIGKILL, a crash or a power
// failure stops leaves, in the source folder of its action, only private
// names that say what was under way; the next run that holds the folder's
// lock finds them before it lists anything and finishes or undoes each.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "os.h"
#include "os_files_posix.h"
#include "os_posix_calls.h"

namespace {

const OsPosixCalls& Sys() { return OsPosixCallsInUse(); }

bool SameId(const OsFileId& one, const OsFileId& other) {
    return one.volume == other.volume && one.index == other.index;
}

OsFileId IdOf(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

// --- The record's lines -----------------------------------------------------------
// Text, one line each, ending in a line feed; numbers decimal; LENGTH the
// bytes that follow it before the line feed, since a path or a name may hold
// any byte:
//   target VOLUME INDEX LENGTH PATH    a move's target folder, its identity and absolute path
//   name SERIAL LENGTH NAME            the file's name of the private name with that serial

OsFileResult WriteAll(int file, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t written = Sys().write(file, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Failed(written == 0 ? EIO : errno);
        at += static_cast<std::size_t>(written);
    }
    return Done();
}

// Opens folder's record for adding lines: made exclusively, or one that a
// stopped process of the same id left, added to and not removed at the end.
OsFileResult OpenRecord(OsFolder* folder, const char* prefix) {
    PosixRunRecord& record = folder->record;
    if (record.file >= 0) return Done();
    const OsPrivateName fields = {kOsPrivateRunRecord, static_cast<uint32_t>(PosixProcessId()), 0, 0, 0, nullptr};
    int32_t withName = 0;
    if (!OsPrivateNameFormat(prefix, &fields, record.name, sizeof record.name, &withName)) return Failed(ENAMETOOLONG);
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // A signal that comes once the record is made removes it (it holds
    // nothing the next run needs yet).
    PosixHandleEndingSignals();
    record.file = Sys().openat(folder->descriptor, record.name, kFlags | O_EXCL, 0600);
    if (record.file < 0 && errno == EEXIST) {
        record.file = Sys().openat(folder->descriptor, record.name, kFlags, 0600);
        record.left = record.file >= 0 ? 1 : 0;  // another's lines: kept for the next run
    }
    if (record.file < 0) return Failed(errno);
    if (record.left == 0) {
        std::memcpy(posixRecordOnSignal.name, record.name, sizeof record.name);
        posixRecordOnSignal.folder = folder->descriptor;
        posixRecordOnSignal.exists = 1;
    }
    return Done();
}

// A line added and made durable before the private name that needs it is made.
OsFileResult AddLine(OsFolder* folder, const char* prefix, const std::string& line) {
    OsFileResult result = OpenRecord(folder, prefix);
    if (IsDone(result)) result = WriteAll(folder->record.file, line);
    if (IsDone(result)) result = Checked(Sys().fsync(folder->record.file));
    return result;
}

// The path of an opened folder as the system has it now, else as it was
// opened, made absolute.
std::string AbsolutePathOf(const OsFolder* folder) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder->descriptor);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = Sys().readlinkat(AT_FDCWD, link, path.data(), path.size());
    if (length > 0 && static_cast<std::size_t>(length) < path.size() && path[0] == '/') {
        path.resize(static_cast<std::size_t>(length));
        return path;
    }
    if (!folder->path.empty() && folder->path[0] == '/') return folder->path;
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) return folder->path;
    return std::string(current) + "/" + folder->path;
}

}  // namespace

OsFileResult PosixRecordTarget(OsFolder* source, const char* prefix, const OsFolder* target) {
    OsFileId id;
    OsFolderId(target, &id);
    for (const OsFileId& known : source->record.targets) {
        if (SameId(known, id)) return Done();
    }
    const std::string path = AbsolutePathOf(target);
    char head[96];
    std::snprintf(head, sizeof head, "target %" PRIu64 " %" PRIu64 " %zu ", id.volume, id.index, path.size());
    const OsFileResult added = AddLine(source, prefix, head + path + "\n");
    if (IsDone(added)) source->record.targets.push_back(id);
    return added;
}

OsFileResult PosixRecordName(OsFolder* folder, const char* prefix, uint32_t serial, const char* name) {
    char head[48];
    std::snprintf(head, sizeof head, "name %" PRIu32 " %zu ", serial, std::strlen(name));
    return AddLine(folder, prefix, head + std::string(name) + "\n");
}

void PosixRecordEnd(OsFolder* folder) {
    PosixRunRecord& record = folder->record;
    if (record.file < 0) return;
    if (posixRecordOnSignal.folder == folder->descriptor) posixRecordOnSignal.exists = 0;
    Sys().close(record.file);
    record.file = -1;
    if (record.left == 0) Sys().unlinkat(folder->descriptor, record.name, 0);
}

void PosixRecordKeep(OsFolder* folder) {
    ++folder->record.left;
    if (posixRecordOnSignal.folder == folder->descriptor) posixRecordOnSignal.exists = 0;
}

// --- Reading a stopped run's record ---------------------------------------------------

namespace {

struct RecordedTarget {
    OsFileId id;
    std::string path;
};

struct RecordedRun {
    bool read = false;
    std::string distrust;  // why the record is not trusted; empty where it is, or where there is none
    std::vector<RecordedTarget> targets;
    std::map<uint32_t, std::string> names;
};

// The record's text, and (judged on the descriptor it is read through) why
// it is not to be trusted: empty where it is.
std::string ReadWhole(int folder, const char* name, std::string* distrust) {
    const int file = Sys().openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (file < 0) return "";
    *distrust = PosixDistrust(file);
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = Sys().pread(file, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
    Sys().close(file);
    return text;
}

// A decimal number and the blank after it.
bool ReadDecimal(const std::string& text, std::size_t* at, uint64_t* value) {
    uint64_t number = 0;
    const std::size_t start = *at;
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
        number = number * 10 + static_cast<uint64_t>(text[*at] - '0');
    }
    if (*at == start || *at >= text.size() || text[*at] != ' ') return false;
    ++*at;
    *value = number;
    return true;
}

// LENGTH bytes and the line feed after them.
bool ReadCounted(const std::string& text, std::size_t* at, std::string* value) {
    uint64_t length = 0;
    if (!ReadDecimal(text, at, &length) || length >= text.size() - *at || text[*at + length] != '\n') return false;
    *value = text.substr(*at, length);
    *at += length + 1;
    return true;
}

// A name of an entry in the folder itself, as a run records it: never a path.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The record's lines, up to the first that is not whole (a line being
// written when the run stopped).
void ParseRecord(const std::string& text, RecordedRun* run) {
    for (std::size_t at = 0; at < text.size();) {
        uint64_t first = 0, second = 0;
        std::string value;
        if (text.compare(at, 7, "target ") == 0) {
            at += 7;
            if (!ReadDecimal(text, &at, &first) || !ReadDecimal(text, &at, &second) || !ReadCounted(text, &at, &value))
                return;
            run->targets.push_back({{first, second}, value});
        } else if (text.compare(at, 5, "name ") == 0) {
            at += 5;
            if (!ReadDecimal(text, &at, &first) || !ReadCounted(text, &at, &value) || !IsPlainName(value)) return;
            run->names[static_cast<uint32_t>(first)] = value;
        } else {
            return;
        }
    }
}

// --- Putting right ------------------------------------------------------------------

struct Found {
    std::string text;  // the private name
    OsPrivateName parsed;
};

struct Recovering {
    int folder;  // the source folder's descriptor
    const OsRecovery* way;
    std::map<uint32_t, RecordedRun> runs;
    std::map<uint32_t, bool> unfinished;  // processes with a name left as it is
};

// A process of that id lives (or is another user's): its names are its own.
bool Lives(uint32_t process) { return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM; }

void Report(Recovering* recovering, const Found& found, OsRecovered recovered) {
    recovered.kind = found.parsed.kind;
    recovered.privateName = found.text.c_str();
    if (recovered.step == kOsRecoveryFailed) recovering->unfinished[found.parsed.process] = true;
    recovering->way->report(recovering->way->context, &recovered);
}

// The stopped run's record, read once. One that is not trusted is said, and
// only the names it holds are used, each of which puts a file back in this
// folder: no target folder it names is looked into.
const RecordedRun& RunOf(Recovering* recovering, uint32_t process) {
    RecordedRun& run = recovering->runs[process];
    if (run.read) return run;
    run.read = true;
    Found record{"", {kOsPrivateRunRecord, process, 0, 0, 0, nullptr}};
    char name[NAME_MAX + 1];
    int32_t withName = 0;
    if (!OsPrivateNameFormat(recovering->way->prefix, &record.parsed, name, sizeof name, &withName)) return run;
    ParseRecord(ReadWhole(recovering->folder, name, &run.distrust), &run);
    if (!run.distrust.empty()) {
        run.targets.clear();
        record.text = name;
        OsRecovered untrusted{kOsRecoveryUntrusted, 0, nullptr, nullptr, nullptr, 0, {}};
        untrusted.distrust = run.distrust.c_str();
        Report(recovering, record, untrusted);
    }
    return run;
}

void ReportFailure(Recovering* recovering, const Found& found, const char* name, OsFileResult why) {
    Report(recovering, found, {kOsRecoveryFailed, 0, nullptr, name, nullptr, 0, why});
}

bool Change(const Recovering* recovering) { return recovering->way->change != 0; }

// Whether both entries hold the same: a file's bytes, a link's text.
bool SameContent(int firstFolder, const char* first, const struct stat& one, int secondFolder, const char* second,
                 const struct stat& other) {
    if (S_ISLNK(one.st_mode) && S_ISLNK(other.st_mode)) {
        std::string text(PATH_MAX, '\0'), otherText(PATH_MAX, '\0');
        const ssize_t length = Sys().readlinkat(firstFolder, first, text.data(), text.size());
        const ssize_t otherLength = Sys().readlinkat(secondFolder, second, otherText.data(), otherText.size());
        return length >= 0 && length == otherLength &&
               text.compare(0, static_cast<std::size_t>(length), otherText, 0, static_cast<std::size_t>(length)) == 0;
    }
    if (!S_ISREG(one.st_mode) || !S_ISREG(other.st_mode) || one.st_size != other.st_size) return false;
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int file = Sys().openat(firstFolder, first, kFlags, 0);
    const int otherFile = Sys().openat(secondFolder, second, kFlags, 0);
    bool same = file >= 0 && otherFile >= 0;
    static char chunk[1 << 16], otherChunk[1 << 16];
    for (off_t at = 0; same && at < one.st_size;) {
        const ssize_t got = Sys().pread(file, chunk, sizeof chunk, at);
        const ssize_t otherGot = got > 0 ? Sys().pread(otherFile, otherChunk, static_cast<std::size_t>(got), at) : -1;
        same = got > 0 && otherGot == got && std::memcmp(chunk, otherChunk, static_cast<std::size_t>(got)) == 0;
        at += got;
    }
    if (file >= 0) Sys().close(file);
    if (otherFile >= 0) Sys().close(otherFile);
    return same;
}

// A move's copy as the target folder holds it now.
struct CopyThere {
    int folder = -1;        // the target folder, opened; -1 where the record names none that is there
    bool found = false;     // an entry of the copy's index has the file's name there
    bool reserved = false;  // a reservation of another index has it
    struct stat status = {};
};

CopyThere FindCopy(Recovering* recovering, const Found& found, const std::string& name) {
    CopyThere copy;  // the first target folder that is there, where none holds the copy
    for (const RecordedTarget& target : RunOf(recovering, found.parsed.process).targets) {
        int folder = Sys().openat(AT_FDCWD, target.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder < 0 && errno == EACCES) {
            folder = Sys().openat(AT_FDCWD, target.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        }
        struct stat status;
        if (folder < 0) continue;
        if (Sys().fstat(folder, &status) != 0 || !SameId(IdOf(status), target.id)) {
            Sys().close(folder);
            continue;
        }
        struct stat there;
        if (Sys().fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            const bool ofTheCopy = static_cast<uint64_t>(there.st_dev) == target.id.volume &&
                                   static_cast<uint64_t>(there.st_ino) == found.parsed.copy;
            if (ofTheCopy || PosixIsReservation(there)) {
                if (copy.folder >= 0) Sys().close(copy.folder);
                return {folder, ofTheCopy, !ofTheCopy, there};
            }
        }
        if (copy.folder < 0) {
            copy.folder = folder;
        } else {
            Sys().close(folder);
        }
    }
    return copy;
}

// The file under its private name goes back under name, never replacing a
// file: over the stopped run's own reservation of it, or where another file
// has it, under NAME.rotaline-PID. Without change, only what would be done.
void PutBack(Recovering* recovering, const Found& found, const std::string& name, bool copyStays) {
    const int folder = recovering->folder;
    const char* from = found.text.c_str();
    std::string putAs = name;
    struct stat there;
    const bool taken = Sys().fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    const bool overReservation = taken && PosixIsReservation(there);
    if (taken && !overReservation) putAs = name + ".rotaline-" + std::to_string(found.parsed.process);
    OsFileResult result = Done();
    if (!Change(recovering)) {
        if (putAs != name && Sys().fstatat(folder, putAs.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            result = Outcome(kOsFileTargetTaken);
        }
    } else if (overReservation) {
        result = Checked(Sys().renameat(folder, from, folder, name.c_str()));
    } else {
        result = PosixRenameNoReplace(folder, from, folder, putAs.c_str());
        if (result.outcome == kOsFileTargetTaken && putAs == name) {
            putAs = name + ".rotaline-" + std::to_string(found.parsed.process);
            result = PosixRenameNoReplace(folder, from, folder, putAs.c_str());
        }
    }
    if (!IsDone(result)) {
        ReportFailure(recovering, found, name.c_str(), result);
        return;
    }
    Report(recovering, found, {kOsRecoveryPutBack, 0, nullptr, name.c_str(), putAs.c_str(), copyStays ? 1 : 0, {}});
}

void Remove(Recovering* recovering, const Found& found, const char* name) {
    const OsFileResult removed =
        Change(recovering) ? Checked(Sys().unlinkat(recovering->folder, found.text.c_str(), 0)) : Done();
    if (IsDone(removed)) {
        Report(recovering, found, {kOsRecoveryRemoved, 0, nullptr, name, nullptr, 0, {}});
    } else {
        ReportFailure(recovering, found, name, removed);
    }
}

// A move whose file has landed in the target: its source under the private
// name goes.
void FinishMove(Recovering* recovering, const Found& found, const std::string& name) {
    const char* from = found.text.c_str();
    const OsFileResult removed = Change(recovering) ? Checked(Sys().unlinkat(recovering->folder, from, 0)) : Done();
    if (IsDone(removed)) {
        Report(recovering, found, {kOsRecoveryFinished, 0, nullptr, name.c_str(), nullptr, 0, {}});
    } else {
        ReportFailure(recovering, found, name.c_str(), removed);
    }
}

// A move's file under its private name: finished where its copy is whole in
// the target folder, else put back (a reservation of its name there going).
void RecoverMove(Recovering* recovering, const Found& found, const std::string& name, const struct stat& own) {
    const CopyThere copy = FindCopy(recovering, found, name);
    const char* from = found.text.c_str();
    const bool whole = copy.found && SameContent(recovering->folder, from, own, copy.folder, name.c_str(), copy.status);
    if (whole) {
        FinishMove(recovering, found, name);
    } else {
        if (copy.reserved && Change(recovering)) PosixRemoveIfStill(copy.folder, name.c_str(), copy.status);
        PutBack(recovering, found, name, copy.found);
    }
    if (copy.folder >= 0) Sys().close(copy.folder);
}

// The source of a move whose file was written anew: finished where that
// file, of the recorded index, has its name in the target (it was named only
// once its check had passed), else put back (a reservation of the name
// going).
void RecoverWrittenAnew(Recovering* recovering, const Found& found, const std::string& name) {
    const std::string written = name + recovering->way->contentSuffix;
    const CopyThere copy = FindCopy(recovering, found, written);
    if (copy.found) {
        FinishMove(recovering, found, name);
    } else {
        if (copy.reserved && Change(recovering)) PosixRemoveIfStill(copy.folder, written.c_str(), copy.status);
        PutBack(recovering, found, name, false);
    }
    if (copy.folder >= 0) Sys().close(copy.folder);
}

// A file a stopped run had taken out of reach. Its private name names the
// file's own index: another entry under it is the empty reservation of a
// run stopped before the rename over it (the file is still under its own
// name), or an entry that took the file's place, which goes back as a file.
void RecoverFile(Recovering* recovering, const Found& found) {
    const PosixSignalsHeld held;
    struct stat own;
    if (Sys().fstatat(recovering->folder, found.text.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) ReportFailure(recovering, found, found.parsed.name, Failed(errno));
        return;
    }
    std::string name;
    if (found.parsed.name != nullptr) {
        name = found.parsed.name;
    } else {
        const RecordedRun& run = RunOf(recovering, found.parsed.process);
        const auto recorded = run.names.find(found.parsed.serial);
        if (recorded == run.names.end()) {
            ReportFailure(recovering, found, nullptr, Failed(ENOENT));
            return;
        }
        name = recorded->second;
    }
    if (static_cast<uint64_t>(own.st_ino) != found.parsed.file) {
        if (PosixIsReservation(own)) {
            Remove(recovering, found, name.c_str());
        } else {
            PutBack(recovering, found, name, false);
        }
    } else if (found.parsed.kind == kOsPrivateMove) {
        RecoverMove(recovering, found, name, own);
    } else if (found.parsed.kind == kOsPrivateCompress) {
        RecoverWrittenAnew(recovering, found, name);
    } else {
        PutBack(recovering, found, name, false);
    }
}

// The private names in folder, of processes whose names are to be put right.
bool FindPrivateNames(OsFolder* folder, const OsRecovery* way, std::vector<Found>* found) {
    const int listing = PosixListingDescriptor(folder);
    if (listing < 0) return false;
    DIR* names = Sys().fdopendir(listing);
    if (names == nullptr) {
        Sys().close(listing);
        return false;
    }
    const auto own = static_cast<uint32_t>(PosixProcessId());
    while (const dirent* entry = Sys().readdir(names)) {
        OsPrivateName parsed;
        if (OsPrivateNameParse(way->prefix, entry->d_name, &parsed) == kOsNotPrivate || parsed.process == own) continue;
        if (way->othersMayRun != 0 && Lives(parsed.process)) continue;
        found->push_back({entry->d_name, parsed});
    }
    Sys().closedir(names);
    // Each name's own-name field points into the text it was parsed from.
    for (Found& each : *found) OsPrivateNameParse(way->prefix, each.text.c_str(), &each.parsed);
    return true;
}

// The temporaries a stopped run left in the target folders its record
// names (a copy in the making, under a private name of the run's), unless
// another process has the run's id now.
void RemoveTargetTemporaries(Recovering* recovering, uint32_t process) {
    if (Lives(process)) return;
    // A target that is the folder itself (a file written anew in place) had
    // its temporaries put right with the folder's own names.
    struct stat own;
    const bool ownKnown = Sys().fstat(recovering->folder, &own) == 0;
    for (const RecordedTarget& target : RunOf(recovering, process).targets) {
        if (ownKnown && SameId(IdOf(own), target.id)) continue;
        const int folder = Sys().openat(AT_FDCWD, target.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (folder < 0) continue;
        struct stat status;
        DIR* names =
            Sys().fstat(folder, &status) == 0 && SameId(IdOf(status), target.id) ? Sys().fdopendir(folder) : nullptr;
        if (names == nullptr) {
            Sys().close(folder);
            continue;
        }
        std::vector<Found> found;
        while (const dirent* entry = Sys().readdir(names)) {
            OsPrivateName parsed;
            const int32_t kind = OsPrivateNameParse(recovering->way->prefix, entry->d_name, &parsed);
            if (kind == kOsPrivateTemporary && parsed.process == process) found.push_back({entry->d_name, parsed});
        }
        for (const Found& each : found) {
            const OsFileResult removed =
                Change(recovering) ? Checked(Sys().unlinkat(dirfd(names), each.text.c_str(), 0)) : Done();
            if (IsDone(removed)) {
                Report(recovering, each, {kOsRecoveryRemoved, 0, nullptr, nullptr, nullptr, 0, {}});
            } else {
                ReportFailure(recovering, each, nullptr, removed);
            }
        }
        Sys().closedir(names);
    }
}

}  // namespace

int32_t OsFolderRecover(OsFolder* folder, const OsRecovery* recovery) {
    std::vector<Found> found;
    if (!FindPrivateNames(folder, recovery, &found)) return 0;
    Recovering recovering{folder->descriptor, recovery, {}, {}};
    for (const Found& each : found) {
        const int32_t kind = each.parsed.kind;
        if (kind == kOsPrivateDelete || kind == kOsPrivateMove || kind == kOsPrivateCompress) {
            RecoverFile(&recovering, each);
        }
    }
    for (const Found& each : found) {
        if (each.parsed.kind == kOsPrivateTemporary) Remove(&recovering, each, nullptr);
    }
    // A record goes once every name of its run has been put right, in its
    // target folders too.
    for (const Found& each : found) {
        if (each.parsed.kind != kOsPrivateRunRecord) continue;
        RemoveTargetTemporaries(&recovering, each.parsed.process);
        const bool trusted = RunOf(&recovering, each.parsed.process).distrust.empty();
        if (Change(&recovering) && trusted && !recovering.unfinished[each.parsed.process]) {
            Sys().unlinkat(folder->descriptor, each.text.c_str(), 0);
        }
    }
    return 1;
}
