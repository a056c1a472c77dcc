#!/usr/bin/env bash
# Runs every benchmark and writes the figures: the codec benchmark (native), the end-to-end
# benchmark under wine64 (component against a minimal pipe server, memory, host-thread cost),
# their CSV under $VELTRANE_BUILD/bench-results, and the chart docs/performance.png.
#   scripts/bench.sh            full run (a few minutes)
#   scripts/bench.sh --quick    shorter cases, for a quick look
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export VELTRANE_BUILD=${VELTRANE_BUILD:-$root/build}
jobs=${JOBS:-$(nproc)}
quick=""
[ "${1:-}" = "--quick" ] && quick="--quick"
out=$VELTRANE_BUILD/bench-results
mkdir -p "$out"

bash scripts/setup.sh
source scripts/wine-env.sh
trap wine_stop EXIT

echo "== codec (native)"
cmake --preset bench -B "$VELTRANE_BUILD/bench" -Wno-dev >/dev/null
cmake --build "$VELTRANE_BUILD/bench" -j"$jobs" --target bench_codec
min_time=0.5; [ -n "$quick" ] && min_time=0.1
"$VELTRANE_BUILD/bench/bench_codec" --benchmark_min_time=$min_time \
  --benchmark_out="$out/codec.csv" --benchmark_out_format=csv

echo "== end to end (win64 under wine64)"
win=$VELTRANE_BUILD/win64-bench
cmake --preset win64 -B "$win" -Wno-dev -DVELTRANE_BENCH=ON >/dev/null
cmake --build "$win" -j"$jobs" --target bench_e2e
wine_start
(cd "$win" && "$WINE" bench_e2e.exe $quick --csv "Z:${out//\//\\}\\e2e.csv" </dev/null) | tee "$out/e2e.txt"

echo "== chart"
gnuplot -e "csv='$out/e2e.csv'; png='docs/performance.png'" scripts/plot_bench.gp
echo "figures: $out/e2e.csv, $out/codec.csv; chart: docs/performance.png"
