#!/usr/bin/env bash
# The configure's hints: a missing prerequisite stops it with the name of
# what is missing, its Debian package and the tools/prerequisites group that
# installs it. Three prerequisites are hidden from a configure of this source
# tree in a temporary build folder: Ninja (a PATH that holds only cmake),
# GoogleTest (CMAKE_DISABLE_FIND_PACKAGE_GTest) and zlib
# (CMAKE_DISABLE_FIND_PACKAGE_ZLIB).
#
#   bash tests/test_prerequisites.sh SOURCE-FOLDER
set -euo pipefail

source_folder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# expect_hint WHAT HINT COMMAND...: the configure fails and says HINT.
expect_hint() {
    local what=$1 hint=$2
    shift 2
    local output
    if output=$("$@" 2>&1); then
        echo "FAILED: the configure without $what succeeded" >&2
        exit 1
    fi
    # CMake wraps its messages: compared with the blanks made one.
    if [[ "$(tr -s ' \n' '  ' <<<"$output")" != *"$hint"* ]]; then
        printf 'FAILED: the configure without %s did not say\n%s\nbut:\n%s\n' "$what" "$hint" "$output" >&2
        exit 1
    fi
}

mkdir "$work/bin"
ln -s "$(command -v cmake)" "$work/bin/cmake"
expect_hint Ninja "ninja is missing (the Debian package ninja-build): bash tools/prerequisites build installs it" \
    env PATH="$work/bin" cmake -S "$source_folder" -B "$work/no-ninja" -G Ninja -DROTALINE_TESTS=OFF
expect_hint GoogleTest "GoogleTest is missing (the Debian package libgtest-dev): bash tools/prerequisites test installs it" \
    cmake -S "$source_folder" -B "$work/no-gtest" -G Ninja -DROTALINE_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
expect_hint zlib "zlib is missing (the Debian package zlib1g-dev): bash tools/prerequisites build installs it" \
    cmake -S "$source_folder" -B "$work/no-zlib" -G Ninja -DROTALINE_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON
echo "passed: the three hints"
