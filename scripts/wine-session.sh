# Sourced by the run and test scripts: a Wine prefix of the project's own, one
# wineserver kept alive for the whole session (programs then start in a
# fraction of a second) and an X display (Xvfb) when there is none.
# wine_session_begin32, called after it, does the same for the 32-bit build's
# prefix when this machine runs 32-bit programs (scripts/wine32-setup.sh).
# wine_session_end stops what both started.

MORVANE_WINE=/usr/lib/wine/wine64
MORVANE_WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=${MORVANE_WINEPREFIX:-$HOME/.cache/morvane-wine/prefix64}
# The 32-bit build's prefix (scripts/wine-run32): a 64-bit prefix too, made
# while Wine's 32-bit side is installed, so that it has that side as well.
MORVANE_WINEPREFIX32=${MORVANE_WINEPREFIX32:-$HOME/.cache/morvane-wine/prefix32}
_wine_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
_wine_prefixes=()
export WINEDEBUG=${WINEDEBUG:--all}
_wine_xvfb_pids=()

# Makes the prefix $1 when it is missing and keeps a wineserver for it.
_wine_prefix_start() {
  local prefix=$1
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine-session: creating the Wine prefix $prefix"
    mkdir -p "$prefix"
    # No Mono or Gecko installer prompts while the prefix is made.
    WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" "$MORVANE_WINE" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix "$MORVANE_WINESERVER" -w
    # Wine links Documents and the other shell folders to $HOME; the project's
    # prefix keeps them inside itself, so the launcher's log stays there too.
    local folder
    for folder in "$prefix"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos}; do
      if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
    done
  fi
  # Fails harmlessly when a server for this prefix is already running.
  WINEPREFIX=$prefix "$MORVANE_WINESERVER" -p 2>/dev/null || true
  # Start Wine's own services now: they live as long as the server and keep
  # the output of the program that started them open, which would be a
  # test runner's pipe that then never closes.
  WINEPREFIX=$prefix "$MORVANE_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  _wine_prefixes+=("$prefix")
}

# Starts an Xvfb display of its own: its name (":N") in _wine_xvfb_display.
_wine_xvfb_start() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  _wine_xvfb_pids+=($!)
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  _wine_xvfb_display=":$(cat "$fd_file")"
  rm -f "$fd_file"
}

# The 32-bit prefix, and an X display of its own in MORVANE_DISPLAY32, so
# that its tests may run beside the 64-bit ones: they share no drive letters,
# no log and no screen.
wine_session_begin32() {
  local why
  if ! why=$("$_wine_scripts/wine32-setup.sh" --check); then
    echo "wine-session: no 32-bit prefix, 32-bit Windows programs cannot run here: $why"
    return 0
  fi
  _wine_xvfb_start
  export MORVANE_DISPLAY32=$_wine_xvfb_display
  echo "wine-session: Xvfb on $MORVANE_DISPLAY32 for the 32-bit prefix"
  DISPLAY=$MORVANE_DISPLAY32 _wine_prefix_start "$MORVANE_WINEPREFIX32"
}

wine_session_begin() {
  if [ -z "${DISPLAY:-}" ]; then
    _wine_xvfb_start
    export DISPLAY=$_wine_xvfb_display
    echo "wine-session: Xvfb on $DISPLAY"
  fi
  _wine_prefix_start "$WINEPREFIX"
}

wine_session_end() {
  local prefix
  ((${#_wine_prefixes[@]})) || _wine_prefixes=("$WINEPREFIX")
  for prefix in "${_wine_prefixes[@]}"; do
    WINEPREFIX=$prefix "$MORVANE_WINESERVER" -k >/dev/null 2>&1 || true
  done
  _wine_prefixes=()
  local pid
  for pid in "${_wine_xvfb_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  _wine_xvfb_pids=()
}
