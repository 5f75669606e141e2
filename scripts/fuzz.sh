#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each one for a while. Findings are written to build/fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
#   targets: fuzz_print_body fuzz_set_printer_body fuzz_compose (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_print_body fuzz_set_printer_body fuzz_compose)

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j2

mkdir -p build/fuzz/findings
status=0
for target in "${targets[@]}"; do
  seeds=fuzz/corpus/${target#fuzz_}
  work=build/fuzz/corpus/${target#fuzz_}
  mkdir -p "$work"
  echo "== $target (${seconds}s)"
  log=build/fuzz/$target.log
  if build/fuzz/"$target" -max_total_time="$seconds" -dict=fuzz/json.dict -print_final_stats=1 \
       -artifact_prefix=build/fuzz/findings/"$target"- "$work" "$seeds" > "$log" 2>&1; then
    grep -E '^(Done |stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log" || true
  else
    tail -n 40 "$log"
    echo "$target: FINDING (input saved under build/fuzz/findings/)"
    status=1
  fi
done
exit $status
