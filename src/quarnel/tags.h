// The type tags of the library's tagged objects (internal). Each tag is its
// module's name, defined in the module's own source file; an object carries
// the tag's address, and tags are compared by address, never by text.
#pragma once

extern const char kFileTag[];  // file.cpp: FolderEnum
extern const char kPoolTag[];  // pool.cpp: MemPool
