# Sourced by the run and test scripts: a Wine prefix of the project's own, one
# wineserver kept alive for the whole session (programs then start in a
# fraction of a second) and an X display (Xvfb) when there is none.
# wine_session_end stops what wine_session_begin started.

MORVANE_WINE=/usr/lib/wine/wine64
MORVANE_WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=${MORVANE_WINEPREFIX:-$HOME/.cache/morvane-wine/prefix64}
export WINEDEBUG=${WINEDEBUG:--all}
_wine_xvfb_pid=

wine_session_begin() {
  if [ -z "${DISPLAY:-}" ]; then
    local fd_file
    fd_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
    _wine_xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$fd_file")"
    rm -f "$fd_file"
    echo "wine-session: Xvfb on $DISPLAY"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-session: creating the Wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # No Mono or Gecko installer prompts while the prefix is made.
    WINEDLLOVERRIDES="mscoree,mshtml=" "$MORVANE_WINE" wineboot -i >/dev/null 2>&1
    "$MORVANE_WINESERVER" -w
    # Wine links Documents and the other shell folders to $HOME; the project's
    # prefix keeps them inside itself, so the launcher's log stays there too.
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos}; do
      if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
    done
  fi
  # Fails harmlessly when a server for this prefix is already running.
  "$MORVANE_WINESERVER" -p 2>/dev/null || true
  # Start Wine's own services now: they live as long as the server and keep
  # the output of the program that started them open, which would be a
  # test runner's pipe that then never closes.
  "$MORVANE_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_session_end() {
  "$MORVANE_WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$_wine_xvfb_pid" ]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
  fi
}
