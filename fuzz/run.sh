#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang 19, libFuzzer, AddressSanitizer
# and UBSan) and runs each for SECONDS seconds (default 600), starting from its
# seed corpus in fuzz/corpus/TARGET and growing a working corpus in
# build/fuzz/corpus/TARGET. Prints executions per second and coverage; a
# finding stops the script with the target's report (and a crash-* file in
# build/fuzz/findings).
#
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_text fuzz_text_diff fuzz_cmdline fuzz_numbers fuzz_paths fuzz_minutes fuzz_listsort fuzz_plan fuzz_json_line)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    log=build/fuzz/$target.log
    if ! build/fuzz/bin/"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/findings/ "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo "== $target: FINDING"
        tail -40 "$log"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    printf '%-16s %6ss %12s runs %10s exec/s  %s\n' "$target" "$seconds" "$runs" "$((runs / seconds))" "$coverage"
done
