// Facts about the platform a test program runs on, for the few tests whose
// meaning differs between platforms.
#pragma once

// True where a fatal notice goes to standard error (POSIX); false where it is
// a message box (Windows).
bool NoticeGoesToStandardError();

// True in the 32-bit Windows build.
bool BuiltForWindows();
