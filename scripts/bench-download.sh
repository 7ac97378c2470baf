#!/usr/bin/env bash
# Download benchmark: HttpMgr (the 64-bit Windows build under Wine, progress
# events on), as the plain download (START_DOWNLOAD) and as the resumable one, against the
# fair baseline: the curl tool built for Windows from the same libcurl
# (bootstrap.sh builds it), run under the same Wine to the same disk. All
# fetch the same body from a loopback server (bench/download_server.py) into
# a file, best of RUNS runs each. The native Linux curl is shown too, for
# what Wine's socket path costs. Prints the throughputs, the ratios against
# curl.exe (target: at least 0.95), and HttpMgr's peak working set for a
# small and the full size, which must stay flat as the file grows.
# Usage: scripts/bench-download.sh [MiB]   (default 256; RUNS=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

SIZE=$((${1:-256} << 20))
SMALL=$((16 << 20))
RUNS=${RUNS:-3}
WINDOWS=${MORVANE_BENCH_BUILD:-build/bench-x86_64}
DATA=build/bench-data/download
DEPS=${MORVANE_DEPS_DIR:-$HOME/.cache/morvane-deps}
CURL_EXE=$(ls "$DEPS"/x86_64-w64-mingw32/curl-*/bin/curl.exe 2>/dev/null | head -n1 || true)
[[ -n $CURL_EXE ]] || { echo "no curl.exe in $DEPS: run scripts/bootstrap.sh" >&2; exit 1; }

cmake --preset x86_64 -B "$WINDOWS" -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
cmake --build "$WINDOWS" --target download_bench

# A console program: Wine needs its prefix but no display. A session is only
# set up (and ended) here when the prefix does not exist yet; otherwise a
# wineserver others may be using is left alone.
. scripts/wine-session.sh
cleanup() { [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null; rm -rf "$DATA"; }
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wine_session_begin
  trap 'cleanup; wine_session_end' EXIT
else
  trap cleanup EXIT
fi

mkdir -p "$DATA"
python3 bench/download_server.py 900 >"$DATA/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s $DATA/port ]] && break; sleep 0.1; done
port=$(head -n1 "$DATA/port")
[[ -n $port ]] || { echo "the loopback server did not start" >&2; exit 1; }

wine_path() { local p; p=$(realpath "$1"); p="Z:$p"; printf '%s' "${p//\//\\}"; }

# Runs download_bench once (mode file or resumable); prints its "key value" lines.
ours_once() {
  local size=$1 mode=${2:-file} target=$DATA/ours.bin
  rm -f "$target"
  timeout 600 scripts/wine-run "$WINDOWS/bin/download_bench.exe" "http://127.0.0.1:$port/$size" \
    "$(wine_path "$DATA")\\ours.bin" "$mode" | tr -d '\r'
  [[ $(stat -c %s "$target") == "$size" ]] || { echo "HttpMgr: wrong size" >&2; return 1; }
}

ns_of() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1e9 }'; }
keep_best() { if [[ -z ${!1} || $2 -lt ${!1} ]]; then printf -v "$1" '%s' "$2"; fi; }

# Each run starts with no dirty pages in the cache: the kernel's writeback of
# an earlier run's file would otherwise slow down whichever client runs next.
curl_best_ns= curl_exe_best_ns= ours_best_ns= resumable_best_ns= progress=
for _ in $(seq "$RUNS"); do
  rm -f "$DATA/curl.bin" "$DATA/ours.bin"
  sync
  seconds=$(curl -s -o "$DATA/curl.bin" -w '%{time_total}' "http://127.0.0.1:$port/$SIZE")
  [[ $(stat -c %s "$DATA/curl.bin") == "$SIZE" ]] || { echo "curl: wrong size" >&2; exit 1; }
  keep_best curl_best_ns "$(ns_of "$seconds")"

  rm -f "$DATA/curl.bin"
  sync
  seconds=$(timeout 600 scripts/wine-run "$CURL_EXE" -s -o "$(wine_path "$DATA")\\curl.bin" -w '%{time_total}' \
    "http://127.0.0.1:$port/$SIZE" | tr -d '\r')
  [[ $(stat -c %s "$DATA/curl.bin") == "$SIZE" ]] || { echo "curl.exe: wrong size" >&2; exit 1; }
  keep_best curl_exe_best_ns "$(ns_of "$seconds")"

  sync
  out=$(ours_once "$SIZE")
  ns=$(sed -n 's/^ns //p' <<<"$out")
  if [[ -z $ours_best_ns || $ns -lt $ours_best_ns ]]; then
    ours_best_ns=$ns
    progress=$(sed -n 's/^progress_events //p' <<<"$out")
    peak_full=$(sed -n 's/^peak_working_set //p' <<<"$out")
    base_full=$(sed -n 's/^baseline_working_set //p' <<<"$out")
  fi

  sync
  out=$(ours_once "$SIZE" resumable)
  keep_best resumable_best_ns "$(sed -n 's/^ns //p' <<<"$out")"
done
cmp -s "$DATA/curl.bin" "$DATA/ours.bin" || { echo "the two files differ" >&2; exit 1; }
out=$(ours_once "$SMALL")
peak_small=$(sed -n 's/^peak_working_set //p' <<<"$out")

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
rate() { awk -v bytes="$SIZE" -v ns="$1" 'BEGIN { printf "%.0f MB/s", bytes / ns * 1000 }'; }
echo "== download of $(mib "$SIZE") from 127.0.0.1 into a file, best of $RUNS"
echo "curl (native Linux):     $(rate "$curl_best_ns")"
echo "curl.exe (Wine):         $(rate "$curl_exe_best_ns") (the same libcurl, built for Windows)"
echo "plain download:          $(rate "$ours_best_ns") (Wine, $progress progress events)"
echo "resumable download:      $(rate "$resumable_best_ns") (Wine)"
awk -v a="$curl_exe_best_ns" -v b="$ours_best_ns" -v c="$resumable_best_ns" -v n="$curl_best_ns" 'BEGIN {
  printf "ratio, plain download:     %.2f of curl.exe (target: at least 0.95)\n", a / b
  printf "ratio, resumable download: %.2f of curl.exe (target: at least 0.95)\n", a / c
  printf "ratio, curl.exe:           %.2f of the native curl (what Wine costs)\n", n / a
}'
echo "peak working set: $(mib "$peak_small") for $(mib "$SMALL"), $(mib "$peak_full") for $(mib "$SIZE")" \
  "(before the download: $(mib "$base_full"))"
