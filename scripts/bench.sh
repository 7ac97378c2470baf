#!/usr/bin/env bash
# Builds what the benchmarks need and runs them. Machines are noisy, so each
# benchmark sets the code against a baseline measured in the same run and
# prints the ratio; absolute times do not compare between machines.
#   md5      Md5HexOfFile (the 64-bit Windows build under Wine) against the
#            system's md5sum on one 256 MiB file, best of 15 runs each
#   quicklz  QuickLzDecode on a 64 MiB level-3 stream of game-like data
#            against a plain memory copy, natively and under Wine
#   quicklz_encode  QuickLzEncode (the publisher's compressor, native) against
#            gzip -6 on the same 64 MiB of game-like data, best of 5 runs each
#   sha256   Sha256HexOfFile (libsodium, under Wine) against the
#            system's sha256sum on one 256 MiB file
#   chunks   release format 2 (content-defined chunks, zstd) for candidate
#            chunk sizes: the bytes three updates of a 200 MiB game-like
#            pack download, against casync (its default 64 KiB chunks, zstd)
#            and an `xdelta3 -9` patch of the same files; zstd levels
# The download benchmark is scripts/bench-download.sh.
# Usage: scripts/bench.sh [benchmark...]   (default: all)
# A new benchmark is a bench_<name> function below and an entry in BENCHMARKS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

BENCHMARKS=(md5 quicklz quicklz_encode sha256 chunks)
NATIVE=build/bench-native
WINDOWS=build/bench-x86_64
DATA=build/bench-data
RUNS=5

# Release-style builds (-O2) of the benchmark programs only.
build_native() {
  cmake --preset native -B "$NATIVE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=OFF \
    -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
  cmake --build "$NATIVE" --target "$@"
}
build_windows() {
  wine_session_needed
  cmake --preset x86_64 -B "$WINDOWS" -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
  cmake --build "$WINDOWS" --target "$@"
}

# A Linux path as the Windows programs under Wine see it.
wine_path() { local p; p=$(realpath "$1"); p="Z:$p"; printf '%s' "${p//\//\\}"; }

# Best wall-clock time in nanoseconds of RUNS runs of a command.
best_ns() {
  local best= start end ns
  for _ in $(seq "$RUNS"); do
    start=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null
    end=${EPOCHREALTIME/[.,]/}
    ns=$(((end - start) * 1000))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

mbps() { awk -v bytes="$1" -v ns="$2" 'BEGIN { printf "%.0f", bytes / ns * 1000 }'; }

# A file digest of ours under Wine against the system's tool on one 256 MiB
# file: bench_digest <name> <tool> <bench program>.
bench_digest() {
  local name=$1 tool=$2 program=$3
  echo "== $name: ${program%_bench} under Wine against $tool"
  build_windows "$program"
  local file=$DATA/digest-256m.bin size=$((256 << 20))
  mkdir -p "$DATA"
  if [[ $(stat -c %s "$file" 2>/dev/null || echo 0) != "$size" ]]; then
    head -c "$size" /dev/urandom >"$file.tmp" && mv "$file.tmp" "$file"
  fi
  cat "$file" >/dev/null  # into the page cache

  # Rounds alternate between the two, so a busy spell of the machine does
  # not fall on one side only.
  local ours theirs ours_ns= theirs_ns= ns out round rounds=3
  theirs=$("$tool" "$file" | cut -d' ' -f1)
  for round in $(seq "$rounds"); do
    ns=$(best_ns "$tool" "$file")
    if [[ -z $theirs_ns || $ns -lt $theirs_ns ]]; then theirs_ns=$ns; fi
    out=$(timeout 600 scripts/wine-run "$WINDOWS/bin/$program.exe" "$(wine_path "$file")" "$RUNS" | tr -d '\r')
    ours=$(sed -n 's/^digest //p' <<<"$out")
    [[ $ours == "$theirs" ]] || { echo "digests differ: $ours (ours) $theirs ($tool)" >&2; return 1; }
    ns=$(sed -n 's/^best_ns //p' <<<"$out")
    if [[ -z $ours_ns || $ns -lt $ours_ns ]]; then ours_ns=$ns; fi
  done
  echo "$tool:  $(mbps "$size" "$theirs_ns") MB/s (best of $((rounds * RUNS)))"
  echo "ours:  $(mbps "$size" "$ours_ns") MB/s (best of $((rounds * RUNS)), Wine)"
  awk -v a="$theirs_ns" -v b="$ours_ns" -v t="$tool" \
    'BEGIN { printf "ratio: %.2f of %s (target: at least 0.90)\n", a / b, t }'
}

bench_md5() { bench_digest md5 md5sum md5_bench; }
bench_sha256() { bench_digest sha256 sha256sum sha256_bench; }

# Bytes an update downloads with release format 2 for each candidate chunk
# size, set against casync and xdelta3 on the same old and new files.
bench_chunks() {
  echo "== chunks: release format 2 against casync and xdelta3 -9, native"
  build_native chunk_bench
  local dir=$root/$DATA/chunks out scenario casync xdelta size
  rm -rf "$dir" && mkdir -p "$dir"
  out=$("$NATIVE/bin/chunk_bench" "$dir" 200)
  casync --store="$dir/store-old" make "$dir/old.caibx" "$dir/old.bin" >/dev/null
  for scenario in $(sed -n 's/^scenarios //p' <<<"$out"); do
    # casync: the chunks of the new store that the old one lacks, and the index.
    rm -rf "$dir/store-new"
    casync --store="$dir/store-new" make "$dir/new.caibx" "$dir/$scenario.bin" >/dev/null
    casync=$(stat -c %s "$dir/new.caibx")
    while read -r size; do casync=$((casync + size)); done < <(cd "$dir/store-new" && find . -name '*.cacnk' |
      while read -r chunk; do [[ -e $dir/store-old/$chunk ]] || stat -c %s "$chunk"; done)
    xdelta3 -9 -e -f -s "$dir/old.bin" "$dir/$scenario.bin" "$dir/$scenario.xd3"
    xdelta=$(stat -c %s "$dir/$scenario.xd3")
    echo "$scenario: casync $casync bytes, xdelta3 -9 $xdelta bytes"
    # Ours: the new chunks packed, plus the manifest as it is (and packed).
    awk -v s="$scenario" -v c="$casync" -v x="$xdelta" '$1 == "update" && $2 == s {
      d = $12 + $14; z = $12 + $16
      printf "  avg %3d KiB, level %2d: %4d new chunks (%8d bytes) + manifest %7d (%6d packed): %.2f (%.2f) of casync, %.2f (%.2f) of xdelta3\n",
        $4, $6, $8, $10, $14, $16, d / c, z / c, d / x, z / x }' <<<"$out"
  done
  echo "first install, each size:"
  awk '$1 == "chunks" { printf "  avg %3d KiB: %6d chunks, cut %d MB/s, unpack %d MB/s, %d bytes packed (level 3), manifest %d bytes\n",
    $3, $5, $7, $9, $11, $13 }' <<<"$out"
  echo "zstd levels on 32 MiB in 64 KiB chunks:"
  awk '$1 == "level" { printf "  level %2d: %.3f of the size, %.1f MB/s\n", $2, $4 / $6, $8 }' <<<"$out"
}

bench_quicklz() {
  echo "== quicklz: QuickLzDecode against memcpy, native"
  build_native quicklz_bench
  "$NATIVE/bin/quicklz_bench" 64 7
  echo "== quicklz: QuickLzDecode against memcpy, Wine"
  build_windows quicklz_bench
  timeout 600 scripts/wine-run "$WINDOWS/bin/quicklz_bench.exe" 64 7
}

bench_quicklz_encode() {
  echo "== quicklz_encode: QuickLzEncode against gzip -6, native"
  build_native quicklz_encode_bench
  local file=$DATA/game-like-64m.bin size=$((64 << 20)) out ours_ns theirs_ns theirs_bytes
  mkdir -p "$DATA"
  out=$("$NATIVE/bin/quicklz_encode_bench" "$file" 64 "$RUNS")
  ours_ns=$(sed -n 's/^best_ns //p' <<<"$out")
  theirs_ns=$(best_ns gzip -6 -c "$file")
  theirs_bytes=$(gzip -6 -c "$file" | wc -c)
  echo "QuickLzEncode: $(mbps "$size" "$ours_ns") MB/s, $(sed -n 's/^packed_bytes //p' <<<"$out") bytes (best of $RUNS)"
  echo "gzip -6:       $(mbps "$size" "$theirs_ns") MB/s, $theirs_bytes bytes (best of $RUNS)"
  awk -v a="$theirs_ns" -v b="$ours_ns" 'BEGIN { printf "ratio: %.2f of gzip -6 speed\n", a / b }'
}

# The Windows benchmarks are console programs: Wine needs its prefix but no
# display. A session is only set up (and ended) here, on the first Windows
# build, when the prefix does not exist yet; otherwise a wineserver others
# may be using is left alone.
. scripts/wine-session.sh
wine_session_needed() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wine_session_begin
    trap wine_session_end EXIT
  fi
}

for name in "${@:-${BENCHMARKS[@]}}"; do
  declare -F "bench_$name" >/dev/null || { echo "no benchmark '$name' (have: ${BENCHMARKS[*]})" >&2; exit 2; }
  "bench_$name"
done
