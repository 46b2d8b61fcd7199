#!/usr/bin/env bash
# Runs the console blocks of README.md as one shell session and compares
# what they print with what the README shows, so that no shown output can
# go stale:
#   bash readme_console.sh README.md path/to/rotaline
# Each line of a ```console block that begins with "$ " is a command; the
# lines up to the next command or the block's end are what it prints
# (standard output and standard error together). The blocks run in order in
# one bash, at a terminal as a reader pastes them (script(1) gives it one), in
# a fresh temporary folder, with a copy of the tool first on PATH in its own
# folder, named by $bin as the README's tour names it (a log of the tool's
# lands there, beside the program). The zone is one three and a half hours
# behind UTC, so a time that the blocks do not set for themselves shows. The
# wall-clock stamps of a log and the date in a dated log's name are masked in
# both.
set -euo pipefail

readme=$1
tool=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
cp "$tool" "$work/bin/rotaline"

# The session: each command echoed as the README shows it, then run with
# $? still the status of the command before it (for "echo $?").
script=$work/session.sh
expected=$work/expected.txt
: >"$expected"
awk -v script="$script" -v expected="$expected" '
    BEGIN { print "status=0" > script }
    /^```console[[:space:]]*$/ { inside = 1; next }
    inside && /^```/ { inside = 0; next }
    !inside { next }
    { print > expected }
    /^\$ / {
        command = substr($0, 3)
        quoted = command
        gsub(/\047/, "\047\\\047\047", quoted)
        print "printf \"%s\\n\" \047$ " quoted "\047" > script
        print "(exit $status)" > script
        print command > script
        print "status=$?" > script
    }
' "$readme"
grep -q '^printf' "$script" || { echo "no console block with a command in $readme" >&2; exit 1; }

actual=$work/actual.txt
command -v script >/dev/null || { echo "script (the Debian package bsdutils) is missing" >&2; exit 1; }
# The terminal ends its lines with CR LF; the colours some commands give a
# terminal (jq's) are no part of the text a reader sees.
(cd "$work/run" && env TZ=XST+3:30 bin="$work/bin" PATH="$work/bin:$PATH" \
    script -qefc "bash $(printf '%q' "$script")" /dev/null </dev/null) 2>&1 | tr -d '\r' |
    sed -E 's/\x1b\[[0-9;]*m//g' >"$actual"

mask() {
    sed -E -e 's#[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} #MM/DD/YYYY hh:mm:ss #g' \
        -e 's#debug-[0-9]{6}\.log#debug-MMDDYY.log#g' "$1"
}
if ! diff -u <(mask "$expected") <(mask "$actual"); then
    echo "README.md's console blocks (-) and what the commands print now (+) differ" >&2
    exit 1
fi
echo "every console block of $readme prints what it shows"
