#!/usr/bin/env bash
# The compression benchmark: rotaline /COMPRESS against gzip -6, pigz -6 and
# xargs -P$(nproc) gzip -6, side by side in one run, on log text made by
# compress_bench (times, levels, varied messages; no line repeated). Every
# side writes its output to a file in the same folder as its input and keeps
# the input (rotaline: /JUSTCOPY in place); rotaline's time includes its
# fsync of each file and its read-back check, each peer's is followed by a
# sync of its output. Each side runs ROUNDS times (default 3), alternating,
# and the median is printed with the spread, the load average before and
# after, and the sizes; compress_bench gives the split of the compressor's
# own time into compression, sync and check.
#
#   bench/compress.sh [BIG_MIB [SMALL_FILES [SMALL_MIB]]]   default: 1024 1000 1
set -euo pipefail
cd "$(dirname "$0")/.."

big_mib=${1:-1024}
small_files=${2:-1000}
small_mib=${3:-1}
rounds=${ROUNDS:-3}
cores=$(nproc)

cmake --preset bench >/dev/null
cmake --build --preset bench --target compress_bench rotaline >/dev/null
helper=$PWD/build/bench/bin/compress_bench
rotaline=$PWD/build/bench/bin/rotaline
for peer in gzip pigz; do
    command -v $peer >/dev/null || { echo "compress.sh: $peer is missing: bash tools/prerequisites bench" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/rotaline-compress.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$helper" text "$work/big.log" $((big_mib << 20)) 1
mkdir "$work/small"
for i in $(seq 1 "$small_files"); do "$helper" text "$work/small/app-$i.log" $((small_mib << 20)) "$i"; done
sync

# seconds COMMAND...: the wall time of the command, in seconds; a command
# that fails stops the benchmark (the time of a run that broke off is no
# figure).
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" || { echo "compress.sh: failed (exit $?): $*" >&2; return 1; }
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f\n", end - start }'
}
clean() { rm -f "$work"/*.gz "$work"/small/*.gz; sync; }
# rotaline THREADS FOLDER PATTERN: a copy of each file into its own folder as NAME.gz.
run_rotaline() {
    "$rotaline" /Source "$2" /Target "$2" /Match "$3" /Count 0 /JustCopy /Compress /Threads "$1" >/dev/null
}
one_gzip() { gzip -6 -c "$1" >"$1.gz" && sync "$1.gz"; }
one_pigz() { pigz -6 -p "$cores" -c "$1" >"$1.gz" && sync "$1.gz"; }
many_xargs() { find "$work/small" -name '*.log' -print0 | xargs -0 -P"$cores" -n 16 gzip -6 -k && sync; }
# The compressor's own split of its time goes to a file: the timing runs it
# in a subshell.
tool() {
    local threads=$1
    shift
    "$helper" gzip "$threads" 6 "$@" >"$work/split"
}
median() { sort -n | awk '{ a[NR] = $1 } END { m = a[int((NR + 1) / 2)]; printf "%.3f %.0f%%\n", m, (a[NR] - a[1]) / m * 100 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $cores processors"
declare -A times
for round in $(seq 1 "$rounds"); do
    clean; times[gzip]+="$(seconds one_gzip "$work/big.log")"$'\n'
    size_gzip=$(stat -c %s "$work/big.log.gz")
    clean; times[pigz]+="$(seconds one_pigz "$work/big.log")"$'\n'
    clean; times[tool1]+="$(seconds run_rotaline 1 "$work" big.log)"$'\n'
    size_tool=$(stat -c %s "$work/big.log.gz")
    clean; times[tooln]+="$(seconds run_rotaline "$cores" "$work" big.log)"$'\n'
    clean; tool 1 "$work/big.log"; split1=$(cat "$work/split")
    clean; tool 0 "$work/big.log"; splitn=$(cat "$work/split")
    clean; times[xargs]+="$(seconds many_xargs)"$'\n'
    clean; times[small1]+="$(seconds run_rotaline 1 "$work/small" '*.log')"$'\n'
    clean; times[smalln]+="$(seconds run_rotaline "$cores" "$work/small" '*.log')"$'\n'
done
printf '%-44s %8s %7s\n' "one file of $big_mib MiB" seconds spread
for side in gzip pigz tool1 tooln; do
    case $side in
    gzip) label="gzip -6, sync" ;; pigz) label="pigz -6 -p $cores, sync" ;;
    tool1) label="rotaline /COMPRESS /THREADS 1" ;; tooln) label="rotaline /COMPRESS /THREADS $cores" ;;
    esac
    printf '%-44s %8s %7s\n' "$label" $(printf '%s' "${times[$side]}" | median)
done
read -r from to c s k <<<"$split1"
echo "sizes: $from -> rotaline $size_tool bytes, gzip -6 $size_gzip"
echo "the compressor alone, 1 thread: compression $c s, sync $s s, check $k s"
read -r from to c s k <<<"$splitn"
echo "the compressor alone, $cores threads: compression $c s, sync $s s, check $k s"
# The tool's peak memory on the large file (GNU time's maximum resident set).
if [ -x /usr/bin/time ]; then
    clean
    peak=$(/usr/bin/time -f %M "$rotaline" /Source "$work" /Target "$work" /Match big.log /Count 0 /JustCopy /Compress \
        2>&1 >/dev/null | tail -1)
    echo "rotaline /COMPRESS on all cores, peak memory: $((peak / 1024)) MiB"
fi
printf '%-44s %8s %7s\n' "$small_files files of $small_mib MiB" seconds spread
printf '%-44s %8s %7s\n' "xargs -P$cores gzip -6, sync" $(printf '%s' "${times[xargs]}" | median)
printf '%-44s %8s %7s\n' "rotaline /COMPRESS /THREADS 1" $(printf '%s' "${times[small1]}" | median)
printf '%-44s %8s %7s\n' "rotaline /COMPRESS /THREADS $cores" $(printf '%s' "${times[smalln]}" | median)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
