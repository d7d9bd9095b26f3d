#!/usr/bin/env bash
# One large-file download through the launcher window (Qt, offscreen
# platform: every progress report is applied to the real labels and bars and
# painted) against the same download through the console front end, both
# from php -S with download.php on 127.0.0.1, into an empty game folder each
# run. The window's time ends when its status line reads the final text (the
# window stays open for Start); the console's when it exits. Target: the
# window under 2 % slower.
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), WINDOW_BENCH_MB (default 256), BENCH_RUNS (default 5).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/window-vs-console
MB=${WINDOW_BENCH_MB:-256}
RUNS=${BENCH_RUNS:-5}
CLIENT=$DATA/client-$MB
ROOT=$DATA/server-$MB
for p in launcher packsmith publish; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
mkdir -p "$DATA"

if [[ ! -f $CLIENT.complete ]]; then
  echo "== generating one file of $MB MiB and publishing it"
  rm -rf "$CLIENT" "$ROOT"
  mkdir -p "$CLIENT/data"
  # Text-like content with some random stretches: bzip2 compresses it about
  # four to one, so the transfer is not the only cost.
  python3 - "$CLIENT/data/world.pak" "$MB" <<'PY'
import os, random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(6)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
with open(path, "wb") as f:
    left = mb << 20
    while left > 0:
        block = b" ".join(rng.choice(words) for _ in range(20000)) + b"\n" + os.urandom(16384)
        block = block[:left]
        f.write(block)
        left -= len(block)
PY
  "$BIN/publish" "$CLIENT" "$ROOT" >/dev/null
  touch "$CLIENT.complete"
fi

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$PORT" -t "$ROOT" >/dev/null 2>&1 &
PHP=$!
trap 'kill $PHP 2>/dev/null || true' EXIT
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break; sleep 0.05; done

"$BIN/packsmith" make "$BIN/launcher" "$DATA/launcher" --base-url "http://127.0.0.1:$PORT/" --game-exe game.exe \
  --no-shortcut 1 --deployment "$SRC/deploy/demo" >/dev/null
GAME=$DATA/game

fresh_game() {
  rm -rf "$GAME"
  mkdir -p "$GAME"
  cp "$DATA/launcher" "$GAME/launcher"
}

now() { date +%s.%N; }

# Each run prints "<wall seconds> <CPU seconds of the launcher>". The CPU time
# says what the window costs even when other work on the machine stretches
# the wall-clock times.
console_run() {
  fresh_game
  local t0 t1 pid cpu
  t0=$(now)
  (cd "$GAME" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./launcher --console >/dev/null) &
  pid=$!
  cpu=0
  while kill -0 "$pid" 2>/dev/null; do
    cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$pid/stat" 2>/dev/null || echo "$cpu")
    grep -q "^State:.*Z" "/proc/$pid/status" 2>/dev/null && break
    sleep 0.005
  done
  wait "$pid"
  t1=$(now)
  echo "$t0 $t1 $cpu" | awk '{printf "%.3f %.2f\n", $2 - $1, $3}'
}

window_run() {
  fresh_game
  local t0 t1 pid cpu
  t0=$(now)
  (cd "$GAME" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen \
    LAUNCHER_STATUS_LOG="$GAME/status.log" ./launcher >/dev/null 2>&1) &
  pid=$!
  until grep -q "You may start the game" "$GAME/status.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the window ended early" >&2; exit 1; }
    sleep 0.005
  done
  t1=$(now)
  cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$t0 $t1 $cpu" | awk '{printf "%.3f %.2f\n", $2 - $1, $3}'
}

check_game() {
  cmp -s "$CLIENT/data/world.pak" "$GAME/data/world.pak" || { echo "the download is wrong" >&2; exit 1; }
}

echo "== $MB MiB through the window (offscreen) and through the console, $RUNS runs each, alternating;" \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
cw=() cc=() ww=() wc=()
for i in $(seq "$RUNS"); do
  read -r a b <<<"$(console_run)"; check_game; cw+=("$a") cc+=("$b")
  read -r c d <<<"$(window_run)"; check_game; ww+=("$c") wc+=("$d")
  echo "run $i: console ${a}s (CPU ${b}s)  window ${c}s (CPU ${d}s)"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
awk -v c="$(median "${cw[@]}")" -v w="$(median "${ww[@]}")" -v cc="$(median "${cc[@]}")" -v wc="$(median "${wc[@]}")" \
  -v mb="$MB" 'BEGIN {
  printf "median wall: console %.3fs (%.1f MiB/s), window %.3fs (%.1f MiB/s): the window %+.1f %% (target: under +2 %%)\n",
         c, mb / c, w, mb / w, (w / c - 1) * 100
  printf "median CPU:  console %.2fs, window %.2fs: %+.1f %%\n", cc, wc, (wc / cc - 1) * 100 }'
# Each window run follows its console run: the median of the pairs' ratios
# leaves out how the whole machine drifts from one pair to the next.
ratios=()
for i in "${!cw[@]}"; do ratios+=("$(awk -v c="${cw[$i]}" -v w="${ww[$i]}" 'BEGIN {printf "%.5f", w / c}')"); done
awk -v r="$(median "${ratios[@]}")" 'BEGIN {printf "median of the pairs: the window %+.1f %% (target: under +2 %%)\n", (r - 1) * 100}'
