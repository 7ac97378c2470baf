#!/usr/bin/env bash
# Sets up the machine, builds the launcher and starts it under Wine.
# The launcher writes its log to the Wine user's Documents\vasklog\log.txt;
# the script creates that folder (the launcher never does) and prints the
# lines of this run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/bootstrap.sh
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 --target launcher
cmake --preset i686 >/dev/null
cmake --build --preset i686 --target launcher

. scripts/wine-session.sh
wine_session_begin
trap wine_session_end EXIT

documents=$("$MORVANE_WINE" cmd /c 'echo %USERPROFILE%' | tr -d '\r')\\Documents
log_folder=$("$MORVANE_WINE" winepath -u "$documents\\vasklog" 2>/dev/null | tr -d '\r')
mkdir -p "$log_folder"
before=0
[ -f "$log_folder/log.txt" ] && before=$(stat -c %s "$log_folder/log.txt")

echo "== launcher (64-bit) under Wine: build/x86_64/bin/launcher.exe"
status=0
"$MORVANE_WINE" build/x86_64/bin/launcher.exe "$@" || status=$?
echo "== exit code $status; log: $log_folder/log.txt"
tail -c +"$((before + 1))" "$log_folder/log.txt" | tr -d '\r'
echo "== the shipped 32-bit launcher: build/i686/bin/launcher.exe"
