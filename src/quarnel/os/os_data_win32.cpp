// The Windows data files of the platform seam (see os.h): the runtime's
// low-level calls in binary mode, on files created with an access list of
// their own and read only when no one but their owner could have written
// them.
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os.h"
#include "os_win32_internal.h"

struct OsDataFile {
    int descriptor;
};

int32_t OsRuntimeError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EIO;
    }
}

namespace {

// The runtime's descriptor of a handle, which then owns it.
OsDataFile* DataFileOf(HANDLE handle, int flags, int32_t* error) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        *error = EMFILE;
        CloseHandle(handle);
        return nullptr;
    }
    return new OsDataFile{OsDescriptorAboveZero(descriptor)};
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

}  // namespace

OsDataFile* OsDataOpen(const char* path, OsFileResult* result) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *result = {kOsFileNotRegular, 0};
        return nullptr;
    }
    const int file = OsDescriptorAboveZero(_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (file < 0) {
        *result = {kOsFileFailed, errno};
        return nullptr;
    }
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(file))) != FILE_TYPE_DISK) {
        _close(file);
        *result = {kOsFileNotRegular, 0};
        return nullptr;
    }
    *result = {kOsFileDone, 0};
    return new OsDataFile{file};
}

// --- Whose files are trusted ------------------------------------------------------

namespace {

// A security identifier in a buffer of its own.
using Sid = std::vector<unsigned char>;

Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// The user the process runs as.
Sid ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    Sid sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        const PSID own = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const auto* bytes = static_cast<const unsigned char*>(own);
        sid.assign(bytes, bytes + GetLengthSid(own));
    }
    CloseHandle(token);
    return sid;
}

// The user, SYSTEM (a task run as SYSTEM applies the plan it wrote) and
// Administrators: the owners, and the only grantees, of a trusted file.
struct TrustedSids {
    Sid user = ProcessUser();
    Sid system = WellKnown(WinLocalSystemSid);
    Sid administrators = WellKnown(WinBuiltinAdministratorsSid);

    bool Holds(PSID sid) const {
        for (const Sid* trusted : {&user, &system, &administrators}) {
            if (!trusted->empty() && EqualSid(sid, const_cast<unsigned char*>(trusted->data()))) return true;
        }
        return false;
    }
};

// An account as Windows names it, DOMAIN\name; its SID's text where it has no name.
std::string AccountText(PSID sid) {
    if (sid == nullptr) return "no one";
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        return domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an account without a name";
    std::string account = text;
    LocalFree(text);
    return account;
}

// Rights that let their holder change what a file says: write to it, delete
// it (and put another in its place), or change its access list or owner.
constexpr DWORD kFileChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Rights on a folder that let their holder delete any file in it.
constexpr DWORD kFolderDeleteRights = FILE_DELETE_CHILD | GENERIC_ALL;

// The first account other than the trusted ones that the access list grants
// one of rights; empty when there is none. A missing access list grants
// everyone everything. Denials are not weighed: an allowance counts.
std::string OtherGrantee(const ACL* list, DWORD rights, const TrustedSids& trusted) {
    if (list == nullptr) return "Everyone (the file has no access list)";
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(list), index, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        if ((allowed->Mask & rights) != 0 && !trusted.Holds(sid)) return AccountText(sid);
    }
    return "";
}

void Say(char (&text)[kOsTrustTextCapacity], const std::string& said) {
    std::snprintf(text, sizeof text, "%s", said.c_str());
}

// What the open file says of its owner and its access list.
int32_t JudgeFile(HANDLE file, const TrustedSids& trusted, OsDataTrust* trust) {
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &list, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return OsRuntimeError(got);
    std::string grantee;
    if (owner == nullptr || !trusted.Holds(owner)) {
        trust->verdict = kOsTrustOwner;
        Say(trust->who, AccountText(owner));
    } else if (grantee = OtherGrantee(list, kFileChangeRights, trusted); !grantee.empty()) {
        trust->verdict = kOsTrustWritable;
        Say(trust->who, grantee);
    }
    LocalFree(descriptor);
    return 0;
}

// What the folder of path grants: no one else may delete the files in it.
int32_t JudgeFolder(const char* path, const TrustedSids& trusted, OsDataTrust* trust) {
    const char* last = std::strrchr(path, '\\');
    if (last == nullptr) return 0;
    std::snprintf(trust->folder, sizeof trust->folder, "%.*s", static_cast<int>(last - path + 1), path);
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetNamedSecurityInfoA(trust->folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            &list, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
        trust->verdict = kOsTrustUnreadable;
        trust->error = OsRuntimeError(got);
        return 0;
    }
    if (const std::string grantee = OtherGrantee(list, kFolderDeleteRights, trusted); !grantee.empty()) {
        trust->verdict = kOsTrustFolderWritable;
        Say(trust->who, grantee);
    }
    LocalFree(descriptor);
    return 0;
}

}  // namespace

OsDataFile* OsDataOpenTrusted(const char* path, OsFileResult* result, OsDataTrust* trust) {
    *trust = OsDataTrust{};
    *result = {kOsFileDone, 0};
    const TrustedSids trusted;
    Say(trust->self, AccountText(const_cast<unsigned char*>(trusted.user.data())));
    Say(trust->trusted, std::string(trust->self) + ", SYSTEM or Administrators");
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *result = {kOsFileNotRegular, 0};
        return nullptr;
    }
    const HANDLE file = CreateFileA(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *result = {kOsFileFailed, OsRuntimeError(GetLastError())};
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information;
    int32_t error = 0;
    if (!GetFileInformationByHandle(file, &information)) {
        error = OsRuntimeError(GetLastError());
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        trust->verdict = kOsTrustLink;
    } else if (GetFileType(file) != FILE_TYPE_DISK) {
        *result = {kOsFileNotRegular, 0};
    } else {
        error = JudgeFile(file, trusted, trust);
        if (error == 0 && trust->verdict == kOsTrusted) error = JudgeFolder(path, trusted, trust);
    }
    if (error != 0) *result = {kOsFileFailed, error};
    if (error != 0 || trust->verdict != kOsTrusted || result->outcome != kOsFileDone) {
        CloseHandle(file);
        return nullptr;
    }
    return DataFileOf(file, _O_RDONLY, &error);
}

// --- Writing --------------------------------------------------------------------

namespace {

// A protected access list that grants the user, SYSTEM and Administrators
// everything and no one else anything: nothing is inherited from the folder.
class PrivateAccess {
  public:
    PrivateAccess() {
        DWORD size = sizeof(ACL);
        for (const Sid* sid : {&sids_.user, &sids_.system, &sids_.administrators}) {
            size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid->size());
        }
        list_.resize(size);
        auto* list = reinterpret_cast<ACL*>(list_.data());
        made_ = !sids_.user.empty() && InitializeAcl(list, size, ACL_REVISION) != 0;
        for (const Sid* sid : {&sids_.user, &sids_.system, &sids_.administrators}) {
            made_ = made_ && !sid->empty() &&
                    AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, const_cast<unsigned char*>(sid->data()));
        }
        made_ = made_ && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) &&
                SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }

    // Null when the list could not be made.
    SECURITY_ATTRIBUTES* Attributes() { return made_ ? &attributes_ : nullptr; }

  private:
    TrustedSids sids_;
    std::vector<unsigned char> list_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool made_ = false;
};

HANDLE CreateNew(const char* path, SECURITY_ATTRIBUTES* attributes) {
    return CreateFileA(path, GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HANDLE OsCreatePrivateFile(const wchar_t* path, DWORD flags) {
    PrivateAccess privateAccess;
    if (privateAccess.Attributes() == nullptr) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_WRITE, 0, privateAccess.Attributes(), CREATE_NEW, flags, nullptr);
}

std::string OsHandleDistrust(HANDLE file) {
    const TrustedSids trusted;
    OsDataTrust trust{};
    if (JudgeFile(file, trusted, &trust) != 0) return "its owner and access list cannot be read";
    if (trust.verdict == kOsTrustOwner) return std::string("it belongs to ") + trust.who;
    if (trust.verdict == kOsTrustWritable) return std::string(trust.who) + " may write to it";
    return "";
}

// A readable file takes what its folder passes on, as any new file does.
OsDataFile* OsDataCreate(const char* path, OsDataAccess access, int32_t* error) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (access == kOsDataPrivate) {
        PrivateAccess privateAccess;
        if (privateAccess.Attributes() == nullptr) {
            *error = OsRuntimeError(GetLastError());
            return nullptr;
        }
        file = CreateNew(path, privateAccess.Attributes());
    } else {
        file = CreateNew(path, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = OsRuntimeError(GetLastError());
        return nullptr;
    }
    return DataFileOf(file, _O_WRONLY, error);
}

int32_t OsDataRead(OsDataFile* file, char* buffer, int32_t capacity, int32_t* error) {
    const int got = _read(file->descriptor, buffer, static_cast<unsigned int>(capacity));
    if (got < 0) *error = errno;
    return got;
}

int32_t OsDataWrite(OsDataFile* file, const char* bytes, std::size_t count) {
    while (count > 0) {
        const int written = _write(file->descriptor, bytes, static_cast<unsigned int>(count));
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;  // nothing taken: no room left
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int32_t OsDataId(OsDataFile* file, OsFileId* id) { return OsLogFileId(file->descriptor, id); }

int32_t OsDataSync(OsDataFile* file) { return _commit(file->descriptor) == 0 ? 0 : errno; }

void OsDataClose(OsDataFile* file) {
    if (file == nullptr) return;
    _close(file->descriptor);
    delete file;
}

int32_t OsDataReplace(const char* temporaryPath, const char* finalPath, int32_t* named) {
    *named = MoveFileExA(temporaryPath, finalPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
    return *named == 1 ? 0 : OsRuntimeError(GetLastError());
}

int32_t OsDataRemove(const char* path) { return DeleteFileA(path) ? 0 : OsRuntimeError(GetLastError()); }
