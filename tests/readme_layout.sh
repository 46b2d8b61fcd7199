#!/usr/bin/env bash
# Checks that the README's Layout section names every file of src/, tests/
# and tools/, so that a newcomer finds each one there:
#   bash readme_layout.sh SOURCE-FOLDER
# A file is named by its name in backquotes (`scan.cpp`), or by a group
# such as `diag.{h,cpp}`; a path in backquotes names its last component.
# The files are the ones git tracks, or every file where there is no git.
set -euo pipefail
cd "$1"

section=$(awk '/^#+ Layout$/ { inside = 1; next } /^#+ / { inside = 0 } inside' README.md)
[ -n "$section" ] || { echo "README.md has no Layout section" >&2; exit 1; }

# Every name the section gives: each backquoted text, one {a,b,...} group
# expanded, each item's last path component.
named=$(grep -o '`[^`]*`' <<<"$section" | tr -d '`' | awk '
    {
        from = index($0, "{"); to = index($0, "}")
        if (from == 0 || to < from) { print; next }
        count = split(substr($0, from + 1, to - from - 1), items, ",")
        for (i = 1; i <= count; ++i) print substr($0, 1, from - 1) items[i] substr($0, to + 1)
    }' | sed -e 's#/*$##' -e 's#.*/##' | sort -u)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files src tests tools)
else
    files=$(find src tests tools -type f | sort)
fi

missing=0
while IFS= read -r file; do
    [ -n "$file" ] || continue
    if ! grep -qxF "${file##*/}" <<<"$named"; then
        echo "README.md's Layout section does not name $file" >&2
        missing=1
    fi
done <<<"$files"
[ $missing -eq 0 ] || exit 1
echo "README.md's Layout section names every file of src/, tests/ and tools/"
