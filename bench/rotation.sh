#!/usr/bin/env bash
# The rotation benchmark: rotaline against the floor (floor.c: the same work
# in plain C) and against the idioms a user would pick instead, on folders of
# files with distinct last-write times made in shuffled order.
#
#   bench/rotation.sh [COUNT...]     default: 10000 100000 1000000
#
# Each measurement alternates the programs (A B C A B C ...) over ROUNDS rounds
# (default 5; 3 from a million files) and prints the median and the ratio to
# the floor. Dry runs and moves of empty files are timed for each COUNT, moves
# up to MOVE_MAX files (default 100000); then copies of COPIES files of
# COPY_SIZE bytes (default 10000 of 1024) against cp -p, with and without a
# sync after it, and deletes of DELETES empty files (default 100000) against
# find -delete; 0 leaves either out. Folders are put back between rounds, and
# the disk synced, outside the timed part. Output goes to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
move_max=${MOVE_MAX:-100000}
copies=${COPIES:-10000}
copy_size=${COPY_SIZE:-1024}
deletes=${DELETES:-100000}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=$PWD/build/bench/bin
rotaline=$bin/rotaline
floor=$bin/floor
tool=$bin/benchtool

work=$(mktemp -d "${TMPDIR:-/tmp}/rotaline-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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

# report LABEL COUNT NAME...: medians per file, and each ratio to the first.
report() {
    local label=$1 count=$2 first=""
    shift 2
    for name in "$@"; do
        local seconds
        seconds=$(cut -d' ' -f1 "$work/$name.times" | median)
        [ -n "$first" ] || first=$seconds
        printf '%-9s %9d  %-34s %9.3f s %8.2f us/file %6.2fx\n' "$label" "$count" "$name" "$seconds" \
            "$(echo "$seconds * 1000000 / $count" | bc -l)" "$(echo "$seconds / $first" | bc -l)"
    done
}

printf '%-9s %9s  %-34s %11s %16s %7s\n' "what" "files" "program" "median" "per file" "ratio"
for count in "${counts[@]}"; do
    rounds=${ROUNDS:-$([ "$count" -ge 1000000 ] && echo 3 || echo 5)}
    source=$work/source-$count
    target=$work/target-$count
    "$tool" make "$source" "$count"
    mkdir "$target"
    rm -f "$work"/*.times

    for ((round = 0; round < rounds; ++round)); do
        run floor-list "$floor" list "$source"
        run rotaline-test "$rotaline" /Source "$source" /Target "$target" /Test
        run ls-t ls -t "$source"
    done
    report "dry run" "$count" floor-list rotaline-test ls-t
    rss=$(cut -d' ' -f2 "$work/rotaline-test.times" | median)

    if [ "$count" -le "$move_max" ]; then
        for ((round = 0; round < rounds; ++round)); do
            run floor-rename "$floor" rename "$source" "$target"
            "$tool" restore "$target" "$source"
            run rotaline-move "$rotaline" /Source "$source" /Target "$target"
            "$tool" restore "$target" "$source"
            run xargs-mv sh -c "cd '$source' && ls -t | tail -n +2 | xargs -d '\n' mv -t '$target'"
            "$tool" restore "$target" "$source"
        done
        report "move" "$count" floor-rename rotaline-move xargs-mv
    fi
    empty=$work/empty
    mkdir -p "$empty"
    base=$("$tool" time "$rotaline" /Source "$empty" /Test | cut -d' ' -f2)
    printf '%-9s %9d  %-34s %11s %8.0f bytes/file\n' "memory" "$count" "rotaline-test peak resident" "" \
        "$(echo "($rss - $base) * 1024 / $count" | bc -l)"
    rm -rf "$source" "$target"
done

if [ "$copies" -gt 0 ]; then
    rounds=${ROUNDS:-5}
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
fi

if [ "$deletes" -gt 0 ]; then
    rounds=${ROUNDS:-5}
    source=$work/delete-source
    rm -f "$work"/*.times
    for ((round = 0; round < rounds; ++round)); do
        "$tool" make "$source" "$deletes" && synced floor-delete "$floor" delete "$source"
        rm -rf "$source"
        "$tool" make "$source" "$deletes" && synced rotaline-delete "$rotaline" /Source "$source" /Delete
        rm -rf "$source"
        "$tool" make "$source" "$deletes" && synced find-delete find "$source" -mindepth 1 -delete
        rm -rf "$source"
    done
    report "delete" "$deletes" floor-delete rotaline-delete find-delete
fi
