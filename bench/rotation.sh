#!/usr/bin/env bash
# The rotation benchmark: rotaline against the floor (floor.c: the same work
# in plain C) and against the idioms a user would pick instead, on folders of
# files with distinct last-write times made in shuffled order.
#
#   bench/rotation.sh [COUNT...]     default: 10000 100000 1000000
#
# Each measurement alternates the programs (A B C A B C ...) over ROUNDS rounds
# (default 5; 3 from a million files; never fewer than 3) and prints for each
# program the median time of its runs, their spread (slowest less fastest, as a
# share of the median), the median time per file, the median time spent in its
# own code (user), and its ratio to the floor: the median of the ratios within
# one round, each of which is listed too. On a machine shared with other work
# the spread and the ratios per run show how far a figure can be trusted; the
# load average and the processor count are printed at the start and after
# each size. Dry runs and moves of empty files are timed for each COUNT, moves
# up to MOVE_MAX files (default 100000); then copies of COPIES files of
# COPY_SIZE bytes (default 10000 of 1024) against cp -p, with and without a
# sync after it, and deletes of DELETES empty files (default 100000) against
# find -delete; 0 leaves either out. Folders are put back between rounds, and
# the disk synced, outside the timed part. Output goes to /dev/null.
#
# Moves and deletes have a second floor each, the least work that does what
# the tool's last step guarantees: a rename that never replaces and a status
# read that it moved the listed file; a rename to a private name, a status
# read and the unlinkat, so that only the listed file goes. The tool's ratio
# to that floor follows on a line of its own ("vs checked"). With BEFORE=path
# another build of rotaline (an earlier version, say) runs in the same rounds
# as rotaline-before, so that the two are compared side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
move_max=${MOVE_MAX:-100000}
copies=${COPIES:-10000}
copy_size=${COPY_SIZE:-1024}
deletes=${DELETES:-100000}
before=${BEFORE:-}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=$PWD/build/bench/bin
rotaline=$bin/rotaline
floor=$bin/floor
tool=$bin/benchtool

work=$(mktemp -d "${TMPDIR:-/tmp}/rotaline-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# column N NAME: the Nth field of each of NAME's runs (1 seconds, 2 peak
# kilobytes, 3 user seconds, 4 system seconds), one per line.
column() { cut -d' ' -f"$1" "$work/$2.times"; }

load() { printf '# load average %s (%s processors)%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" "$1"; }

# run NAME COMMAND...: one timed run; appends seconds and peak kilobytes.
run() {
    local name=$1
    shift
    "$tool" time "$@" >>"$work/$name.times"
}

# synced NAME COMMAND...: a timed run that starts with nothing left to write.
synced() {
    sync
    run "$@"
}

# report LABEL COUNT NAME...: each program's median, spread, time per file and
# user time, and its ratio to the first program, round by round.
report() {
    local label=$1 count=$2 first=$3
    shift 2
    for name in "$@"; do
        local seconds spread ratios
        seconds=$(column 1 "$name" | median)
        spread=$(column 1 "$name" | sort -n | awk -v median="$seconds" 'NR == 1 { low = $1 } { high = $1 }
            END { printf "%.0f%%", 100 * (high - low) / median }')
        ratios=$(paste -d' ' <(column 1 "$first") <(column 1 "$name") | awk '{ printf "%.2f\n", $2 / $1 }')
        printf '%-9s %9d  %-28s %8.3f s %6s %8.2f us/file %7.3f s %6.2fx  %s\n' "$label" "$count" "$name" \
            "$seconds" "$spread" "$(echo "$seconds * 1000000 / $count" | bc -l)" "$(column 3 "$name" | median)" \
            "$(echo "$ratios" | median)" "$([ "$name" = "$first" ] || echo $ratios)" | sed 's/ *$//'
    done
}

rounds_for() {
    local rounds=${ROUNDS:-$([ "$1" -ge 1000000 ] && echo 3 || echo 5)}
    echo $((rounds < 3 ? 3 : rounds))
}

load " at the start"
printf '%-9s %9s  %-28s %10s %6s %16s %9s %7s  %s\n' "what" "files" "program" "median" "spread" "per file" "user" \
    "ratio" "ratio per run"
for count in "${counts[@]}"; do
    rounds=$(rounds_for "$count")
    source=$work/source-$count
    target=$work/target-$count
    "$tool" make "$source" "$count"
    mkdir "$target"
    rm -f "$work"/*.times

    for ((round = 0; round < rounds; ++round)); do
        run floor-list "$floor" list "$source"
        run rotaline-test "$rotaline" /Source "$source" /Target "$target" /Test
        [ -z "$before" ] || run rotaline-before-test "$before" /Source "$source" /Target "$target" /Test
        run ls-t ls -t "$source"
    done
    report "dry run" "$count" floor-list rotaline-test ${before:+rotaline-before-test} ls-t
    rss=$(column 2 rotaline-test | median)

    if [ "$count" -le "$move_max" ]; then
        for ((round = 0; round < rounds; ++round)); do
            run floor-rename "$floor" rename "$source" "$target"
            "$tool" restore "$target" "$source"
            run floor-rename-checked "$floor" rename-checked "$source" "$target"
            "$tool" restore "$target" "$source"
            run rotaline-move "$rotaline" /Source "$source" /Target "$target"
            "$tool" restore "$target" "$source"
            if [ -n "$before" ]; then
                run rotaline-before-move "$before" /Source "$source" /Target "$target"
                "$tool" restore "$target" "$source"
            fi
            run xargs-mv sh -c "cd '$source' && ls -t | tail -n +2 | xargs -d '\n' mv -t '$target'"
            "$tool" restore "$target" "$source"
        done
        report "move" "$count" floor-rename floor-rename-checked rotaline-move ${before:+rotaline-before-move} xargs-mv
        report "vs checked" "$count" floor-rename-checked rotaline-move ${before:+rotaline-before-move}
    fi
    empty=$work/empty
    mkdir -p "$empty"
    base=$("$tool" time "$rotaline" /Source "$empty" /Test | cut -d' ' -f2)
    printf '%-9s %9d  %-28s %17s %8.0f bytes/file\n' "memory" "$count" "rotaline-test peak resident" "" \
        "$(echo "($rss - $base) * 1024 / $count" | bc -l)"
    rm -rf "$source" "$target"
    load " after $count files"
done

if [ "$copies" -gt 0 ]; then
    rounds=$(rounds_for "$copies")
    source=$work/copy-source
    target=$work/copy-target
    "$tool" make "$source" "$copies" "$copy_size"
    rm -f "$work"/*.times
    fresh() { rm -rf "$target" && mkdir "$target"; }
    for ((round = 0; round < rounds; ++round)); do
        fresh && synced floor-copy "$floor" copy "$source" "$target"
        fresh && synced rotaline-copy "$rotaline" /Source "$source" /Target "$target" /JustCopy
        fresh && synced cp-p sh -c 'cp -p "$0"/* "$1"' "$source" "$target"
        fresh && synced cp-p-sync sh -c 'cp -p "$0"/* "$1" && sync' "$source" "$target"
    done
    report "copy" "$copies" floor-copy rotaline-copy cp-p cp-p-sync
    rm -rf "$source" "$target"
    load " after the copies"
fi

if [ "$deletes" -gt 0 ]; then
    rounds=$(rounds_for "$deletes")
    source=$work/delete-source
    rm -f "$work"/*.times
    for ((round = 0; round < rounds; ++round)); do
        "$tool" make "$source" "$deletes" && synced floor-delete "$floor" delete "$source"
        rm -rf "$source"
        "$tool" make "$source" "$deletes" && synced floor-delete-private "$floor" delete-private "$source"
        rm -rf "$source"
        "$tool" make "$source" "$deletes" && synced rotaline-delete "$rotaline" /Source "$source" /Delete
        rm -rf "$source"
        if [ -n "$before" ]; then
            "$tool" make "$source" "$deletes" && synced rotaline-before-delete "$before" /Source "$source" /Delete
            rm -rf "$source"
        fi
        "$tool" make "$source" "$deletes" && synced find-delete find "$source" -mindepth 1 -delete
        rm -rf "$source"
    done
    report "delete" "$deletes" floor-delete floor-delete-private rotaline-delete ${before:+rotaline-before-delete} \
        find-delete
    report "vs checked" "$deletes" floor-delete-private rotaline-delete ${before:+rotaline-before-delete}
    load " after the deletes"
fi
