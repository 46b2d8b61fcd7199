#!/usr/bin/env bash
# Tool-level tests of an install to a prefix of the test's own: what it puts
# there, what its program writes when it runs from there, and its uninstall.
# Each case installs from the build folder to a fresh temporary prefix.
#
#   bash tests/test_install.sh CASE SOURCE-FOLDER BUILD-FOLDER
#
#   uninstall       two installs to two prefixes: tools/uninstall PREFIX
#                   removes the one there, leaving no file of it, nor any of
#                   Rotaline's own folders, and the other whole; it keeps a
#                   file that a package owns, and refuses a record that
#                   lists another file
#   examples        the installed examples name the installed program
#   units           systemd-analyze verifies the installed units, and rates
#                   rotaline@app.service with the README's drop-in safe: an
#                   exposure of 4.0 or less of systemd's 10 (--threshold
#                   counts in tenths of that scale)
#   user-log        the installed program run by a user with -debug logs in
#                   the user's state folder, and writes nothing under the prefix
#   root-log        run by root inside a mount namespace of its own, with a
#                   temporary folder on /var/log, it logs in /var/log/rotaline
#   manifest-owner  a root install from a folder that another user owns leaves
#                   that user the owner of the manifest
#
# A case that cannot run here (root-log and manifest-owner need root, units
# needs systemd-analyze) says why and that it skipped, as GoogleTest does,
# which ctest counts as a skip; with ROTALINE_PERMISSION_TESTS=required (CI,
# as root) one that needs root fails instead.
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
# skip_without REASON: the same for a program this machine lacks, where no
# privilege would help.
skip() {
    if [ "${ROTALINE_PERMISSION_TESTS:-}" = required ]; then fail "this test may not skip here: $*"; fi
    skip_without "$@"
}
skip_without() {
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

# install_to_prefix [PREFIX]: default $prefix.
install_to_prefix() {
    local to=${1:-$prefix}
    cmake --install "$build" --prefix "$to" >/dev/null
    [ -x "$to/bin/rotaline" ] || fail "the install put no program in $to/bin"
    [ -f "$to/share/rotaline/installed" ] || fail "the install wrote no marker in $to/share/rotaline"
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
    other=$work/other-prefix
    install_to_prefix
    install_to_prefix "$other"
    expected="bin/rotaline
share/doc/rotaline/changelog.gz
share/doc/rotaline/copyright"
    installed=$(files_below "$prefix")
    for file in $expected share/man/man1/rotaline.1.gz share/rotaline/installed share/rotaline/install-manifest; do
        grep -qxF "$file" <<<"$installed" || fail "the install left out $file: $installed"
    done
    expect "what the install records" "$installed" "$(LC_ALL=C sort "$prefix/share/rotaline/install-manifest")"
    other_files=$(files_below "$other")

    # A record that lists a file not Rotaline's removes nothing at all.
    forged=$work/forged
    mkdir -p "$forged/share/rotaline" "$forged/bin" "$forged/etc"
    touch "$forged/bin/rotaline" "$forged/etc/passwd"
    for listed in etc/passwd /etc/passwd share/rotaline/../../etc/passwd; do
        printf '%s\n' bin/rotaline "$listed" >"$forged/share/rotaline/install-manifest"
        if refusal=$(bash "$source_folder/tools/uninstall" "$forged" 2>&1); then
            fail "tools/uninstall removed what a record with $listed lists"
        fi
        expect "the refusal of $listed" "tools/uninstall: $forged/share/rotaline/install-manifest lists $listed, which is not a file of Rotaline's; nothing was removed" "$refusal"
        [ -f "$forged/bin/rotaline" ] && [ -f "$forged/etc/passwd" ] || fail "a refused uninstall removed a file"
    done
    if refusal=$(bash "$source_folder/tools/uninstall" "$work" 2>&1); then fail "tools/uninstall of no install succeeded"; fi
    expect "the refusal of a prefix without an install" \
        "tools/uninstall: no $work/share/rotaline/install-manifest: cmake --install made no install of Rotaline in $work" \
        "$refusal"

    # A file that a package owns stays: dpkg here is a stand-in that owns
    # the install's copyright file.
    owned=$prefix/share/doc/rotaline/copyright
    mkdir -p "$work/dpkg-bin"
    cat >"$work/dpkg-bin/dpkg" <<DPKG
#!/bin/sh
[ "\$1" = -S ] && [ "\$3" = "$owned" ] && echo "rotaline: $owned" && exit 0
exit 1
DPKG
    chmod +x "$work/dpkg-bin/dpkg"
    listed=$(wc -l <"$prefix/share/rotaline/install-manifest")
    said=$(PATH="$work/dpkg-bin:$PATH" bash "$source_folder/tools/uninstall" "$prefix" 2>&1)
    expect "what tools/uninstall said" "tools/uninstall: $owned belongs to the package rotaline; it stays
tools/uninstall: removed $((listed - 1)) of the $listed files of the install in $prefix; 1 that a package owns stay" "$said"
    expect "files left under the prefix" "share/doc/rotaline/copyright" "$(files_below "$prefix")"
    expect "the other prefix's files" "$other_files" "$(files_below "$other")"

    bash "$source_folder/tools/uninstall" "$other" >/dev/null
    expect "files left under the other prefix" "" "$(files_below "$other")"
    expect "folders left under the other prefix" "bin
share
share/doc
share/man
share/man/man1" "$(everything_below "$other")"
    ;;
examples)
    install_to_prefix
    examples=$prefix/share/doc/rotaline/examples
    if grep -l /usr/bin/rotaline "$examples"/*; then fail "an installed example names /usr/bin/rotaline"; fi
    expect "the service's command" "ExecStart=$prefix/bin/rotaline /Source \${SOURCE} \$OPTIONS" \
        "$(grep '^ExecStart=' "$examples/rotaline@.service")"
    # Every cron job, the plan's included, reports a failure: each, run as
    # cron runs it (by /bin/sh) on a source folder that is not there, prints
    # the exit status and the run's lines.
    gone=$work/gone
    mkdir "$work/state"
    jobs=0
    while IFS= read -r job; do
        job=${job//\/var\/log\/app/$gone}
        output=$(/bin/sh -c "${job//\/var\/lib\/rotaline/$work/state}" 2>&1) || fail "the job failed itself: $job"
        expect "what the job prints" "rotaline ended with exit status 2:
Error opening directory '$(sed -n 's|^.*/Source \([^ ]*\) .*|\1|p' <<<"$job")/'" "$(head -n 2 <<<"$output")"
        jobs=$((jobs + 1))
    done < <(sed -n "s|^\(# \)\{0,1\}[0-9]* 0 \* \* \* root \(.*$prefix/bin/rotaline .*\)$|\2|p" "$examples/rotaline.cron")
    expect "the cron jobs that run the installed program" 3 "$jobs"
    ;;
units)
    command -v systemd-analyze >/dev/null || skip_without "systemd-analyze (the Debian package systemd) is not installed"
    # verify makes /run/systemd when it is missing, which a booted systemd
    # has made already and only root may make.
    [ -d /run/systemd ] || [ "$(id -u)" -eq 0 ] ||
        skip_without "systemd-analyze verify needs /run/systemd, which only root may make on a system systemd did not boot"
    install_to_prefix
    # The units as the README's recipe puts them in place, with its drop-in.
    units=$work/root/etc/systemd/system
    mkdir -p "$units/rotaline@app.service.d"
    examples=$prefix/share/doc/rotaline/examples
    cp "$examples/rotaline@.service" "$examples/rotaline@.timer" "$examples/rotaline-failed@.service" "$units/"
    printf '[Service]\nReadWritePaths=/var/log/app /var/log/app/old\n' >"$units/rotaline@app.service.d/folders.conf"
    said=$(cd "$units" && systemd-analyze verify --man=no ./rotaline@.service ./rotaline@.timer ./rotaline-failed@.service 2>&1) ||
        fail "systemd-analyze verify failed: $said"
    expect "what systemd-analyze verify said" "" "$said"
    if ! rating=$(systemd-analyze security --offline=yes --root="$work/root" --threshold=40 rotaline@app.service 2>&1); then
        fail "systemd rates rotaline@app.service above 4.0: $rating"
    fi
    grep 'Overall exposure level' <<<"$rating"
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
