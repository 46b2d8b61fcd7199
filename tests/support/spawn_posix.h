// Starting a child process with its standard output and error collected
// (POSIX side of the test support, internal to it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child.h"

// Starts argv[0] with the descriptors out and err as its standard output and
// error; returns the child's id, or -1 when it could not be started.
using ChildStart = pid_t (*)(char* const* argv, int out, int err);

// Runs the program of arguments through start, waits for it and collects what
// it wrote.
ChildResult RunCollected(const std::vector<std::string>& arguments, ChildStart start);
