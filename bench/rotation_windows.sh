#!/usr/bin/env bash
# The rotation benchmark of the Windows build, under Wine: each program's dry
# run, move, copy and delete of COUNT files (distinct last-write times, made
# in shuffled order), alternating the programs over ROUNDS rounds (default 3)
# with the folders put back between runs, outside the timed part; and, from
# one more run of each action under strace, how many times each program
# starts the command interpreter per file.
#
#   bench/rotation_windows.sh [COUNT [PROGRAM...]]
#
# COUNT defaults to 200; the PROGRAMs are rotaline.exe builds to set side by
# side (by default the windows-release build's). It prints for each program
# and action the median time of its runs, the median per file and the
# interpreter's runs per file. Wine runs in a prefix of the benchmark's own,
# made on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-200}
[ $# -gt 0 ] && shift
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
    cmake --preset windows-release >/dev/null
    cmake --build --preset windows-release --target rotaline >/dev/null
    programs=("$PWD/build/windows-release/bin/rotaline.exe")
fi
rounds=${ROUNDS:-3}

export WINEPREFIX=$PWD/build/bench-windows/wineprefix
export WINEDEBUG=-all
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
wineserver -p # kept warm for the whole benchmark; this prefix is the benchmark's alone
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineboot -i >/dev/null 2>&1
work=$(mktemp -d "${TMPDIR:-/tmp}/rotaline-bench-windows.XXXXXX")

# The Windows form of a Linux path, on Wine's drive Z:.
windows() { printf 'Z:%s' "${1//\//\\}"; }

# Fills source with COUNT files, one minute apart, made in shuffled order;
# empties target.
make_files() {
    rm -rf "$work/source" "$work/target"
    mkdir -p "$work/source" "$work/target"
    local base i
    base=$(date -d '2024-12-25 00:00' +%s)
    for i in $(seq 1 "$count" | shuf); do
        printf 'file %d\n' "$i" >"$work/source/f$i.log"
        touch -d "@$((base + 60 * i))" "$work/source/f$i.log"
    done
}

options() {
    case $1 in
        test) echo "/Test" ;;
        move) echo "/MoveOld" ;;
        copy) echo "/JustCopy" ;;
        delete) echo "/Delete" ;;
    esac
}

# run PROGRAM ACTION: one timed run on a fresh folder; its seconds.
run() {
    make_files
    local start end
    start=$EPOCHREALTIME
    wine "$1" /Source "$(windows "$work/source")" /Target "$(windows "$work/target")" /Count 0 \
        "$(options "$2")" >/dev/null
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}

# runs_per_file PROGRAM ACTION: the interpreter's starts per file.
runs_per_file() {
    make_files
    strace -f -qq -e trace=execve -o "$work/strace" wine "$1" /Source "$(windows "$work/source")" \
        /Target "$(windows "$work/target")" /Count 0 "$(options "$2")" >/dev/null
    # Wine starts a program with its loader, whose first attempt (the
    # preloader) may fail; strace -f may split a call over two lines.
    local starts
    starts=$(grep 'execve(' "$work/strace" | grep 'cmd\.exe' | grep -vc 'preloader' || true)
    echo "$starts / $count" | bc -l
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '# %d files, %d rounds, load average %s (%s processors)\n' "$count" "$rounds" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
printf '%-8s %-60s %10s %12s %14s\n' action program median "per file" "commands/file"
for action in test move copy delete; do
    declare -A times=()
    for _ in $(seq 1 "$rounds"); do
        for program in "${programs[@]}"; do
            times[$program]+="$(run "$program" "$action") "
        done
    done
    for program in "${programs[@]}"; do
        seconds=$(tr ' ' '\n' <<<"${times[$program]}" | grep . | median)
        printf '%-8s %-60s %9.3fs %9.2f ms %14.2f\n' "$action" "$program" "$seconds" \
            "$(echo "1000 * $seconds / $count" | bc -l)" "$(runs_per_file "$program" "$action")"
    done
    unset times
done
