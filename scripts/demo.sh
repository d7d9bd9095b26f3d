#!/usr/bin/env bash
# ./run demo (after the build): publishes version 2 of the demo client on a
# local update server (php -S with download.php), prepares a game folder
# holding version 1 (files missing, files changed, one file above 9 MiB),
# and updates it with the launcher in console mode; a second run shows the
# quick check finding nothing to do. Everything lands in demo-run/.
#
# Each step is a function so that later steps (a deployment baked into the
# launcher with packsmith, the window) slot in without rewriting the rest.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT/build/bin}
RUN=$ROOT/demo-run
GAME_EXE=game
PHP_PID=""
BASE_URL=""

step() { printf '\n== %s\n' "$*"; }

stop_server() {
  if [[ -n $PHP_PID ]]; then
    kill "$PHP_PID" 2>/dev/null || true
    wait "$PHP_PID" 2>/dev/null || true
    PHP_PID=""
  fi
}
trap stop_server EXIT

make_clients() {
  step "demo client, versions 1 and 2 (demo/make-client.py)"
  rm -rf "$RUN/client-v1" "$RUN/client-v2"
  python3 "$ROOT/demo/make-client.py" 1 "$RUN/client-v1"
  python3 "$ROOT/demo/make-client.py" 2 "$RUN/client-v2"
  echo "version 2: $(find "$RUN/client-v2" -type f | wc -l) files, $(du -sh "$RUN/client-v2" | cut -f1)"
}

publish_server() {
  step "publishing version 2 into demo-run/server"
  "$BIN/publish" "$RUN/client-v2" "$RUN/server"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {
  local port
  port=$(free_port)
  php -S "127.0.0.1:$port" -t "$RUN/server" >"$RUN/php.log" 2>&1 &
  PHP_PID=$!
  BASE_URL="http://127.0.0.1:$port/"
  for _ in $(seq 100); do
    curl -sf -o /dev/null "${BASE_URL}files.xml" && break
    sleep 0.1
  done
  step "update server: $BASE_URL (php -S, log in demo-run/php.log)"
}

# The game folder holds version 1 and the launcher, as a player's would.
prepare_game() {
  step "game folder demo-run/game: version 1 of the client"
  rm -rf "$RUN/game"
  cp -r "$RUN/client-v1" "$RUN/game"
  bake_deployment
}

# The demo deployment (deploy/demo: skin, strings, font, design, links) and
# the server address go into the game folder's copy of the launcher. No
# desktop shortcut: the demo leaves the player's desktop alone.
bake_deployment() {
  step "packsmith make: the demo deployment baked into demo-run/game/launcher"
  "$BIN/packsmith" make "$BIN/launcher" "$RUN/game/launcher" --base-url "$BASE_URL" \
    --game-exe "$GAME_EXE" --no-shortcut 1 --deployment "$ROOT/deploy/demo"
  "$BIN/packsmith" show "$RUN/game/launcher" | grep -v -e '^  string ' -e '^  name DESIGN/'
}

# The launcher carries its deployment, so it needs only --console.
launcher_args() {
  echo --console
}

run_launcher() {
  step "launcher $*"
  local args
  read -r -a args <<<"$(launcher_args)"
  (cd "$RUN/game" && ./launcher "${args[@]}" "$@")
}

check_game() {
  if diff -r -q -x launcher -x data.dat "$RUN/client-v2" "$RUN/game" >/dev/null; then
    echo "demo-run/game now matches version 2 of the client"
  else
    echo "demo-run/game differs from version 2:" >&2
    diff -r -q -x launcher -x data.dat "$RUN/client-v2" "$RUN/game" >&2 || true
    return 1
  fi
}

main() {
  mkdir -p "$RUN"
  make_clients
  publish_server
  start_server
  prepare_game
  run_launcher
  check_game
  step "second run: the quick check finds nothing to fetch"
  run_launcher
  window_demo
}

# ---- The launcher window ---------------------------------------------------
# With a display, the demo launcher updates its own copy of version 1 in its
# window (both bars, the counts and the speed move); when the status line
# says the game may start, Start is pressed (with xdotool; by the viewer when
# xdotool is missing) and starts the stand-in game (demo/standin-game).
# LAUNCHER_STATUS_LOG is the window's test hook: every status line shown.
window_demo() {
  if [[ -z ${DISPLAY:-} ]]; then
    step "no DISPLAY: the window step is skipped"
    return 0
  fi
  local dir=$RUN/game-window
  step "the launcher window: updating demo-run/game-window (version 1) from $BASE_URL"
  rm -rf "$dir"
  cp -r "$RUN/client-v1" "$dir"
  mkdir -p "$dir/stand-in"
  cp "$ROOT/demo/standin-game" "$dir/stand-in/standin-game"
  "$BIN/packsmith" make "$BIN/launcher" "$dir/launcher" --base-url "$BASE_URL" \
    --game-exe 'stand-in\standin-game' --no-shortcut 1 --deployment "$ROOT/deploy/demo" >/dev/null
  (cd "$dir" && LAUNCHER_STATUS_LOG="$dir/status.log" exec ./launcher) &
  local pid=$!
  until grep -q "You may start the game" "$dir/status.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the launcher window ended early" >&2; return 1; }
    sleep 0.1
  done
  sed 's/^/status: /' "$dir/status.log"
  sleep 2  # the lit Start button, for the viewer
  if command -v xdotool >/dev/null; then
    local win x y
    win=$(xdotool search --onlyvisible --name '^Korvale Vestra$' | head -1)
    eval "$(xdotool getwindowgeometry --shell "$win")"
    echo "pressing Start"
    xdotool mousemove $((X + 425)) $((Y + 567)) sleep 0.3 click 1
  else
    echo "press Start in the launcher window"
  fi
  wait "$pid"
  [[ -f $dir/standin-game.started ]] && echo "the stand-in game ran: $(cat "$dir/standin-game.started")"
}

main "$@"
