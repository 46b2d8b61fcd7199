// The folder enumerator's layout and its attribute flags, for the module
// itself and its tests.
#pragma once

#include <cstdint>

#include "file.h"
#include "os/os.h"

// The enumerator's own attribute flags of the current entry.
inline constexpr uint32_t kDirFolder = 0x01;
inline constexpr uint32_t kDirSystem = 0x02;
inline constexpr uint32_t kDirReadOnly = 0x04;
inline constexpr uint32_t kDirHidden = 0x08;
inline constexpr uint32_t kDirArchive = 0x10;

struct FolderEnum {
    const char* tag;          // the file module's name, compared by address
    OsFind* find;             // the open listing, or null
    OsFindData entry;         // the current entry as the system gave it
    uint32_t attributeFlags;  // kDir* flags of the current entry
    int32_t listingError;     // why the last DirFirst failed (DirListingError)
};

// The kDir* flags of the system's attribute bits (kOsAttribute*); every
// other bit is ignored.
uint32_t DirFlagsOf(uint32_t attributes);
