# Sourced by the scripts: a private wine prefix under the build folder, with a persistent
# wineserver so that ctest does not wait for wine's system processes after every test.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_start() {
  export WINEPREFIX=${WINEPREFIX:-$VELTRANE_BUILD/wineprefix}
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true  # detached: it outlives this command; may already run
  if [ ! -f "$WINEPREFIX/.booted" ]; then
    echo "wine: creating prefix $WINEPREFIX (once, ~15 s)"
    "$WINE" wineboot -u </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.booted"
  else
    "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  fi
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1 || true
}
