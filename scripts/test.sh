#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests:
# the platform-free code natively under AddressSanitizer and UBSan (and its
# short fuzz runs), the 64-bit Windows build under Wine, and the shipped
# 32-bit build's smoke suite under Wine's 32-bit side (emulated where the
# kernel runs no 32-bit programs). The native runs and the smoke suite go
# beside the 64-bit tests, which mostly wait on windows, timers and servers.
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

# A run beside the 64-bit tests: its output in build/<name>.log, shown after them.
side_runs=()
beside() {
  local name=$1
  shift
  ("$@" >"build/$name.log" 2>&1) &
  side_runs+=("$name:$!")
}

beside native sh -c 'ctest --preset native && ctest --preset fuzz'
# The 32-bit smoke suite: its prefix, and so its drive letters and log, and
# its X display are its own.
if why=$(scripts/wine32-setup.sh --check); then
  beside i686 env DISPLAY="$MORVANE_DISPLAY32" ctest --preset i686
else
  echo "== tests i686: SKIPPED, 32-bit Windows programs cannot run here: $why"
fi

status=0
echo "== tests x86_64 (Wine)"
ctest --preset x86_64 || status=1

for run in "${side_runs[@]}"; do
  name=${run%%:*}
  run_status=0
  wait "${run#*:}" || run_status=$?
  case $name in
    native) echo "== tests native, then fuzz (short runs)" ;;
    i686) echo "== tests i686, the shipped build (Wine's 32-bit side: $why)" ;;
  esac
  cat "build/$name.log"
  ((run_status == 0)) || status=1
done
exit "$status"
