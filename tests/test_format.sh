#!/usr/bin/env bash
# tools/format --check passes only when it has checked something: without
# its formatter, with no source to check, or with a formatter that fails, it
# fails and says why. A stand-in clang-format-19 on the PATH plays the
# formatter, so the test needs none installed.
#
#   bash tests/test_format.sh SOURCE-FOLDER
set -euo pipefail

source_folder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree of its own: tools/format and a git repository that holds SOURCES.
tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/tools"
    cp "$source_folder/tools/format" "$work/tree/tools/"
    git -C "$work/tree" init -q
    for source in "$@"; do
        echo 'int main() {}' >"$work/tree/$source"
        git -C "$work/tree" add "$source"
    done
}

# stand_in BODY: a clang-format-19 that runs BODY (its last argument is the file).
stand_in() {
    mkdir -p "$work/bin"
    printf '#!/bin/sh\n%s\n' "$1" >"$work/bin/clang-format-19"
    chmod +x "$work/bin/clang-format-19"
}

# expect_check STATUS SAID: tools/format --check in the tree ends with
# STATUS and says SAID.
expect_check() {
    local status=0 said
    said=$(PATH="$work/bin:$PATH" bash "$work/tree/tools/format" --check 2>&1) || status=$?
    if [ "$status" != "$1" ] || [ "$said" != "$2" ]; then
        printf 'FAILED: expected status %s and\n%s\nfound status %s and\n%s\n' "$1" "$2" "$status" "$said" >&2
        exit 1
    fi
}

as_is='for file; do :; done; cat "$file"'
tree a.cpp
stand_in "$as_is"
expect_check 0 "every one of the 1 sources is in the house format"
tree
expect_check 2 "tools/format: no C or C++ source found: nothing to format or check"
tree a.cpp
stand_in 'exit 1'
expect_check 2 "tools/format: clang-format-19 could not format a.cpp"
stand_in 'echo other'
expect_check 1 "tools/format: a.cpp is not in the house format (bash tools/format applies it)"
# No formatter at all: a PATH of only what the script needs besides it.
rm -rf "$work/bin"
mkdir "$work/bare"
for program in bash dirname git; do ln -s "$(command -v "$program")" "$work/bare/$program"; done
status=0
said=$(PATH="$work/bare" "$work/bare/bash" "$work/tree/tools/format" --check 2>&1) || status=$?
[ "$status" = 2 ] && [ "$said" = "tools/format: clang-format-19 is missing: bash tools/prerequisites format installs it" ] || {
    printf 'FAILED: without a formatter, status %s and\n%s\n' "$status" "$said" >&2
    exit 1
}
echo "passed: every check that checks nothing fails"
