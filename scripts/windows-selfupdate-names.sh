#!/usr/bin/env bash
# Self-update of the Windows launcher under wine in game folders whose names
# the command processor treats specially (&, (, ), ^, %, ', spaces,
# non-ASCII): in each, update.bat must run, swap the launcher and start the
# new one, which then brings the game up to date. The folders update at the
# same time; every wait is bounded.
#
# usage: scripts/windows-selfupdate-names.sh LINUX_BUILD WINDOWS_BUILD
# (wine's environment, WINEPREFIX and a running wineserver, comes from ./run)
set -euo pipefail
# The launcher update.bat starts has no arguments and no display here.
export LAUNCHER_CONSOLE=1
LINUX=$(cd "$1" && pwd)/bin
WIN=$(cd "$2" && pwd)/bin
WORK=$(mktemp -d "${TMPDIR:-/tmp}/windows-names.XXXXXX")
PHP_PID=""
cleanup() {
  [[ -n $PHP_PID ]] && kill "$PHP_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "windows-selfupdate-names: FAILED: $*" >&2
  exit 1
}

client=$WORK/client
mkdir -p "$client/data"
printf 'level one\n' >"$client/data/level1.map"
head -c 20000 /dev/urandom >"$client/game.exe"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
url="http://127.0.0.1:$port/"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$WORK/old.exe" --base-url "$url" --game-exe game.exe \
  --no-shortcut 1 >/dev/null || fail "packsmith (old)"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$WORK/launcher.exe" --base-url "$url" --game-exe game.exe \
  --no-shortcut 1 --spare-text "second build" >/dev/null || fail "packsmith (new)"
"$LINUX/publish" "$client" "$WORK/server" --self "$WORK/launcher.exe" >/dev/null || fail "publish --self"
php -S "127.0.0.1:$port" -t "$WORK/server" >"$WORK/php.log" 2>&1 &
PHP_PID=$!
for _ in $(seq 50); do
  curl -fs "${url}files.xml" >/dev/null && break
  sleep 0.1
done

names=("Program Files (x86)" "Tom & Jerry" "a^b" "100%" "it's" "two  spaces" "Größe Ω")
pids=()
for i in "${!names[@]}"; do
  dir=$WORK/games/${names[$i]}/game
  mkdir -p "$dir"
  cp "$WORK/old.exe" "$dir/launcher.exe"
  (cd "$dir" && timeout 120 wine launcher.exe --console </dev/null >"$WORK/run$i.log" 2>&1) &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { cat "$WORK/run$i.log"; fail "the launcher in \"${names[$i]}\" ended with an error"; }
done

swapped() {  # the folder holds the new launcher, the game, and no script
  [[ -f $1/data.dat && ! -e $1/update.bat && ! -e $1/launcher.exe.new ]] && cmp -s "$WORK/launcher.exe" "$1/launcher.exe" &&
    cmp -s "$client/game.exe" "$1/game.exe"
}
# update.bat waits about two seconds, swaps the files and starts the new
# launcher, which then updates the game.
for _ in $(seq 180); do
  all=1
  for name in "${names[@]}"; do swapped "$WORK/games/$name/game" || all=0; done
  ((all)) && break
  sleep 0.5
done
for i in "${!names[@]}"; do
  swapped "$WORK/games/${names[$i]}/game" || { cat "$WORK/run$i.log"; fail "no self-update in \"${names[$i]}\""; }
done
echo "windows-selfupdate-names: ok: update.bat replaced the launcher and the new one updated the game in ${#names[@]} folders"
