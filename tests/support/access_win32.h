// Windows access lists, as the tests read and change them: who a file's
// access list grants what, and a grant to Everyone.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

inline constexpr char kEveryone[] = "S-1-1-0";

// The user the test runs as, as the text of its SID.
std::string UserSid();

// The accounts that the access list of path grants anything to, each with
// the rights it grants.
std::vector<std::pair<std::string, DWORD>> Grantees(const std::string& path);

// The rights the access list of path grants the account.
DWORD RightsOf(const std::string& path, const std::string& sid);

// Gives path an access list of its own: everything to the user, rights to Everyone.
bool GrantEveryone(const std::string& path, DWORD rights);
