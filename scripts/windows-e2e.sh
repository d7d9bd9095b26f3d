#!/usr/bin/env bash
# One whole update of the Windows launcher under wine, against the real
# server side: a client folder published by the Linux publish tool, served
# by php -S with download.php, fetched by launcher.exe --console. Then the
# launcher replaces itself through update.bat and the new one brings the
# game up to date.
#
# usage: scripts/windows-e2e.sh LINUX_BUILD WINDOWS_BUILD
# (wine's environment, WINEPREFIX and a running wineserver, comes from ./run)
set -euo pipefail
# update.bat starts the new launcher with no arguments, which opens the
# window; these runs have no display, so every launcher here, the one the
# script starts included, is the console front end.
export LAUNCHER_CONSOLE=1
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LINUX=$(cd "$1" && pwd)/bin
WIN=$(cd "$2" && pwd)/bin
WORK=$(mktemp -d "${TMPDIR:-/tmp}/windows-e2e.XXXXXX")
PHP_PID=""
ORIGIN_PID=""
cleanup() {
  [[ -n $PHP_PID ]] && kill "$PHP_PID" 2>/dev/null
  [[ -n $ORIGIN_PID ]] && { kill "$ORIGIN_PID" 2>/dev/null; wait "$ORIGIN_PID" 2>/dev/null; }
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "windows-e2e: FAILED: $*" >&2
  exit 1
}
pass() { echo "windows-e2e: ok: $*"; }

# The client: a file big enough for a request of its own (over 9 MiB), small
# ones that share one batch request, a folder, a name with non-ASCII letters.
client=$WORK/client
mkdir -p "$client/data/maps"
head -c 10000000 /dev/urandom >"$client/data/big.pak"
head -c 300000 /dev/urandom >"$client/game.exe"
printf 'level one\n' >"$client/data/maps/level1.map"
printf 'Größe\r\n' >"$client/data/maps/Größe.txt"
: >"$client/data/empty.cfg"
"$LINUX/publish" "$client" "$WORK/server" >/dev/null || fail "publish"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
php -S "127.0.0.1:$port" -t "$WORK/server" >"$WORK/php.log" 2>&1 &
PHP_PID=$!
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$port/files.xml" >/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/"

same_files() {  # every client file is in the game folder with the same bytes
  (cd "$client" && find . -type f) | while read -r f; do
    cmp -s "$client/$f" "$1/$f" || { echo "$f"; return 1; }
  done
}
requests() { grep -cE '\[[0-9]+\]: (GET|POST) /[^ ]*(\.bz2|download\.php)' "$WORK/php.log" || true; }
store_requests() { grep -cE '\]: GET /store/' "$WORK/php.log" || true; }

# 1. A first run fetches everything; a second one fetches nothing.
game=$WORK/game
mkdir -p "$game"
cp "$WIN/launcher.exe" "$game/launcher.exe"
(cd "$game" && timeout 120 wine launcher.exe --console --base-url "$url" --game-exe game.exe \
  </dev/null >"$WORK/run1.log" 2>&1) || { cat "$WORK/run1.log"; fail "first run exit code"; }
bad=$(same_files "$game") || { cat "$WORK/run1.log"; fail "file $bad differs after the first run"; }
[[ $(stat -c %s "$game/data.dat") == 8 ]] || fail "data.dat is not 8 bytes"
grep -qE '\]: GET /store/index/' "$WORK/php.log" || fail "the first run did not fetch the chunk index"
grep -qE '\]: GET /store/packs/' "$WORK/php.log" || fail "the first run did not fetch from the chunk store"
[[ $(requests) == 0 ]] || fail "the first run fetched .bz2 streams although the list names a chunk index"
[[ ! -e $game/.~stage-chunks ]] || fail "the resume area was not given back"
pass "first run: every file correct through the chunk store, data.dat written ($(store_requests) store requests)"
before=$(requests)
(cd "$game" && timeout 120 wine launcher.exe --console --base-url "$url" --game-exe game.exe \
  </dev/null >"$WORK/run2.log" 2>&1) || { cat "$WORK/run2.log"; fail "second run exit code"; }
[[ $(requests) == "$before" ]] || fail "the second run fetched files again"
pass "second run fetched nothing"

# 1b. Started from cmd.exe. The launcher is a GUI program (no console window
# flashes at a start from Explorer); with --console it writes into the
# console of the program that started it, and cmd sees its exit code.
subsystem=$(python3 - "$WIN/launcher.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
print(struct.unpack_from("<H", data, pe + 4 + 20 + 68)[0])
PY
)
[[ $subsystem == 2 ]] || fail "launcher.exe is built for subsystem $subsystem, not the GUI subsystem (2)"
from_cmd() {  # folder, launcher arguments: what cmd shows, then exit=<code>
  # cmd's own exit code is the launcher's; the echoed one is what counts.
  (cd "$1" && shift && timeout 120 wine cmd /v:on /c "launcher.exe $* & echo exit=!ERRORLEVEL!" </dev/null 2>&1 | tr -d '\r') || true
}
cmd_game=$WORK/game-cmd  # a copy: the runs below go on from the game folder as it is
cp -r "$game" "$cmd_game"
out=$(from_cmd "$cmd_game" --console --base-url "$url" --game-exe game.exe)
grep -q "All files are up to date" <<<"$out" && grep -qx "exit=0" <<<"$out" ||
  { echo "$out"; fail "launcher.exe --console from cmd: no output or no exit code 0"; }
out=$(from_cmd "$cmd_game" --console --base-url "${url%/}" --game-exe game.exe)
grep -q "Address is not ending with" <<<"$out" && grep -qx "exit=1" <<<"$out" ||
  { echo "$out"; fail "launcher.exe --console from cmd with a bad address: no message or no exit code 1"; }
pass "a GUI program: --console from cmd writes into cmd's console and gives cmd its exit code (0, and 1 for a bad address)"
# A patch: part of big.pak changes; the rest of it comes from the old file.
# php -S answers ranges with whole objects, but the new publish puts only the
# new chunks into a new pack, so the packs the run asks for are small.
logged=$(wc -l <"$WORK/php.log")
printf 'patched bytes in the middle' | dd of="$client/data/big.pak" bs=1 seek=5000000 conv=notrunc status=none
"$LINUX/publish" "$client" "$WORK/server" >/dev/null || fail "publish (patch)"
(cd "$game" && timeout 120 wine launcher.exe --console --base-url "$url" --game-exe game.exe \
  </dev/null >"$WORK/run2b.log" 2>&1) || { cat "$WORK/run2b.log"; fail "patch run exit code"; }
bad=$(same_files "$game") || { cat "$WORK/run2b.log"; fail "file $bad differs after the patch run"; }
[[ $(requests) == "$before" ]] || fail "the patch run used the .bz2 path"
fetched=0
for pack in $(tail -n +"$((logged + 1))" "$WORK/php.log" | grep -oE 'GET /store/packs/[0-9a-f]+\.pack' | sort -u | cut -d/ -f4); do
  fetched=$((fetched + $(stat -c %s "$WORK/server/store/packs/$pack")))
done
# The change lies in one or two chunks (at most 256 KiB each).
((fetched > 0 && fetched < 1000000)) || fail "the patch run fetched packs of $fetched bytes for a 27-byte change of a 10 MB file"
[[ ! -e $game/.~stage-chunks ]] || fail "the resume area was not given back after the patch run"
pass "patch run through the chunk store, fetching packs of $fetched bytes"

# 2. Self-update: the Linux packsmith brands both Windows launchers; the
# server publishes the second one; the first replaces itself with it.
"$LINUX/packsmith" make "$WIN/launcher.exe" "$WORK/old.exe" --base-url "$url" --game-exe game.exe \
  --no-shortcut 1 >/dev/null || fail "packsmith (old)"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$WORK/launcher.exe" --base-url "$url" --game-exe game.exe \
  --no-shortcut 1 --spare-text "second build" >/dev/null || fail "packsmith (new)"
"$LINUX/publish" "$client" "$WORK/server" --self "$WORK/launcher.exe" >/dev/null || fail "publish --self"
game2=$WORK/game2
mkdir -p "$game2"
cp "$WORK/old.exe" "$game2/launcher.exe"
(cd "$game2" && timeout 120 wine launcher.exe --console </dev/null >"$WORK/run3.log" 2>&1) ||
  { cat "$WORK/run3.log"; fail "self-updating run exit code"; }
# update.bat waits about two seconds, swaps the files and starts the new
# launcher, which then updates the game.
for _ in $(seq 120); do
  [[ -f $game2/data.dat && ! -e $game2/update.bat ]] && cmp -s "$WORK/launcher.exe" "$game2/launcher.exe" && break
  sleep 0.5
done
cmp -s "$WORK/launcher.exe" "$game2/launcher.exe" || { cat "$WORK/run3.log"; fail "the launcher was not replaced"; }
[[ ! -e $game2/launcher.exe.new ]] || fail "launcher.exe.new left behind"
[[ ! -e $game2/update.bat ]] || fail "update.bat left behind"
[[ -f $game2/data.dat ]] || fail "the new launcher did not update the game"
bad=$(same_files "$game2") || fail "file $bad differs after the new launcher's run"
pass "self-update: update.bat replaced the running launcher, the new one started and updated the game"

# 3. Signed lists: a key pair made by the Windows publish is OpenSSL's format
# (the Linux publish signs with it), a launcher branded with its public key
# takes the signed list and refuses one without a signature.
keys=$WORK/keys
mkdir -p "$keys"
(cd "$keys" && timeout 60 wine "$WIN/publish.exe" keygen k.pem k.pub </dev/null >"$WORK/keygen.log" 2>&1) ||
  { cat "$WORK/keygen.log"; fail "publish.exe keygen"; }
[[ $(openssl pkey -in "$keys/k.pem" -pubout) == "$(cat "$keys/k.pub")" ]] || fail "keygen's key pair is not one OpenSSL reads"
chmod 600 "$keys/k.pem"  # wine gives no POSIX mode; the Linux publish warns otherwise
"$LINUX/publish" "$client" "$WORK/signed" --sign "$keys/k.pem" >/dev/null || fail "publish --sign"
kill "$PHP_PID"
php -S "127.0.0.1:$port" -t "$WORK/signed" >"$WORK/php.log" 2>&1 &
PHP_PID=$!
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$port/files.xml" >/dev/null && break
  sleep 0.1
done
game3=$WORK/game3
mkdir -p "$game3"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$game3/launcher.exe" --base-url "$url" --game-exe game.exe \
  --no-shortcut 1 --manifest-key "$keys/k.pub" >/dev/null || fail "packsmith --manifest-key"
(cd "$game3" && timeout 120 wine launcher.exe --console </dev/null >"$WORK/run4.log" 2>&1) ||
  { cat "$WORK/run4.log"; fail "the signed list was not taken"; }
bad=$(same_files "$game3") || fail "file $bad differs after the signed run"
[[ $(cat "$game3/manifest.ver") == 1 ]] || fail "manifest.ver is not 1"
rm "$WORK/signed/files.xml.sig"
printf 'changed\n' >"$client/data/maps/level1.map"
"$LINUX/publish" "$client" "$WORK/signed" --unsigned >/dev/null || fail "publish (unsigned)"
code=0
(cd "$game3" && timeout 120 wine launcher.exe --console </dev/null >"$WORK/run5.log" 2>&1) || code=$?
[[ $code == 3 ]] || { cat "$WORK/run5.log"; fail "an unsigned list gave exit code $code, not 3"; }
grep -q "is not signed" "$WORK/run5.log" || { cat "$WORK/run5.log"; fail "no word of the missing signature"; }
[[ $(cat "$game3/data/maps/level1.map") == "level one" ]] || fail "a file of the unsigned list was installed"
pass "signed lists: Windows keygen in OpenSSL's format, signed list taken, unsigned one refused (exit 3)"

# 4. HTTPS from a static origin that offers HTTP/2 (nginx, deploy/cdn), with
# the operator's CA carried by the launcher: a fresh install through the
# chunk store over Schannel. libcurl turns ALPN off under wine, so these
# requests are HTTP/1.1 here; Windows 8.1 and later negotiate HTTP/2 with
# the same build. Schannel matches the certificate by DNS name: localhost.
"$LINUX/publish" "$client" "$WORK/tls-server" >/dev/null || fail "publish (TLS origin)"
tls_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$ROOT/deploy/cdn/serve-origin.sh" "$WORK/tls-server" "$tls_port" 0 "$WORK/origin" >"$WORK/origin.log" 2>&1 &
ORIGIN_PID=$!
for _ in $(seq 100); do
  [[ -f $WORK/origin/tls/ca.pem ]] &&
    curl -fs --cacert "$WORK/origin/tls/ca.pem" "https://localhost:$tls_port/files.xml" >/dev/null && break
  sleep 0.2
done
game4=$WORK/game4
mkdir -p "$game4"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$game4/launcher.exe" --base-url "https://localhost:$tls_port/" \
  --game-exe game.exe --no-shortcut 1 --ca-cert "$WORK/origin/tls/ca.pem" >/dev/null || fail "packsmith --ca-cert"
(cd "$game4" && timeout 120 wine launcher.exe --console </dev/null >"$WORK/run6.log" 2>&1) ||
  { cat "$WORK/run6.log"; fail "the install over HTTPS failed"; }
bad=$(same_files "$game4") || { cat "$WORK/run6.log"; fail "file $bad differs after the install over HTTPS"; }
grep -qE '^GET /store/packs/[0-9a-f]+\.pack 206 ' "$WORK/origin/access.log" ||
  { cat "$WORK/origin/access.log"; fail "the install over HTTPS fetched no ranges of packs"; }
! grep -qE '\.bz2 |download\.php' "$WORK/origin/access.log" || fail "the install over HTTPS used the .bz2 path"
pass "install over HTTPS from an origin offering HTTP/2, trusting the operator's CA, through the chunk store"
echo "windows-e2e: all steps passed"
