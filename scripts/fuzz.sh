#!/usr/bin/env bash
# Runs every fuzz target in a build folder for a bounded time, seeded from fuzz/corpus/<target>.
# Findings land in build/fuzz-findings; copy one into fuzz/regressions/<target>/ to keep it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
secs=${FUZZ_SECONDS:-30}
status=0
for exe in "$dir"/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work=$(mktemp -d)
  out=$dir/findings/$name; mkdir -p "$out"
  seeds=(); for s in fuzz/corpus/"$name" fuzz/regressions/"$name"; do [ -d "$s" ] && seeds+=("$s"); done
  echo "fuzz: $name for ${secs}s"
  if ! "$exe" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/" "$work" "${seeds[@]}" >"$out/log.txt" 2>&1; then
    echo "fuzz: $name FAILED"; tail -40 "$out/log.txt"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$out/log.txt" || true
  fi
  rm -rf "$work"
done
exit $status
