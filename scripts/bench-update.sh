#!/usr/bin/env bash
# Update benchmark: the update engine (bench/update_bench.cpp, the 64-bit
# Windows build under Wine) against the best tools on the same data, served
# by the same loopback server. Game-like data of its own (bench/update_data.py,
# seeded): a large pack and a folder of small files, three updates:
#   pack-a  assets changed in place in the pack
#   pack-b  bytes inserted near the start of the pack
#   small   small files changed, added and removed
# Each is published as release format 2 (the engine's) and format 1 (whole
# packed files) by a native morvane-publish. The engine installs v1 into an
# empty folder, then updates a copy of that install to v2, from nginx and
# from a server that waits DELAY_MS before each request (bench/delay_server.py,
# a real network's round trips). Set against it: format 1 (the changed
# files' packed copies), casync (extract of v2 seeded with v1, its chunks
# served by the same nginx), rsync's delta (v2 onto a copy of v1), an
# `xdelta3 -9` patch (of the pack; of a tar of each folder for the small
# files), aria2c -x16 -j16 fetching the changed files of the small update
# from the delayed server, and curl.exe (the same libcurl, built for Windows
# by bootstrap.sh) under the same Wine fetching the same URLs as the
# engine's first install. Bytes are those the server logged sending. Prints
# the numbers, the ratios and the goals met or missed; last, the engine's
# peak working set installing a 100 MiB and a 6 GiB file (sparse: zeros and
# 64 MiB of noise each).
# Usage: scripts/bench-update.sh [--quick]   (quick: a 32 MiB pack, 600 small
#   files, no 6 GiB file; RUNS=2 installs each of the engine and curl.exe,
#   CONNECTIONS=16 (the launcher's default) the engine's and curl.exe's transfers at once, DELAY_MS=50)
# Wine runs in its own prefix (MORVANE_WINEPREFIX, default prefix-bench) so
# that tests running in the default one are left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

PACK_MIB=256 SMALL_FILES=3000 QUICK=0
case "${1:-}" in
  "") ;;
  --quick) PACK_MIB=32 SMALL_FILES=600 QUICK=1 ;;
  *) echo "usage: scripts/bench-update.sh [--quick]" >&2; exit 2 ;;
esac
RUNS=${RUNS:-2}
CONNECTIONS=${CONNECTIONS:-16}
DELAY_MS=${DELAY_MS:-50}
NATIVE=build/bench-native
WINDOWS=${MORVANE_BENCH_BUILD:-build/bench-x86_64}
DEPS=${MORVANE_DEPS_DIR:-$HOME/.cache/morvane-deps}
KEY=$root/demo/keys/demo.key
export MORVANE_WINEPREFIX=${MORVANE_WINEPREFIX:-$HOME/.cache/morvane-wine/prefix-bench}
CURL_EXE=$(ls "$DEPS"/x86_64-w64-mingw32/curl-*/bin/curl.exe 2>/dev/null | head -n1 || true)
[[ -n $CURL_EXE ]] || { echo "no curl.exe in $DEPS: run scripts/bootstrap.sh" >&2; exit 1; }

missing=()
for tool in casync:casync rsync:rsync xdelta3:xdelta3 aria2c:aria2 zstd:zstd /usr/sbin/nginx:nginx; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# Release-style builds of the two programs only (the publisher as bench.sh
# builds it: the native preset without its sanitizers).
cmake --preset native -B "$NATIVE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=OFF \
  -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
cmake --build "$NATIVE" --target morvane-publish >/dev/null
cmake --preset x86_64 -B "$WINDOWS" -DMORVANE_TESTS=OFF -DMORVANE_BENCH=ON >/dev/null
cmake --build "$WINDOWS" --target update_bench >/dev/null
PUBLISH=$root/$NATIVE/bin/morvane-publish

# Console programs: Wine needs its prefix but no display. A session is only
# set up (and ended) here when the prefix does not exist yet; otherwise a
# wineserver others may be using is left alone.
. scripts/wine-session.sh
TMP=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-update.XXXXXX")
chmod 755 "$TMP"  # nginx's worker is another user
cleanup() {
  [[ -f $TMP/nginx/nginx.pid ]] && kill "$(cat "$TMP/nginx/nginx.pid")" 2>/dev/null
  [[ -n ${delay_pid:-} ]] && kill "$delay_pid" 2>/dev/null
  rm -rf "$TMP"
}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wine_session_begin
  trap 'cleanup; wine_session_end' EXIT
else
  trap cleanup EXIT
fi
DATA=$TMP/data WWW=$TMP/www WORK=$TMP/work
mkdir -p "$DATA" "$WWW" "$WORK"

wine_path() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }
now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", (b > 0 ? a / b : 0) }'; }  # 3 digits

# --- the servers -----------------------------------------------------------
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_nginx() {
  local dir=$TMP/nginx port
  port=$(free_port)
  mkdir -p "$dir/temp"
  cat >"$dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  log_format bytes '\$body_bytes_sent \$request_uri \$status';
  access_log $dir/access.log bytes;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $WWW; }
}
CONF
  /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log"
  NGINX=http://127.0.0.1:$port NGINX_LOG=$dir/access.log
}
start_delayed() {
  DELAYED_LOG=$TMP/delayed.log
  python3 bench/delay_server.py "$WWW" "$DELAY_MS" "$DELAYED_LOG" >"$TMP/delayed.port" &
  delay_pid=$!
  for _ in $(seq 100); do [[ -s $TMP/delayed.port ]] && break; sleep 0.1; done
  DELAYED=http://127.0.0.1:$(head -n1 "$TMP/delayed.port")
}
# Both logs start each run empty (nginx appends to its log: truncating it is safe).
forget() { : >"$NGINX_LOG"; : >"$DELAYED_LOG"; }
# Bytes the servers sent since forget(), those of paths matching $1 if given.
served() { cat "$NGINX_LOG" "$DELAYED_LOG" | awk -v p="${1:-}" '$2 ~ p { s += $1 } END { printf "%d", s }'; }

# --- the engine ------------------------------------------------------------
# engine FOLDER URL: applies the release into FOLDER; sets E_SECONDS (the
# engine's own), E_WALL (the process under Wine), E_DOWNLOADED, E_PEAK.
engine() {
  local start out
  start=$(now)
  out=$(timeout 900 scripts/wine-run "$WINDOWS/bin/update_bench.exe" "$(wine_path "$1")" "$2" "$CONNECTIONS" |
    tr -d '\r')
  E_WALL=$((($(now) - start)))
  read -r _ E_SECONDS _ E_DOWNLOADED _ _ _ E_PEAK _ _ _ E_PHASES <<<"$out"
}
# Where an apply's time went: the seconds of each phase, from the line's
# phase starts (manifest, verify, copy, download, commit).
phases() {
  awk -v p="$1" -v t="$2" 'BEGIN { split(p, s, ","); s[6] = t
    printf "manifest %.2f, verify %.2f, copy %.2f, download %.2f, commit %.2f s", s[2], s[3] - s[2], s[4] - s[3], s[5] - s[4], s[6] - s[5] }'
}
# Same FOLDER GAME: the folder holds the game's files exactly.
same() {
  diff -rq -x 'morvane-*' "$1" "$2" >/dev/null || { echo "the engine's $1 differs from $2" >&2; exit 1; }
}
# curl_exe SERVER LOG: curl.exe under Wine fetches the paths of LOG (the
# requests of the engine's run) from SERVER, with as many transfers at once;
# sets C_WALL, the wall time in microseconds. Forgets the logs first.
curl_exe() {
  local start
  awk -v base="$1" '{ print "url = \"" base $2 "\"" }' "$2" >"$TMP/curl.list"
  rm -rf "$WORK/curl" && mkdir "$WORK/curl"
  sync
  forget
  start=$(now)
  timeout 900 scripts/wine-run "$CURL_EXE" -s -S -f -Z --parallel-max "$CONNECTIONS" --remote-name-all \
    --output-dir "$(wine_path "$WORK/curl")" -K "$(wine_path "$TMP/curl.list")" >/dev/null 2>"$TMP/curl.err" ||
    { cat "$TMP/curl.err" >&2; exit 1; }
  C_WALL=$(($(now) - start))
  rm -rf "$WORK/curl"
}
publish() { "$PUBLISH" publish "$1" "$2" --key "$KEY" --version "$3" --run game.exe "${@:4}" >/dev/null; }

# --- data and v1 -----------------------------------------------------------
echo "== update engine against casync, rsync, xdelta3, aria2c and curl.exe" \
  "($PACK_MIB MiB pack, $SMALL_FILES small files, $CONNECTIONS connections, $(nproc) cores)"
start=$(now)
python3 bench/update_data.py games "$DATA" "$PACK_MIB" "$SMALL_FILES"
for game in pack small; do
  publish "$DATA/$game-1" "$WWW/$game" 1
  publish "$DATA/$game-1" "$WWW/f1-$game" 1 --format 1
done
start_nginx
start_delayed
echo "data made and v1 published in $((($(now) - start) / 1000000)) s"

# First install of the pack, against curl.exe fetching the URLs the engine
# asked for, with as many transfers at once; the wall time of each program
# under Wine, best of RUNS, alternating.
install_best= curl_best= install_bytes=
for run in $(seq "$RUNS"); do
  rm -rf "$WORK/pack-1" && mkdir "$WORK/pack-1"
  sync
  forget
  engine "$WORK/pack-1" "$NGINX/pack/manifest.json"
  install_bytes=$(served)
  if [[ -z $install_best || $E_WALL -lt $install_best ]]; then
    install_best=$E_WALL install_split=$(phases "$E_PHASES" "$E_SECONDS")
  fi
  curl_exe "$NGINX" "$NGINX_LOG"
  [[ $(served) == "$install_bytes" ]] || { echo "curl.exe fetched $(served) bytes, not $install_bytes" >&2; exit 1; }
  wall=$C_WALL
  if [[ -z $curl_best || $wall -lt $curl_best ]]; then curl_best=$wall; fi
done
same "$WORK/pack-1" "$DATA/pack-1"
rm -rf "$WORK/curl"
forget
mkdir "$WORK/small-1"
engine "$WORK/small-1" "$NGINX/small/manifest.json"
small_install_bytes=$(served) small_install_wall=$E_WALL small_install_split=$(phases "$E_PHASES" "$E_SECONDS")
same "$WORK/small-1" "$DATA/small-1"

# --- v2 --------------------------------------------------------------------
start=$(now)
cp -a "$WWW/pack" "$WWW/pack-b" && mv "$WWW/pack" "$WWW/pack-a"
cp -a "$WWW/f1-pack" "$WWW/f1-pack-b" && mv "$WWW/f1-pack" "$WWW/f1-pack-a"
for scenario in pack-a pack-b small; do
  v2=$scenario
  [[ $scenario == small ]] && v2=small-2
  publish "$DATA/$v2" "$WWW/$scenario" 2
  publish "$DATA/$v2" "$WWW/f1-$scenario" 2 --format 1
  # casync's store of v2 (its default 64 KiB chunks, zstd), served by nginx.
  mkdir -p "$WWW/casync-$scenario"
  casync --compression=zstd --store="$WWW/casync-$scenario/store" make "$WWW/casync-$scenario/v2.caidx" \
    "$DATA/$v2" >/dev/null
done
echo "v2 published (both formats and casync) in $((($(now) - start) / 1000000)) s"

# Format 1: the packed copies of the files v1 lacks, the manifest and its signature.
format1() {
  python3 - "$1/releases/1/manifest.json" "$1/manifest.json" "$2" <<'PY'
import json, os, sys
old = {(f["path"], f["sha256"]) for f in json.load(open(sys.argv[1]))["files"]}
changed = [f for f in json.load(open(sys.argv[2]))["files"] if (f["path"], f["sha256"]) not in old]
with open(sys.argv[3], "w") as urls:
    urls.writelines(f["packed"] + "\n" for f in changed)
print(sum(f["packedSize"] for f in changed) + os.path.getsize(sys.argv[2]) + 64, len(changed))
PY
}

declare -A bytes seconds delayed split delayed_split delayed_curl manifest f1 f1files casync rsync rsyncz xdelta
for scenario in pack-a pack-b small; do
  v1=${scenario%-?}-1 v2=$scenario
  [[ $scenario == small ]] && v1=small-1 v2=small-2

  for server in "$NGINX" "$DELAYED"; do
    rm -rf "$WORK/update" && cp -a "$WORK/$v1" "$WORK/update"
    sync
    forget
    engine "$WORK/update" "$server/$scenario/manifest.json"
    same "$WORK/update" "$DATA/$v2"
    if [[ $server == "$NGINX" ]]; then
      bytes[$scenario]=$(served) seconds[$scenario]=$E_SECONDS manifest[$scenario]=$(served 'manifest[.]json')
      split[$scenario]=$(phases "$E_PHASES" "$E_SECONDS")
    else
      delayed[$scenario]=$E_SECONDS delayed_split[$scenario]=$(phases "$E_PHASES" "$E_SECONDS")
      # The same requests by curl.exe: what the download phase could take.
      curl_exe "$DELAYED" "$DELAYED_LOG"
      delayed_curl[$scenario]=$C_WALL
    fi
  done

  read -r "f1[$scenario]" "f1files[$scenario]" < <(format1 "$WWW/f1-$scenario" "$TMP/f1-$scenario.list")

  rm -rf "$WORK/casync"
  forget
  casync --store="$NGINX/casync-$scenario/store/" --seed="$DATA/$v1" extract \
    "$NGINX/casync-$scenario/v2.caidx" "$WORK/casync" >/dev/null 2>"$TMP/casync.err" || { cat "$TMP/casync.err" >&2; exit 1; }
  diff -rq "$WORK/casync" "$DATA/$v2" >/dev/null || { echo "casync's extract differs from $v2" >&2; exit 1; }
  casync[$scenario]=$(served)

  for z in "" zstd; do
    rm -rf "$WORK/rsync" && cp -a "$DATA/$v1" "$WORK/rsync"
    out=$(rsync -a --ignore-times --no-whole-file --stats --no-human-readable ${z:+--compress --compress-choice=zstd} \
      "$DATA/$v2/" "$WORK/rsync/")
    value=$(sed -n 's/^Total bytes sent: *//p' <<<"$out")
    if [[ -z $z ]]; then rsync[$scenario]=$value; else rsyncz[$scenario]=$value; fi
  done
  rm -rf "$WORK/rsync" "$WORK/casync"

  if [[ $scenario == small ]]; then
    for v in "$v1" "$v2"; do
      tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$DATA/$v" -cf "$WORK/$v.tar" .
    done
    old=$WORK/$v1.tar new=$WORK/$v2.tar
  else
    old=$DATA/$v1/data/pack.bin new=$DATA/$v2/data/pack.bin
  fi
  # A source window over the whole old file, so that xdelta3 sees every match.
  window=$((64 << 20))
  while ((window < $(stat -c %s "$old"))); do window=$((window * 2)); done
  xdelta3 -9 -e -f -B "$window" -s "$old" "$new" "$WORK/patch.xd3"
  xdelta[$scenario]=$(stat -c %s "$WORK/patch.xd3")
  rm -f "$WORK/patch.xd3" "$WORK"/*.tar
done

# aria2c fetching the small update's changed files (their format 1 packed
# copies) from the delayed server.
sed "s|^|$DELAYED/f1-small/|" "$TMP/f1-small.list" >"$TMP/aria2.list"
rm -rf "$WORK/aria2"
forget
start=$(now)
aria2c -q -x16 -j16 --file-allocation=none --allow-overwrite=true -d "$WORK/aria2" -i "$TMP/aria2.list"
aria2_us=$(($(now) - start))
aria2_bytes=$(served)

# --- results ---------------------------------------------------------------
goals_missed=0
goal() {  # goal TEXT A OP B: met when A OP B holds (OP: <= or >=)
  if awk -v a="$2" -v b="$4" "BEGIN { exit !(a $3 b) }"; then
    printf '  met:    %s\n' "$1"
  else
    printf '  MISSED: %s\n' "$1"
    goals_missed=$((goals_missed + 1))
  fi
}

echo
echo "first install of the pack ($(mib "$install_bytes") packed, $(mib $((PACK_MIB << 20))) unpacked), best of $RUNS:"
awk -v b="$install_bytes" -v e="$install_best" -v c="$curl_best" -v where="$install_split" 'BEGIN {
  printf "  engine:   %.1f s, %.1f MB/s (%s)\n  curl.exe: %.1f s, %.1f MB/s (the same URLs, as many at once)\n", e / 1e6, b / e, where, c / 1e6, b / c }'
awk -v b="$small_install_bytes" -v e="$small_install_wall" -v where="$small_install_split" 'BEGIN {
  printf "first install of the small files: %.1f MiB in %.1f s (%s)\n", b / 1048576, e / 1e6, where }'
echo
echo "updates, bytes downloaded (ratio: the engine's bytes over theirs):"
printf '  %-7s %12s %12s %12s %12s %12s %12s %12s\n' "" engine "(manifest)" "format 1" casync rsync "rsync zstd" "xdelta3 -9"
for scenario in pack-a pack-b small; do
  printf '  %-7s %12d %12d %12d %12d %12d %12d %12d\n' "$scenario" "${bytes[$scenario]}" "${manifest[$scenario]}" \
    "${f1[$scenario]}" "${casync[$scenario]}" "${rsync[$scenario]}" "${rsyncz[$scenario]}" "${xdelta[$scenario]}"
  printf '  %-7s %12s %12s %12s %12s %12s %12s %12s\n' ratio "" "" "$(ratio3 "${bytes[$scenario]}" "${f1[$scenario]}")" \
    "$(ratio3 "${bytes[$scenario]}" "${casync[$scenario]}")" "$(ratio3 "${bytes[$scenario]}" "${rsync[$scenario]}")" \
    "$(ratio3 "${bytes[$scenario]}" "${rsyncz[$scenario]}")" "$(ratio3 "${bytes[$scenario]}" "${xdelta[$scenario]}")"
done
echo "  (engine: manifest (packed), signature and chunks as served; format 1: the changed files' packed copies and the"
echo "   manifest; casync: index and chunks as served; rsync: its total bytes sent)"
echo "updates, the engine's time (its own, under Wine):"
for scenario in pack-a pack-b small; do
  printf '  %-7s %6.2f s from nginx (%s)\n  %-7s %6.2f s with %d ms a request (%s)\n' "$scenario" \
    "${seconds[$scenario]}" "${split[$scenario]}" "" "${delayed[$scenario]}" "$DELAY_MS" "${delayed_split[$scenario]}"
  printf '  %-7s %6.2f s curl.exe (Wine'"'"'s start included), the same requests, as many at once\n' "" \
    "$(awk -v t="${delayed_curl[$scenario]}" 'BEGIN { print t / 1e6 }')"
done
awk -v t="$aria2_us" -v b="$aria2_bytes" -v n="${f1files[small]}" -v d="$DELAY_MS" 'BEGIN {
  printf "  aria2c -x16 -j16, the small update'"'"'s %d changed files (format 1, %d bytes), %d ms a request: %.2f s\n", n, b, d, t / 1e6 }'

echo
echo "goals:"
for scenario in pack-a pack-b small; do
  r=$(ratio "${bytes[$scenario]}" "${casync[$scenario]}")
  goal "$scenario: bytes at most casync's: $r of casync" "$r" "<=" 1
  r=$(ratio "${bytes[$scenario]}" "${xdelta[$scenario]}")
  goal "$scenario: bytes at most 1.5x the xdelta3 patch: $r of it" "$r" "<=" 1.5
done
r=$(ratio "${delayed[small]}" "$(awk -v t="$aria2_us" 'BEGIN { print t / 1e6 }')")
goal "small, ${DELAY_MS} ms a request: faster than aria2c: $r of its time" "$r" "<" 1
r=$(ratio "$curl_best" "$install_best")
goal "first install: at least 0.95 of curl.exe's throughput: $r of it" "$r" ">=" 0.95

# --- memory ----------------------------------------------------------------
if ((QUICK)); then
  echo "  skipped: peak memory from a 100 MiB to a 6 GiB file (--quick)"
else
  for size in 100 6144; do
    python3 bench/update_data.py sparse "$DATA/mem-$size" "$size"
    publish "$DATA/mem-$size" "$WWW/mem-$size" 1
    rm -rf "$WORK/mem" && mkdir "$WORK/mem"
    engine "$WORK/mem" "$NGINX/mem-$size/manifest.json"
    cmp -s "$WORK/mem/big.bin" "$DATA/mem-$size/big.bin" || { echo "the engine's $size MiB file differs" >&2; exit 1; }
    printf -v "peak_$size" '%s' "$E_PEAK"
    printf -v "manifest_$size" '%s' "$(stat -c %s "$WWW/mem-$size/manifest.json")"
    rm -rf "$WORK/mem" "$DATA/mem-$size" "$WWW/mem-$size"
  done
  echo "  (the manifests: $manifest_100 bytes for 100 MiB, $manifest_6144 for 6 GiB)"
  r=$(ratio "$peak_6144" "$peak_100")
  goal "peak working set flat (at most 1.25x): $(mib "$peak_100") for 100 MiB, $(mib "$peak_6144") for 6 GiB: $r" \
    "$r" "<=" 1.25
fi
echo "$goals_missed goals missed"
