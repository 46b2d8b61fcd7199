// The log-file half of the channel's sink.
#include "diag.h"

// Log files are not written yet: the sink's console half is the only output.
void DiagLogWrite(const char*, int32_t) {}

void DiagLogClose() {}
