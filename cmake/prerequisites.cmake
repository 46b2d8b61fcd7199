# Configure-time checks of what this build needs, so that a missing
# prerequisite stops the configure with its name, its Debian package and the
# tools/prerequisites group that installs it, and never ends in CMake's bare
# "Could NOT find" or a compiler it cannot find. Included before project():
# the generator and the compiler are checked at once, the rest where it is
# used (rotaline_missing and rotaline_lacking).
#
# What the packages need is checked when cpack starts (cmake/cpack-checks.cmake):
# the package preset configures as the release preset does.

# The group of tools/prerequisites that this configuration's preset needs.
if(ROTALINE_FUZZ)
  set(ROTALINE_GROUP fuzz)
elseif(CMAKE_TOOLCHAIN_FILE MATCHES "mingw")
  set(ROTALINE_GROUP windows)
elseif(ROTALINE_BENCH)
  set(ROTALINE_GROUP bench)
elseif(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "^valgrind")
  set(ROTALINE_GROUP valgrind)
elseif(NOT DEFINED ROTALINE_TESTS OR ROTALINE_TESTS)
  set(ROTALINE_GROUP test)
else()
  set(ROTALINE_GROUP build)
endif()

# rotaline_missing(WHAT PACKAGE): stops the configure for want of WHAT.
function(rotaline_missing what package)
  message(FATAL_ERROR "${what} is missing (the Debian package ${package}): "
                      "bash tools/prerequisites ${ROTALINE_GROUP} installs it and whatever else this build lacks")
endfunction()

# rotaline_lacking(WHAT PACKAGE CONSEQUENCE): a warning for what the build
# goes on without.
function(rotaline_lacking what package consequence)
  message(WARNING "${what} is missing (the Debian package ${package}), so ${consequence}: "
                  "bash tools/prerequisites ${ROTALINE_GROUP} installs it")
endfunction()

# rotaline_require_program(PACKAGE NAME...): a stop naming PACKAGE unless a
# program of one of the names is on the PATH (or NAME is its full path).
function(rotaline_require_program package)
  find_program(program NAMES ${ARGN} NO_CACHE)
  if(NOT program)
    list(GET ARGN 0 first)
    rotaline_missing(${first} ${package})
  endif()
endfunction()

# rotaline_require_package(PACKAGE WHAT): where dpkg keeps the record, a stop
# when the package is not installed (wine32:i386 has no program of its own).
function(rotaline_require_package package what)
  find_program(dpkg_query dpkg-query NO_CACHE)
  if(NOT dpkg_query)
    return()
  endif()
  execute_process(COMMAND ${dpkg_query} -W -f=\${Status} ${package} OUTPUT_VARIABLE status ERROR_QUIET)
  if(NOT status MATCHES "install ok installed")
    rotaline_missing("${what}" ${package})
  endif()
endfunction()

# The generator's build program and the compiler, which project() would
# otherwise fail to find with a message of its own (and, for a compiler that
# a toolchain file names, go on to fail in ways that hide it).
if(CMAKE_GENERATOR STREQUAL "Ninja" AND NOT CMAKE_MAKE_PROGRAM)
  rotaline_require_program(ninja-build ninja ninja-build)
endif()
if(ROTALINE_GROUP STREQUAL "windows")
  rotaline_require_program(g++-mingw-w64-i686 i686-w64-mingw32-g++-posix)  # what cmake/mingw-i686.cmake names
elseif(NOT CMAKE_TOOLCHAIN_FILE AND NOT DEFINED ENV{CXX})
  if(ROTALINE_FUZZ)
    set(compiler_package clang-19)
  else()
    set(compiler_package g++)
  endif()
  if(CMAKE_CXX_COMPILER)
    rotaline_require_program(${compiler_package} ${CMAKE_CXX_COMPILER})
  else()
    rotaline_require_program(${compiler_package} c++ g++)
  endif()
endif()
