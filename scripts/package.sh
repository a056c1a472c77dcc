#!/usr/bin/env bash
# Builds the release archive dist/veltrane-native-<version>-win64.zip: the DLL, both tools, the
# client library's sources, the docs, the README and SHA256SUMS. <version> is the DLL's file
# version, read from its version resource. Then checks the archive's listing and its sums.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELTRANE_BUILD:-$root/build}/win64
jobs=${JOBS:-2}

cmake --preset win64 -B "$build" -Wno-dev >/dev/null
cmake --build "$build" -j"$jobs" --target Veltrane_Native veltrane-host veltrane-send >/dev/null

# VS_FIXEDFILEINFO follows its signature 0xFEEF04BD: structure version, then the file version
# as two 32-bit words (major.minor, build.revision).
version=$(python3 - "$build/Veltrane_Native.dll" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(struct.pack('<I', 0xFEEF04BD))
if at < 0:
    sys.exit('no version resource in ' + sys.argv[1])
ms, ls = struct.unpack_from('<II', data, at + 8)
print(f'{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}')
PY
)
name=veltrane-native-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/client" "$dir/docs"
cp "$build/Veltrane_Native.dll" "$build/veltrane-host.exe" "$build/veltrane-send.exe" "$dir/"
cp tools/client/veltrane_client.h tools/client/veltrane_client.c tools/client/veltrane_client_win.c \
   tools/client/veltrane_client_posix.c "$dir/client/"
cp docs/*.md docs/*.png "$dir/docs/"
cp README.md "$dir/"
(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)

mkdir -p dist
archive=$root/dist/$name.zip
rm -f "$archive"
# Sorted names, no extra attributes: the listing is the same on every machine.
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -q "$archive" -@)

# The archive holds what a user needs, and its sums match.
expected="Veltrane_Native.dll veltrane-host.exe veltrane-send.exe client/veltrane_client.h client/veltrane_client.c
client/veltrane_client_win.c README.md SHA256SUMS docs/security.md"
listing=$(unzip -Z1 "$archive")
for f in $expected; do
  grep -qxF "$name/$f" <<<"$listing" || { echo "package: $f missing from $archive" >&2; exit 1; }
done
check=$(mktemp -d)
unzip -q "$archive" -d "$check"
(cd "$check/$name" && sha256sum --quiet -c SHA256SUMS) || { echo "package: SHA256SUMS does not match" >&2; exit 1; }
rm -rf "$check"
echo "package: $archive"
unzip -l "$archive" | sed 's/^/  /'
