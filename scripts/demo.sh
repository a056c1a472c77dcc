#!/usr/bin/env bash
# Live demo on a fresh machine: builds the DLL and the tools, starts the console host with the DLL
# under wine64, sends three events with the sender and shows them arriving. Every wait is bounded;
# exits nonzero when an event is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
export VELTRANE_BUILD=${VELTRANE_BUILD:-$root/build}
jobs=${JOBS:-$(nproc)}
build=$VELTRANE_BUILD/win64

HOST_SECONDS=60       # the host stops by itself after this, events or not
VERSION_WAIT=60       # seconds for the host to load the DLL and answer "Release"
CONNECT_TRIES=50      # retry briefly should the pipe not be there yet
EXIT_WAIT=$((HOST_SECONDS + 30))

bash scripts/setup.sh
source scripts/wine-env.sh

out=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill "$host_pid" 2>/dev/null || true; fi
  wine_stop
  rm -rf "$out"
}
trap cleanup EXIT

echo "== build (win64)"
wine_start
cmake --preset win64 -B "$build" -Wno-dev >/dev/null
cmake --build "$build" -j"$jobs" --target Veltrane_Native veltrane-host veltrane-send

# From here on the tools run as a user runs them: through scripts/veltrane (the wine prefix
# above, a UTF-8 locale).
echo "== start the console host"
scripts/veltrane host --count 3 --seconds "$HOST_SECONDS" >"$out/host.out" 2>"$out/host.err" </dev/null &
host_pid=$!
for ((i = 0; i < VERSION_WAIT * 10; i++)); do
  grep -q '^version ' "$out/host.out" 2>/dev/null && break
  if ! kill -0 "$host_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! grep -q '^version ' "$out/host.out" 2>/dev/null; then
  echo "demo: the host did not answer \"Release\"" >&2
  cat "$out/host.out" "$out/host.err" >&2
  exit 1
fi
cat "$out/host.out"

send() {  # the sender, retried while the pipe has not appeared yet
  local i
  for ((i = 0; i < CONNECT_TRIES; i++)); do
    if scripts/veltrane send "$@" 2>"$out/send.err"; then return 0; fi
    grep -q 'no server is listening' "$out/send.err" || break
    sleep 0.1
  done
  cat "$out/send.err" >&2
  return 1
}

echo "== send three events"
status=0
send "Привет" "мир из Linux" || status=1
send --value '["число", 1.5]' || status=1   # a number: the component writes it as 1,5
send "demo" "done" || status=1

echo "== wait for the host"
for ((i = 0; i < EXIT_WAIT * 10; i++)); do
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$host_pid" 2>/dev/null; then
  echo "demo: the host did not stop within ${EXIT_WAIT}s" >&2
  status=1
else
  wait "$host_pid" || status=1
fi
host_pid=""

echo "== host output"
cat "$out/host.out"
[ -s "$out/host.err" ] && cat "$out/host.err" >&2

for expected in \
  'event source=VeltraneAxNative message=Привет data=мир из Linux' \
  'event source=VeltraneAxNative message=число data=1,5' \
  'event source=VeltraneAxNative message=demo data=done'; do
  if ! grep -qxF "$expected" "$out/host.out"; then
    echo "demo: missing: $expected" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "== demo: all three events arrived"
exit "$status"
