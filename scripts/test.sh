#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests:
# the platform-free code natively under AddressSanitizer and UBSan, the
# 64-bit Windows build under Wine, and a link of the shipped 32-bit build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh

for preset in native x86_64 i686; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The codecs' libFuzzer targets (clang); their tests are short fuzz runs.
echo "== build fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

. scripts/wine-session.sh
wine_session_begin
trap wine_session_end EXIT

echo "== tests native"
ctest --preset native
echo "== tests x86_64 (Wine)"
ctest --preset x86_64
echo "== fuzz (short runs)"
ctest --preset fuzz
