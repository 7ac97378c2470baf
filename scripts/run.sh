#!/usr/bin/env bash
# Sets up the machine, builds, and runs the launcher's main job under Wine:
# the demo patch server (127.0.0.1) serves the default launcher movie and a
# release of the demo game signed with the demo key (made by the native
# morvane-publish); the launcher plays the movie, which checks the release's
# signature, installs the game into build/demo/install, checks it and starts
# it; the launcher ends when the game does. Prints this run's log and where the screenshots are.
# Wine runs in a prefix of its own (MORVANE_WINEPREFIX, default prefix-run):
# ending the run stops that prefix's wineserver only, so the tests, the
# benchmarks or a run from another checkout keep theirs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh
cmake --preset native >/dev/null
cmake --build --preset native --target morvane-publish
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 --target launcher demo_game
cmake --preset i686 >/dev/null
cmake --build --preset i686 --target launcher demo_game

export MORVANE_WINEPREFIX=${MORVANE_WINEPREFIX:-$HOME/.cache/morvane-wine/prefix-run}
. scripts/wine-session.sh
wine_session_begin

demo=$root/build/demo
install=$demo/install
rm -rf "$demo" && mkdir -p "$install"
cp build/x86_64/bin/launcher.exe "$install/"

server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  wine_session_end
}
trap cleanup EXIT

# The server writes the launcher's config.txt into the install folder.
# Each game file takes 1.5 s to arrive, so the patch can be watched.
# The release is published at the server's start, version 1.
python3 demo/server/demo_server.py --port 0 --publisher build/native/bin/morvane-publish \
  --game-exe build/x86_64/bin/demo_game.exe \
  --file-seconds 1.5 --log "$demo/server.log" --write-config "$install" >"$demo/server.out" &
server_pid=$!
for _ in $(seq 300); do grep -q '^PORT ' "$demo/server.out" && break; sleep 0.1; done
grep -q '^PORT ' "$demo/server.out" || { echo "run: the demo server did not start" >&2; exit 1; }
echo "== demo patch server on 127.0.0.1:$(sed -n 's/^PORT //p' "$demo/server.out")"

documents=$("$MORVANE_WINE" cmd /c 'echo %USERPROFILE%' | tr -d '\r')\\Documents
log_folder=$("$MORVANE_WINE" winepath -u "$documents\\vasklog" 2>/dev/null | tr -d '\r')
mkdir -p "$log_folder"
log=$log_folder/log.txt
before=0
[ -f "$log" ] && before=$(stat -c %s "$log")
this_run() { tail -c +"$((before + 1))" "$log" 2>/dev/null | tr -d '\r'; }

shot() { xwd -root -silent -display "$DISPLAY" | convert xwd:- "$demo/$1"; echo "== screenshot: $demo/$1"; }
# A coloured desktop behind the windows.
convert -size 1280x1024 gradient:'#3d8a5c-#1e4fa0' "$demo/desktop.png"
# (display ends with status 1 after setting the root window's picture.)
display -display "$DISPLAY" -window root "$demo/desktop.png" || true
fail() { echo "run: $*" >&2; this_run | tail -n 20 >&2; exit 1; }

# A start by the QQ Game Hall without an identity (LauncherType 1 in the
# server's config.txt): no launch report leaves the machine.
echo "== launcher (64-bit) under Wine: $install/launcher.exe"
# The game closes itself after 8 s (the signed release names no arguments).
(cd "$install" && MORVANE_DEMO_SECONDS=8 exec "$MORVANE_WINE" launcher.exe PID=DEMO) &
launcher_pid=$!
for _ in $(seq 300); do this_run | grep -q 'FlashLog: Update started' && break; sleep 0.1; done
this_run | grep -q 'FlashLog: Update started' || fail "the launcher's movie never started the update"
sleep 3
shot launcher.png
for _ in $(seq 900); do this_run | grep -q 'FlashLog: Game started' && break; sleep 0.1; done
this_run | grep -q 'FlashLog: Game started' ||
  fail "the game never started (the launcher's last lines follow; the server's requests: $demo/server.log)"
sleep 2
shot game.png
status=0
wait "$launcher_pid" || status=$?

echo "== exit code $status; log: $log"
this_run
echo "== installed files:"
(cd "$install" && find . -type f | sort)
[ "$status" -eq 0 ] || fail "the launcher ended with exit code $status"

# The default configuration: the launcher dialog with its login page (Wine
# has no engine to render the page, so its area stays empty, and Wine draws
# the layered dialog without its transparency: the dark box around the
# artwork). Closed after the screenshot.
echo "== launcher (64-bit) with its default configuration: the launcher dialog"
mkdir -p "$demo/default"
cp build/x86_64/bin/launcher.exe "$demo/default/"
before=$(stat -c %s "$log")
(cd "$demo/default" && WINEDLLOVERRIDES=mshtml=d exec "$MORVANE_WINE" launcher.exe) &
dialog_pid=$!
for _ in $(seq 300); do this_run | grep -q 'OnBeforeNavigate: ' && break; sleep 0.1; done
this_run | grep -q 'OnBeforeNavigate: ' || fail "the launcher dialog never showed its login page"
sleep 2
shot dialog.png
"$MORVANE_WINE" taskkill /f /im launcher.exe >/dev/null 2>&1 || true
wait "$dialog_pid" 2>/dev/null || true
echo "== the shipped 32-bit launcher: build/i686/bin/launcher.exe"
