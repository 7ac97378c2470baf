#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests:
# the platform-free code natively under AddressSanitizer and UBSan, the
# 64-bit Windows build under Wine, and the shipped 32-bit build's smoke suite
# under Wine's 32-bit side (emulated where the kernel runs no 32-bit
# programs), beside the 64-bit tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh

# Wine's 32-bit side installs while the builds run (it is apt's work, theirs
# is the compiler's); it says why and ends well when it cannot be had.
mkdir -p build
scripts/wine32-setup.sh >build/wine32-setup.log 2>&1 &
wine32_setup=$!

for preset in native x86_64 i686; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# The codecs' libFuzzer targets (clang); their tests are short fuzz runs.
echo "== build fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

echo "== Wine's 32-bit side"
wait "$wine32_setup" || { cat build/wine32-setup.log; exit 1; }
cat build/wine32-setup.log

. scripts/wine-session.sh
wine_session_begin
wine_session_begin32
trap wine_session_end EXIT

status=0
echo "== tests native"
ctest --preset native || status=1

# The 32-bit smoke suite runs beside the 64-bit tests: its prefix, and so its
# drive letters and log, and its X display are its own.
smoke32=
if why=$(scripts/wine32-setup.sh --check); then
  (DISPLAY=$MORVANE_DISPLAY32 ctest --preset i686 >build/i686/smoke32.log 2>&1) &
  smoke32=$!
else
  echo "== tests i686: SKIPPED, 32-bit Windows programs cannot run here: $why"
fi

echo "== tests x86_64 (Wine)"
ctest --preset x86_64 || status=1
echo "== fuzz (short runs)"
ctest --preset fuzz || status=1

if [ -n "$smoke32" ]; then
  smoke32_status=0
  wait "$smoke32" || smoke32_status=$?
  echo "== tests i686, the shipped build (Wine's 32-bit side: $why)"
  cat build/i686/smoke32.log
  ((smoke32_status == 0)) || status=1
fi
exit "$status"
