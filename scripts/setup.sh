#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, only what is missing.
# Safe to run again; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make                       # native build of the portable core
  g++-mingw-w64-x86-64-posix           # cross compiler for the DLL (posix threads)
  binutils-mingw-w64-x86-64            # windres for the version resource
  wine64                               # runs the Windows tests and the demo
  googletest                           # GoogleTest/GoogleMock sources, built with our flags
  clang libclang-rt-14-dev             # libFuzzer and its sanitizer runtimes
  libbenchmark-dev libmsgpack-cxx-dev  # codec benchmark and its reference codec
  gnuplot-nox                          # the benchmark chart (scripts/bench.sh)
  zip unzip python3                    # the release archive (scripts/package.sh)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
