// The POSIX data files of the platform seam (see os.h): files of the tool's
// own, written whole or not at all, and read only when no one but their
// owner could have written them. Every call goes through the table of
// os_posix_calls.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "os.h"
#include "os_files_posix.h"
#include "os_posix_calls.h"

struct OsDataFile {
    int descriptor;
    off_t offset;  // of the next read or write
};

namespace {

const OsPosixCalls& Sys() { return OsPosixCallsInUse(); }

OsDataFile* DataFileOf(int descriptor) { return new OsDataFile{descriptor, 0}; }

// A descriptor closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor_; }
    void Reset(int descriptor) {
        if (descriptor_ >= 0) Sys().close(descriptor_);
        descriptor_ = descriptor;
    }
    int Release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

  private:
    int descriptor_;
};

// Opened without waiting (a fifo would wait for a writer) and kept only once
// its status says it is a regular file.
OsDataFile* OpenRegular(int folder, const char* name, int flags, OsFileResult* result) {
    Descriptor file(Sys().openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0));
    struct stat status;
    if (file.Get() < 0 || Sys().fstat(file.Get(), &status) != 0) {
        *result = {kOsFileFailed, errno};
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *result = {kOsFileNotRegular, 0};
        return nullptr;
    }
    *result = {kOsFileDone, 0};
    return DataFileOf(file.Release());
}

// The folder part of a path with its separator; "." for a bare name.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash + 1);
}

int SyncFolder(const std::string& folder) {
    const Descriptor opened(Sys().openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (opened.Get() < 0) return errno;
    return Sys().fsync(opened.Get()) == 0 ? 0 : errno;
}

}  // namespace

OsDataFile* OsDataOpen(const char* path, OsFileResult* result) { return OpenRegular(AT_FDCWD, path, 0, result); }

// The mode asked for is cut by the umask; a private one is set whole
// afterwards.
OsDataFile* OsDataCreate(const char* path, OsDataAccess access, int32_t* error) {
    const mode_t mode = access == kOsDataPrivate ? 0600 : 0666;
    Descriptor file(Sys().openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.Get() < 0) {
        *error = errno;
        return nullptr;
    }
    if (access == kOsDataPrivate && Sys().fchmod(file.Get(), 0600) != 0) {
        *error = errno;
        Sys().unlinkat(AT_FDCWD, path, 0);
        return nullptr;
    }
    return DataFileOf(file.Release());
}

int32_t OsDataRead(OsDataFile* file, char* buffer, int32_t capacity, int32_t* error) {
    for (;;) {
        const ssize_t got = Sys().pread(file->descriptor, buffer, static_cast<std::size_t>(capacity), file->offset);
        if (got >= 0) {
            file->offset += got;
            return static_cast<int32_t>(got);
        }
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
}

int32_t OsDataWrite(OsDataFile* file, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = Sys().pwrite(file->descriptor, bytes, count, file->offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;  // nothing taken: no room left
        file->offset += written;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int32_t OsDataId(OsDataFile* file, OsFileId* id) {
    struct stat status;
    if (Sys().fstat(file->descriptor, &status) != 0) return 0;
    *id = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return 1;
}

int32_t OsDataSync(OsDataFile* file) { return Sys().fsync(file->descriptor) == 0 ? 0 : errno; }

void OsDataClose(OsDataFile* file) {
    if (file == nullptr) return;
    Sys().close(file->descriptor);
    delete file;
}

int32_t OsDataReplace(const char* temporaryPath, const char* finalPath, int32_t* named) {
    *named = 0;
    if (Sys().renameat(AT_FDCWD, temporaryPath, AT_FDCWD, finalPath) != 0) return errno;
    *named = 1;
    return SyncFolder(FolderOf(finalPath));
}

int32_t OsDataRemove(const char* path) { return Sys().unlinkat(AT_FDCWD, path, 0) == 0 ? 0 : errno; }

// --- Trust ----------------------------------------------------------------------

namespace {

constexpr int kMostLinks = 40;  // as the system resolves a path: ELOOP beyond

void Say(char (&text)[kOsTrustTextCapacity], const std::string& said) {
    std::snprintf(text, sizeof text, "%s", said.c_str());
}

std::string UserText(uid_t user) { return user == 0 ? "root" : "user " + std::to_string(user); }

bool TrustedOwner(uid_t owner, uid_t self) { return owner == self || owner == 0; }

// The ACL of an entry, read through its descriptor. A folder is held by an
// O_PATH descriptor, which reads none: its ACL is read through the folder
// opened for reading, or, where it may not be read, through its name in
// /proc. False with errno when it cannot be read; an empty value where the
// entry has none.
bool AclOf(int descriptor, std::string* acl) {
    static const char kAclName[] = "system.posix_acl_access";
    char buffer[4096];
    ssize_t size = Sys().fgetxattr(descriptor, kAclName, buffer, sizeof buffer);
    if (size < 0 && errno == EBADF) {
        const Descriptor readable(Sys().openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (readable.Get() >= 0) {
            size = Sys().fgetxattr(readable.Get(), kAclName, buffer, sizeof buffer);
        } else {
            const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
            size = Sys().getxattr(path.c_str(), kAclName, buffer, sizeof buffer);
        }
    }
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) size = 0;
    if (size < 0) return false;
    acl->assign(buffer, static_cast<std::size_t>(size));
    return true;
}

uint32_t LittleEndian(const std::string& bytes, std::size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The first entry of an ACL, past its owner's, that grants write: whatever
// its mask allows now, since the owner can widen the mask again with chmod.
std::string AclWriter(const std::string& acl, const struct stat& status) {
    constexpr uint32_t kVersion = 2, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kWrite = 02;
    if (acl.size() < 4 || LittleEndian(acl, 0, 4) != kVersion) return "";
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const uint32_t tag = LittleEndian(acl, at, 2);
        const uint32_t id = LittleEndian(acl, at + 4, 4);
        if ((LittleEndian(acl, at + 2, 2) & kWrite) == 0) continue;
        if (tag == kUser && id != status.st_uid) return UserText(id);
        if (tag == kGroupObject) return "group " + std::to_string(status.st_gid);
        if (tag == kGroup) return "group " + std::to_string(id);
    }
    return "";
}

// Who but the owner may write the entry: its mode's other and group bits and
// its ACL. Empty when no one may; false with errno when the ACL cannot be read.
bool OtherWriter(int descriptor, const struct stat& status, std::string* writer) {
    std::string acl;
    if (!AclOf(descriptor, &acl)) return false;
    *writer = "";
    if ((status.st_mode & S_IWOTH) != 0) {
        *writer = "every user";
    } else if (std::string named = AclWriter(acl, status); !named.empty()) {
        *writer = named;
    } else if ((status.st_mode & S_IWGRP) != 0) {
        *writer = "group " + std::to_string(status.st_gid);
    }
    return true;
}

}  // namespace

std::string PosixDistrust(int descriptor) {
    struct stat status;
    if (Sys().fstat(descriptor, &status) != 0) return "its status cannot be read";
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (!TrustedOwner(status.st_uid, geteuid())) return "it belongs to " + UserText(status.st_uid);
    std::string writer;
    if (!OtherWriter(descriptor, status, &writer)) return "its access list cannot be read";
    return writer.empty() ? "" : writer + " may write to it";
}

namespace {

// A walk down the path from the root, one folder at a time, each judged by
// the descriptor it was opened as.
class TrustWalk {
  public:
    TrustWalk(OsDataTrust* trust) : trust_(trust), self_(geteuid()) {
        Say(trust_->self, UserText(self_));
        Say(trust_->trusted, self_ == 0 ? "root" : UserText(self_) + " or root");
    }

    // The file at path, opened when the walk to it and the file itself are
    // trusted; null otherwise (result or the verdict says why).
    OsDataFile* Open(const char* path, OsFileResult* result) {
        *result = {kOsFileDone, 0};
        if (path[0] != '/') {
            Fail(EINVAL, result);
            return nullptr;
        }
        if (!EnterRoot(result)) return nullptr;
        std::string pending = path + 1;
        for (int links = 0;;) {
            const std::size_t slash = pending.find('/');
            if (slash == std::string::npos) break;  // the last component: the file
            const std::string name = pending.substr(0, slash);
            const std::string rest = pending.substr(slash + 1);
            if (name.empty() || name == ".") {
                pending = rest;
                continue;
            }
            std::string pointsTo;
            if (!Enter(name, &pointsTo, result)) return nullptr;
            if (pointsTo.empty()) {
                pending = rest;
                continue;
            }
            if (++links > kMostLinks) {
                Fail(ELOOP, result);
                return nullptr;
            }
            if (pointsTo[0] == '/' && !EnterRoot(result)) return nullptr;
            pending = (pointsTo[0] == '/' ? pointsTo.substr(1) : pointsTo) + "/" + rest;
        }
        return OpenFile(pending, result);
    }

  private:
    // The path cannot be walked: the system's reason.
    static bool Fail(int error, OsFileResult* result) {
        *result = {kOsFileFailed, error};
        return false;
    }

    // Notes why the file is not trusted, the first reason found; the walk
    // goes on, so that a file that cannot be opened says so first.
    bool Refuse(int32_t verdict, const std::string& who) {
        if (trust_->verdict == kOsTrusted) {
            trust_->verdict = verdict;
            Say(trust_->who, who);
            std::snprintf(trust_->folder, sizeof trust_->folder, "%s", resolved_.c_str());
        }
        return true;
    }

    void Forget() {
        trust_->verdict = kOsTrusted;
        trust_->who[0] = '\0';
        trust_->folder[0] = '\0';
    }

    bool EnterRoot(OsFileResult* result) {
        folder_.Reset(Sys().openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        resolved_ = "/";
        if (folder_.Get() < 0) return Fail(errno, result);
        return Judge(result);
    }

    // Steps into the folder name, or reads what the link of that name points to.
    bool Enter(const std::string& name, std::string* pointsTo, OsFileResult* result) {
        Descriptor next(Sys().openat(folder_.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
        struct stat status;
        if (next.Get() < 0 || Sys().fstat(next.Get(), &status) != 0) return Fail(errno, result);
        if (S_ISLNK(status.st_mode)) return ReadLink(name, pointsTo, result);
        if (!S_ISDIR(status.st_mode)) return Fail(ENOTDIR, result);
        folder_.Reset(next.Release());
        if (name == "..") {
            resolved_.erase(resolved_.size() > 1 ? resolved_.rfind('/', resolved_.size() - 2) + 1 : 1);
        } else {
            resolved_ += name + "/";
        }
        return Judge(result);
    }

    bool ReadLink(const std::string& name, std::string* pointsTo, OsFileResult* result) {
        std::string text(PATH_MAX, '\0');
        const ssize_t length = Sys().readlinkat(folder_.Get(), name.c_str(), text.data(), text.size());
        if (length <= 0) return Fail(length < 0 ? errno : ENOENT, result);
        if (static_cast<std::size_t>(length) >= text.size()) return Fail(ENAMETOOLONG, result);
        text.resize(static_cast<std::size_t>(length));
        *pointsTo = text;
        return true;
    }

    // The folder reached: its owner, and who else may write in it. A sticky
    // folder is judged once the file's owner is known.
    bool Judge(OsFileResult* result) {
        struct stat status;
        if (Sys().fstat(folder_.Get(), &status) != 0) return Fail(errno, result);
        if (!TrustedOwner(status.st_uid, self_)) return Refuse(kOsTrustFolderOwner, UserText(status.st_uid));
        std::string writer;
        if (!OtherWriter(folder_.Get(), status, &writer)) {
            trust_->error = errno;
            return Refuse(kOsTrustUnreadable, "");
        }
        if (writer.empty()) return true;
        if ((status.st_mode & S_ISVTX) == 0) return Refuse(kOsTrustFolderWritable, writer);
        stickyFolder_ = resolved_;  // the nearest to the file, which is named
        stickyWriter_ = writer;
        return true;
    }

    OsDataFile* OpenFile(const std::string& name, OsFileResult* result) {
        OsDataFile* file = OpenRegular(folder_.Get(), name.c_str(), O_NOFOLLOW, result);
        if (file == nullptr && result->detail == ELOOP) {
            *result = {kOsFileDone, 0};
            Refuse(kOsTrustLink, "");
        } else if (file == nullptr) {
            Forget();  // what cannot be opened is said as such
        }
        if (file != nullptr && (!JudgeFile(file->descriptor, result) || trust_->verdict != kOsTrusted)) {
            OsDataClose(file);
            return nullptr;
        }
        return file;
    }

    // False when the file's status cannot be read; otherwise the verdict says.
    bool JudgeFile(int descriptor, OsFileResult* result) {
        struct stat status;
        if (Sys().fstat(descriptor, &status) != 0) return Fail(errno, result);
        if (!TrustedOwner(status.st_uid, self_)) return Refuse(kOsTrustOwner, UserText(status.st_uid));
        std::string writer;
        if (!OtherWriter(descriptor, status, &writer)) return Fail(errno, result);
        if (!writer.empty()) return Refuse(kOsTrustWritable, writer);
        if (!stickyFolder_.empty() && status.st_uid != self_) {
            resolved_ = stickyFolder_;
            return Refuse(kOsTrustFolderSticky, stickyWriter_);
        }
        return true;
    }

    OsDataTrust* trust_;
    uid_t self_;
    Descriptor folder_;
    std::string resolved_;  // the folder reached, with its separator
    std::string stickyFolder_;
    std::string stickyWriter_;
};

}  // namespace

OsDataFile* OsDataOpenTrusted(const char* path, OsFileResult* result, OsDataTrust* trust) {
    *trust = OsDataTrust{};
    return TrustWalk(trust).Open(path, result);
}
