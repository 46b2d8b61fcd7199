#!/usr/bin/env bash
# Tool-level tests of an install to a prefix of the test's own: what it puts
# there, what its program writes when it runs from there, and its uninstall.
# Each case installs from the build folder to a fresh temporary prefix.
#
#   bash tests/test_install.sh CASE SOURCE-FOLDER BUILD-FOLDER
#
#   uninstall       tools/uninstall leaves no file of the install, nor any
#                   of Rotaline's own folders, and refuses a manifest that
#                   lists another file
#   user-log        the installed program run by a user with -debug logs in
#                   the user's state folder, and writes nothing under the prefix
#   root-log        run by root inside a mount namespace of its own, with a
#                   temporary folder on /var/log, it logs in /var/log/rotaline
#   manifest-owner  a root install from a folder that another user owns leaves
#                   that user the owner of the manifest
#
# A case that cannot run here (root-log and manifest-owner need root) says
# why and that it skipped, as GoogleTest does, which ctest counts as a skip;
# with ROTALINE_PERMISSION_TESTS=required (CI, as root) it fails instead.
set -euo pipefail

case_name=$1
source_folder=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
nobody=65534

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unprivileged user's runs reach into it
prefix=$work/prefix

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# skip REASON: in GoogleTest's words, which ctest and skip-reasons.sh read.
skip() {
    if [ "${ROTALINE_PERMISSION_TESTS:-}" = required ]; then fail "this test may not skip here: $*"; fi
    printf '%s:%s: Skipped\n%s\n\n[  SKIPPED ] Install.%s\n' "${BASH_SOURCE[0]##*/}" "${BASH_LINENO[0]}" "$*" "$case_name"
    exit 0
}

# expect WHAT EXPECTED ACTUAL
expect() {
    [ "$2" = "$3" ] || fail "$1: expected
$2
found
$3"
}

files_below() { (cd "$1" && find . -mindepth 1 -not -type d | sed 's|^\./||' | LC_ALL=C sort); }
everything_below() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }

install_to_prefix() {
    cmake --install "$build" --prefix "$prefix" >/dev/null
    [ -x "$prefix/bin/rotaline" ] || fail "the install put no program in $prefix/bin"
    [ -f "$prefix/share/rotaline/installed" ] || fail "the install wrote no marker in $prefix/share/rotaline"
}

# A source folder with two files a day apart, and the console lines that a
# dry run with -debug prints: the same wherever the log goes.
make_source() {
    mkdir -p "$work/source"
    touch -d '2026-12-20 23:59' "$work/source/a.log"
    touch -d '2026-12-21 23:59' "$work/source/b.log"
    chmod -R a+rX "$work/source"
    chmod a+w "$work/source"  # which the dry run of a delete finds it may change, as a real run would
}
scan_lines='TARGET -> []
SKIP   -> 12/21/2026 23:59 [b.log]
DELETE -> 12/20/2026 23:59 [a.log]
DONE   -> 1 moved'

# check_run OUTPUT LOG: the run printed its lines, and its log holds them.
check_run() {
    local output=$1 log=$2
    grep -qxF 'Unknown command [-debug]' <<<"$output" || fail "the run printed no switch line: $output"
    [[ $output == *"$scan_lines"* ]] || fail "the run printed other lines: $output"
    [ -f "$log" ] || fail "no log at $log; the run printed: $output"
    [ "$(cat "$log")" = "$output" ] || fail "$log holds other lines than the console: $(cat "$log")"
}

run_installed() { "$@" "$prefix/bin/rotaline" /Source "$work/source" /Delete /Test -debug 2>&1; }

case $case_name in
uninstall)
    install_to_prefix
    expected="bin/rotaline
share/doc/rotaline/changelog.gz
share/doc/rotaline/copyright"
    installed=$(files_below "$prefix")
    for file in $expected share/man/man1/rotaline.1.gz share/rotaline/installed; do
        grep -qxF "$file" <<<"$installed" || fail "the install left out $file: $installed"
    done
    # A manifest that lists a file not Rotaline's removes nothing at all.
    mkdir -p "$work/other-build" "$work/etc"
    touch "$work/etc/passwd"
    printf '%s\n' "$prefix/bin/rotaline" "$work/etc/passwd" >"$work/other-build/install_manifest.txt"
    if refusal=$(bash "$source_folder/tools/uninstall" "$work/other-build" 2>&1); then
        fail "tools/uninstall removed what a manifest with $work/etc/passwd lists"
    fi
    expect "the refusal" "tools/uninstall: $work/other-build/install_manifest.txt lists $work/etc/passwd, which is not a file of Rotaline's; nothing was removed" "$refusal"
    [ -f "$prefix/bin/rotaline" ] && [ -f "$work/etc/passwd" ] || fail "a refused uninstall removed a file"
    bash "$source_folder/tools/uninstall" "$build" >/dev/null
    expect "files left under the prefix" "" "$(files_below "$prefix")"
    expect "folders left under the prefix" "bin
share
share/doc
share/man
share/man/man1" "$(everything_below "$prefix")"
    ;;
user-log)
    make_source
    install_to_prefix
    before=$(everything_below "$prefix")
    state=$work/state
    home=$work/home
    mkdir -p "$state" "$home"
    as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown "$nobody:$nobody" "$state" "$home"
        as_user=(setpriv --reuid=$nobody --regid=$nobody --clear-groups)
    fi
    output=$(run_installed "${as_user[@]}" env HOME="$home" XDG_STATE_HOME="$state")
    check_run "$output" "$state/rotaline/debug.log"
    expect "the state folder's mode" 700 "$(stat -c %a "$state/rotaline")"
    # A relative XDG_STATE_HOME counts as none: HOME's .local/state instead.
    output=$(run_installed "${as_user[@]}" env HOME="$home" XDG_STATE_HOME=state)
    check_run "$output" "$home/.local/state/rotaline/debug.log"
    expect "what is under the prefix after the runs" "$before" "$(everything_below "$prefix")"
    ;;
root-log)
    [ "$(id -u)" -eq 0 ] || skip "a run as root needs root"
    command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
    # unshare makes every mount of its namespace private, so that the one on
    # /var/log is seen nowhere else; in a chroot, whose / is no mount, it cannot.
    unshare -m true 2>/dev/null || skip "this system allows no mount namespace of its own (in a chroot, say)"
    make_source
    install_to_prefix
    before=$(everything_below "$prefix")
    logs=$work/var-log
    mkdir "$logs"
    output=$(unshare -m sh -c 'mount --bind "$1" /var/log && shift && exec "$@"' sh "$logs" \
        "$prefix/bin/rotaline" /Source "$work/source" /Delete /Test -debug 2>&1)
    check_run "$output" "$logs/rotaline/debug.log"
    expect "the mode of /var/log/rotaline" 750 "$(stat -c %a "$logs/rotaline")"
    expect "what is under the prefix after the run" "$before" "$(everything_below "$prefix")"
    ;;
manifest-owner)
    [ "$(id -u)" -eq 0 ] || skip "an install as root needs root"
    # A small project that installs one file with the same last step, in a
    # build folder of the unprivileged user's.
    project=$work/project
    mkdir -p "$project"
    cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(manifest_owner NONE)
install(FILES CMakeLists.txt DESTINATION share)
install(CODE "set(ROTALINE_MANIFEST_FOLDER \"\${CMAKE_BINARY_DIR}\")")
install(SCRIPT "$source_folder/cmake/hand-back-manifest.cmake")
CMAKE
    chown -R "$nobody:$nobody" "$project"
    setpriv --reuid=$nobody --regid=$nobody --clear-groups env HOME="$project" \
        cmake -S "$project" -B "$project/build" -G Ninja >/dev/null
    cmake --install "$project/build" --prefix "$prefix" >/dev/null
    manifest=$project/build/install_manifest.txt
    expect "the manifest's owner" "$nobody:$nobody" "$(stat -c %u:%g "$manifest")"
    expect "the manifest" "$prefix/share/CMakeLists.txt" "$(cat "$manifest")"
    expect "files not the build folder owner's" "" "$(find "$project/build" -not -user $nobody)"
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "passed: $case_name"
