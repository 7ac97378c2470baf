#!/usr/bin/env bash
# Fuzzes the QuickLZ decoder and encoder and the player modules' header checks for longer
# than the tests do: each fuzz target
# of the `fuzz` preset runs for the given seconds (default 600). The corpus
# grows in build/fuzz/fuzz/corpus between runs; inputs that fail land in
# build/fuzz/fuzz/artifacts.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

dir=build/fuzz/fuzz
build/fuzz/bin/make_quicklz_seeds "$dir/seeds"
build/fuzz/bin/make_pe_seeds "$dir/pe-seeds"
for target in quicklz_decode_fuzzer decompress_file_fuzzer quicklz_encode_fuzzer pe_image_fuzzer; do
  seeds=$dir/seeds
  [ "$target" = pe_image_fuzzer ] && seeds=$dir/pe-seeds
  mkdir -p "$dir/corpus/$target" "$dir/artifacts"
  echo "== $target for ${seconds}s"
  "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus/$target" "$seeds"
done
