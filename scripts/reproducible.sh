#!/usr/bin/env bash
# Builds the DLL target twice, in two folders of different names, and compares the bytes: the
# same commit must give the same DLL wherever it is built. Cheap with ccache.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for dir in a "second-build-folder"; do
  cmake --preset win64 -B "$work/$dir" -Wno-dev >/dev/null
  cmake --build "$work/$dir" -j"$jobs" --target Veltrane_Native >/dev/null
done
if cmp "$work/a/Veltrane_Native.dll" "$work/second-build-folder/Veltrane_Native.dll"; then
  echo "reproducible: two builds give identical bytes ($(sha256sum <"$work/a/Veltrane_Native.dll" | cut -c1-16)...)"
else
  echo "reproducible: the two builds of Veltrane_Native.dll differ" >&2
  exit 1
fi
