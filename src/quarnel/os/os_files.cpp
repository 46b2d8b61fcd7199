// What the file actions share on every platform (see os.h).
#include <cstring>

#include "os.h"

const char* OsFileFailureText(int32_t detail) { return std::strerror(detail); }
