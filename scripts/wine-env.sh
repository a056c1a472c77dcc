# Sourced by the scripts: a private wine prefix under the build folder, with a persistent
# wineserver so that ctest does not wait for wine's system processes after every test.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

# The prefix exists and wine's own processes run, started apart from this terminal and its
# output: they would otherwise hold a caller's pipe open, or take a Ctrl-C meant for a tool.
wine_boot() {
  export WINEPREFIX=${WINEPREFIX:-$VELTRANE_BUILD/wineprefix}
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/.booted" ]; then
    echo "wine: creating prefix $WINEPREFIX (once, ~15 s)" >&2
    setsid -w "$WINE" wineboot -u </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.booted"
  else
    setsid -w "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

# For test runs: the same, with a wineserver that stays until wine_stop.
wine_start() {
  export WINEPREFIX=${WINEPREFIX:-$VELTRANE_BUILD/wineprefix}
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # detached: it outlives this command; may already run
  wine_boot
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1 || true
}
