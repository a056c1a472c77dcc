#!/usr/bin/env bash
# Builds every preset and runs every test: native portable core under ASan/UBSan and
# ThreadSanitizer, the DLL and its tests under wine64, and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export VELTRANE_BUILD=${VELTRANE_BUILD:-$root/build}
jobs=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

bash scripts/setup.sh
source scripts/wine-env.sh
trap wine_stop EXIT

status=0
run_preset() {  # configure, build and test one preset
  local preset=$1
  cmake --preset "$preset" -B "$VELTRANE_BUILD/$preset" -Wno-dev >/dev/null
  cmake --build "$VELTRANE_BUILD/$preset" -j"$jobs"
  ctest --test-dir "$VELTRANE_BUILD/$preset" --output-on-failure --timeout 600 || status=1
}

echo "== linux (ASan + UBSan)"
run_preset linux
echo "== tsan"
run_preset tsan
echo "== win64 (under wine64)"
wine_start
run_preset win64
echo "== release archive and reproducible DLL"
bash scripts/package.sh || status=1
bash scripts/reproducible.sh || status=1
echo "== fuzz (${FUZZ_SECONDS}s per target)"
cmake --preset fuzz -B "$VELTRANE_BUILD/fuzz" -Wno-dev >/dev/null
cmake --build "$VELTRANE_BUILD/fuzz" -j"$jobs"
FUZZ_SECONDS=$FUZZ_SECONDS bash scripts/fuzz.sh "$VELTRANE_BUILD/fuzz" || status=1

exit $status
