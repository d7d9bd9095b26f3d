#!/usr/bin/env bash
# The README's "Deploying for a real game", walked as a new operator walks it,
# from an empty folder: nginx + PHP-FPM from deploy/nginx over HTTPS with a
# certificate from the operator's own (test) CA, the game below a sub-path
# (https://127.0.0.1:<port>/game/), a signing key, a branded and keyed
# launcher, a fresh install from a folder holding only the launcher with the
# game program in a subfolder (started from another folder), an update that
# changes, adds and drops files, and a self-update. Every step checks what a
# player would see: exit codes, messages, the files on disk.
# Every run starts from another folder, as from a terminal.
#
# usage: tests/deploy-walkthrough.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "${1:-$ROOT/build/bin}" && pwd)
W=$(mktemp -d "${TMPDIR:-/tmp}/walkthrough.XXXXXX")
SERVER_PID=""
cleanup() {
  [[ -n $SERVER_PID ]] && { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }
  rm -rf "$W"
}
trap cleanup EXIT

step() { printf '== walkthrough: %s\n' "$*"; }
fail() {
  printf 'walkthrough FAILED: %s\n' "$*" >&2
  exit 1
}
# Runs the player's launcher from another folder (as a terminal would), keeps
# its output, and checks its exit code.
play() {  # expected-exit launcher-path
  local expected=$1 launcher=$2 code=0
  (cd "$W/elsewhere" && HOME=$W/home "$launcher" --console) >"$W/out.txt" 2>&1 || code=$?
  sed 's/^/   | /' "$W/out.txt" | tail -15
  ((code == expected)) || fail "$launcher exited $code, expected $expected"
}
# The player's folder holds exactly the client's files (besides the launcher
# and the launcher's own records), byte for byte.
same_client() {  # client-dir player-dir
  local f
  (cd "$1" && find . -type f) | sort >"$W/want.txt"
  while read -r f; do cmp -s "$1/$f" "$2/$f" || fail "$2/$f differs from the published $f"; done <"$W/want.txt"
}

mkdir -p "$W/home" "$W/elsewhere" "$W/www/game" "$W/keys" "$W/player" "$W/stranger"

step "a client, version 1 (the game program in bin/)"
C=$W/client
mkdir -p "$C/bin" "$C/data/levels" "$C/data/sounds"
printf '#!/bin/sh\necho "game version 1"\n' >"$C/bin/game"
chmod +x "$C/bin/game"
head -c 3000000 /dev/urandom >"$C/data/levels/level1.pak"
for s in 1 2 3; do head -c $((s * 7000)) /dev/urandom >"$C/data/sounds/s$s.ogg"; done
echo "Welcome" >"$C/readme.txt"

step "the operator's CA and the server's certificate (deploy/cdn/make-test-ca.sh)"
"$ROOT/deploy/cdn/make-test-ca.sh" "$W/tls"

step "a signing key (publish keygen)"
"$BIN/publish" keygen "$W/keys/game-1.pem" "$W/keys/game-1.pub"
[[ $(stat -c %a "$W/keys/game-1.pem") == 600 ]] || fail "the private key is not mode 600"

step "publish version 1, signed, into the server folder below the web root"
"$BIN/publish" "$C" "$W/www/game/" --sign "$W/keys/game-1.pem" >/dev/null
[[ -s $W/www/game/files.xml.sig ]] || fail "no files.xml.sig"

step "nginx + PHP-FPM over HTTPS (deploy/nginx/serve-local.sh, TLS lines added)"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TLS_CERT=$W/tls/server.pem TLS_KEY=$W/tls/server.key \
  "$ROOT/deploy/nginx/serve-local.sh" "$W/www" "$PORT" "$W/state" >"$W/serve.txt" 2>&1 &
SERVER_PID=$!
for _ in $(seq 600); do
  grep -q '^serving ' "$W/serve.txt" && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$W/serve.txt" >&2; fail "the web server did not start"; }
  sleep 0.1
done
grep -q "^serving $W/www at https://127.0.0.1:$PORT/" "$W/serve.txt" || fail "serve-local.sh did not say where it serves"
URL=https://127.0.0.1:$PORT/game/
curl -sf --cacert "$W/tls/ca.pem" -D "$W/headers.txt" -o /dev/null "${URL}files.xml" || fail "files.xml not served at $URL"
grep -qi '^cache-control: public, max-age=0, s-maxage=5, must-revalidate' "$W/headers.txt" ||
  fail "files.xml below a sub-path lost its cache header"
code=$(curl -s --cacert "$W/tls/ca.pem" -o /dev/null -w '%{http_code}' -X POST "${URL}download.php")
[[ $code != 404 && $code != 000 ]] || fail "download.php below the sub-path answered $code"

step "packsmith make: the branded, keyed launcher that trusts the operator's CA"
"$BIN/packsmith" make "$BIN/launcher" "$W/player/launcher" --base-url "$URL" --game-exe bin/game \
  --shortcut "My Game" --deployment "$ROOT/deploy/demo" --manifest-key "$W/keys/game-1.pub" --ca-cert "$W/tls/ca.pem"
"$BIN/packsmith" show "$W/player/launcher" >"$W/show.txt"
grep -q "$URL" "$W/show.txt" || fail "packsmith show does not show the address"
cp "$W/player/launcher" "$W/installer-copy"

step "a launcher without the CA refuses the server, and says why"
"$BIN/packsmith" make "$BIN/launcher" "$W/stranger/launcher" --base-url "$URL" --game-exe bin/game \
  --no-shortcut 1 --manifest-key "$W/keys/game-1.pub"
play 3 "$W/stranger/launcher"
grep -q "the server's certificate is not trusted" "$W/out.txt" || fail "the refusal does not say the certificate is not trusted"
[[ $(ls "$W/stranger") == launcher ]] || fail "a refused run wrote into the game folder"

step "fresh install: a folder holding only the launcher, started from another folder"
play 0 "$W/player/launcher"
same_client "$C" "$W/player"
[[ -z $(ls -A "$W/elsewhere") ]] || fail "files were written into the current folder"

step "a second run finds nothing to fetch"
play 0 "$W/player/launcher"

step "version 2: a changed level, a new level, a dropped sound; the player has a sound of their own"
head -c 65536 /dev/urandom | dd of="$C/data/levels/level1.pak" bs=65536 seek=20 conv=notrunc status=none
head -c 500000 /dev/urandom >"$C/data/levels/level2.pak"
rm "$C/data/sounds/s3.ogg"
echo "the player's own" >"$W/player/data/sounds/mine.ogg"
"$BIN/publish" "$C" "$W/www/game/" --sign "$W/keys/game-1.pem" >/dev/null
play 0 "$W/player/launcher"
same_client "$C" "$W/player"
[[ ! -e $W/player/data/sounds/s3.ogg ]] || fail "the dropped sound is still on the player's disk"
[[ -f $W/player/data/sounds/mine.ogg ]] || fail "the player's own file was removed"

step "a new launcher, published with --self under the players' launcher's name"
mkdir -p "$W/release"
"$BIN/packsmith" make "$BIN/launcher" "$W/release/launcher" --base-url "$URL" --game-exe bin/game \
  --shortcut "My Game" --deployment "$ROOT/deploy/demo" --manifest-key "$W/keys/game-1.pub" --ca-cert "$W/tls/ca.pem" \
  --spare-text "release 2"
! cmp -s "$W/release/launcher" "$W/player/launcher" || fail "the new launcher is the old one"
"$BIN/publish" "$C" "$W/www/game/" --sign "$W/keys/game-1.pem" --self "$W/release/launcher" >/dev/null
[[ -f $W/www/game/launcher.bz2 ]] || fail "the new launcher was not published as launcher"
play 0 "$W/player/launcher"
cmp -s "$W/release/launcher" "$W/player/launcher" || fail "the player's launcher did not replace itself"
[[ -x $W/player/launcher ]] || fail "the new launcher is not executable"
same_client "$C" "$W/player"

step "after the self-update the new launcher finds nothing to do"
play 0 "$W/player/launcher"
echo "== walkthrough: every step as the README says"
