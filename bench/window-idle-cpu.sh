#!/usr/bin/env bash
# CPU the launcher window takes while it only waits for the player: the Qt
# window (Linux, Xvfb) and the Win32 window (wine, same Xvfb), each as the
# given build and, when given, as an earlier build, side by side in one run.
# Two idle states: "nothing animates" (a deployment whose Start face is a
# still picture; the client is up to date, the window waits) and "Start
# animates" (the demo's 48-frame Start face, 30 ms a frame). CPU is the
# process's user + system time over WINDOW_IDLE_SECONDS (default 20) after
# a settling pause, in % of one core; under wine the wineserver's share is
# shown beside it. Target: under 0.5 % of a core while nothing animates.
#
# usage: bench/window-idle-cpu.sh
# Environment: BUILD_DIR (default build/: launcher, packsmith, publish),
# WIN_BUILD_DIR (default build-win/: launcher.exe; empty to skip wine),
# BEFORE_QT, BEFORE_WIN (earlier launcher binaries to compare with).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/.." && pwd)
BIN=$(cd "${BUILD_DIR:-$SRC/build}" && pwd)/bin
WIN_BUILD_DIR=${WIN_BUILD_DIR-$SRC/build-win}
SECONDS_IDLE=${WINDOW_IDLE_SECONDS:-20}
source "$SRC/scripts/window-session.sh" window-idle
for p in launcher packsmith publish; do [[ -x $BIN/$p ]] || fail "$BIN/$p is missing: build first"; done
start_display

# One up-to-date client on the server: the window ends its run at once and
# then only waits.
python3 "$SRC/demo/make-client.py" 1 "$WORK/client" >/dev/null
"$BIN/publish" "$WORK/client" "$WORK/server" >/dev/null 2>&1
serve_php "$WORK/server" /dev/null || fail "php -S did not start"
PORT=$PHP_PORT

# The still deployment: the demo with frame 0 of each Start face only.
cp -r "$SRC/deploy/demo" "$WORK/still"
/usr/bin/python3 - "$WORK/still/skin" <<'PY'
import sys
from PIL import Image
for n in ("54", "55", "154", "155"):
    path = f"{sys.argv[1]}/{n}.png"
    Image.open(path).crop((0, 0, 158, 36)).save(path)
PY

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# measure NAME LAUNCHER DEPLOYMENT KIND(qt|wine)
measure() {
  local name=$1 binary=$2 deployment=$3 kind=$4 game=$WORK/game-$RANDOM
  mkdir -p "$game"
  cp -r "$WORK/client/." "$game/"
  printf "#!/bin/sh\n" >"$game/game.exe"
  chmod +x "$game/game.exe"
  local exe=launcher
  [[ $kind == wine ]] && exe=launcher.exe
  "$BIN/packsmith" make "$binary" "$game/$exe" --base-url "http://127.0.0.1:$PORT/" --game-exe game.exe \
    --no-shortcut 1 --deployment "$deployment" >/dev/null
  local log=$game/status.log pid
  if [[ $kind == wine ]]; then
    (cd "$game" && LAUNCHER_STATUS_LOG=$log exec wine "$exe" </dev/null >/dev/null 2>&1) &
  else
    (cd "$game" && LAUNCHER_STATUS_LOG=$log QT_QPA_PLATFORM=xcb exec "./$exe" </dev/null >/dev/null 2>&1) &
  fi
  pid=$!
  for _ in $(seq 600); do grep -q "You may start the game" "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q "You may start the game" "$log" 2>/dev/null || { echo "$name: the window did not finish its run" >&2; kill "$pid"; return 1; }
  sleep 3
  local server
  server=$(pgrep -n wineserver || true)
  local a0 s0 a1 s1
  a0=$(cpu_ticks "$pid")
  s0=$([[ $kind == wine && -n $server ]] && cpu_ticks "$server" || echo 0)
  sleep "$SECONDS_IDLE"
  a1=$(cpu_ticks "$pid")
  s1=$([[ $kind == wine && -n $server ]] && cpu_ticks "$server" || echo 0)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local own extra=""
  own=$(awk -v d=$((a1 - a0)) -v t="$ticks" -v s="$SECONDS_IDLE" 'BEGIN{printf "%.2f", 100 * d / t / s}')
  [[ $kind == wine ]] &&
    extra=$(awk -v d=$((s1 - s0)) -v t="$ticks" -v s="$SECONDS_IDLE" 'BEGIN{printf "  (+ wineserver %.2f %%)", 100 * d / t / s}')
  printf '%-34s %6s %% of a core%s\n' "$name" "$own" "$extra"
}

echo "== idle CPU of the launcher window over $SECONDS_IDLE s (lower is better)"
for state in "nothing animates:$WORK/still" "Start animates:$SRC/deploy/demo"; do
  label=${state%%:*} deployment=${state#*:}
  [[ -n ${BEFORE_QT:-} ]] && measure "Qt, before   - $label" "$BEFORE_QT" "$deployment" qt
  measure "Qt, now      - $label" "$BIN/launcher" "$deployment" qt
  if [[ -n $WIN_BUILD_DIR ]]; then
    export WINEPREFIX=${WINEPREFIX:-$(cd "$WIN_BUILD_DIR" && pwd)/wineprefix} WINEDEBUG=-all
    [[ -n ${BEFORE_WIN:-} ]] && measure "wine, before - $label" "$BEFORE_WIN" "$deployment" wine
    measure "wine, now    - $label" "$(cd "$WIN_BUILD_DIR" && pwd)/bin/launcher.exe" "$deployment" wine
  fi
done
