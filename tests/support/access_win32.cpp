#include "access_win32.h"

// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace {

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "";
    std::string result = text;
    LocalFree(text);
    return result;
}

}  // namespace

// The user the test runs as.
std::string UserSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// The accounts that the access list of path grants anything to, each with
// the rights it grants.
std::vector<std::pair<std::string, DWORD>> Grantees(const std::string& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::pair<std::string, DWORD>> grantees;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return {{"(cannot be read)", 0}};
    }
    for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(list, index, &entry) && static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            grantees.emplace_back(SidText(&allowed->SidStart), allowed->Mask);
        }
    }
    LocalFree(descriptor);
    return grantees;
}

// The rights the access list of path grants the account.
DWORD RightsOf(const std::string& path, const std::string& sid) {
    DWORD rights = 0;
    for (const auto& [grantee, granted] : Grantees(path)) rights |= grantee == sid ? granted : 0;
    return rights;
}

// Gives path an access list of its own: everything to the user, rights to Everyone.
bool GrantEveryone(const std::string& path, DWORD rights) {
    PSID user = nullptr;
    PSID everyone = nullptr;
    ConvertStringSidToSidA(UserSid().c_str(), &user);
    ConvertStringSidToSidA(kEveryone, &everyone);
    EXPLICIT_ACCESS_A entries[2] = {};
    const PSID sids[2] = {user, everyone};
    const DWORD granted[2] = {GENERIC_ALL, rights};
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = granted[i];
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.ptstrName = static_cast<char*>(sids[i]);
    }
    PACL list = nullptr;
    bool set = SetEntriesInAclA(2, entries, nullptr, &list) == ERROR_SUCCESS &&
               SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     list, nullptr) == ERROR_SUCCESS;
    LocalFree(list);
    LocalFree(user);
    LocalFree(everyone);
    return set;
}
