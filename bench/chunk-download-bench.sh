#!/usr/bin/env bash
# The chunk path's downloads, side by side with today's path (the same
# launcher on a list that names no index: .bz2 streams and download.php) and
# the standard tools, casync (make; extract over HTTP, with --seed for a
# patch) and zsync (zsyncmake; zsync -i old), all served by one static nginx
# whose access log counts the bytes each one fetched:
#   fresh install of one large file (BENCH_CHUNK_MB, default 1024 MiB): time,
#     bytes, the launcher's peak memory
#   resume: the same install killed (SIGKILL) at about half, then run again:
#     bytes of the second run
#   patch day: the file with 10 scattered 64 KiB overwrites and a 1 MiB
#     insertion in the middle: bytes and time (the launcher's the median of
#     3 runs), beside what the disk takes to write that much durably
#   10,000 small files (1..16 KiB): the launcher on loopback against bzip2 -dc
#     of today's streams (medians of 3), and through a proxy adding 10 ms each
#     way (median of 3) against one kept-alive request per file (first
#     BENCH_PERFILE files, scaled)
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), BENCH_CHUNK_MB (1024), BENCH_SMALL (10000),
# BENCH_PERFILE (1000), BENCH_PARTS (default "large small").
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/chunk
MB=${BENCH_CHUNK_MB:-1024}
SMALL=${BENCH_SMALL:-10000}
PERFILE=${BENCH_PERFILE:-1000}
for p in launcher publish; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
for t in casync zsync zsyncmake nginx /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "$t is missing (./run bench installs it)" >&2; exit 1; }
done
mkdir -p "$DATA"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

source "$HERE/bench-lib.sh"
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
mb() { python3 -c "print(f'{$1 / 1e6:.1f} MB')"; }

# One static nginx for everything below, its root $DATA/www; LOG gets
# "<bytes sent> <request>" per request.
WWW=$DATA/www
LOG=$DATA/nginx/access.log
start_nginx() {
  mkdir -p "$WWW" "$DATA/nginx"
  PORT=$(free_port)
  cat >"$DATA/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $DATA/nginx/nginx.pid;
error_log $DATA/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format sent '\$bytes_sent \$request';
  access_log $LOG sent;
  client_body_temp_path $DATA/nginx; proxy_temp_path $DATA/nginx; fastcgi_temp_path $DATA/nginx;
  uwsgi_temp_path $DATA/nginx; scgi_temp_path $DATA/nginx;
  default_type application/octet-stream;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$PORT; root $WWW; }
}
CONF
  nginx -p "$DATA/nginx" -c "$DATA/nginx/nginx.conf" -e "$DATA/nginx/error.log" &
  PIDS+=($!)
  wait_port "$PORT"
  URL="http://127.0.0.1:$PORT"
}
# Bytes the server sent since the last call.
sent() {
  sleep 0.3
  awk '{ s += $1 } END { print s + 0 }' "$LOG"
  : >"$LOG"
}

# launch URL GAME: one launcher --console run in GAME (made when missing).
# The launcher flushes what it replaced before it ends; every run (and
# every other tool's below) starts from a disk that has taken what came
# before, so no run pays for another's writes.
launch() {
  mkdir -p "$2"
  cp "$BIN/launcher" "$2/launcher"
  sync
  timed "$2.time" env -C "$2" ./launcher --console --base-url "$1" --game-exe game >/dev/null
}

# publish_root CLIENT NAME: publish into www/NAME (incremental on the same
# root), and www/NAME-classic: the same list without its index, today's path.
publish_root() {
  "$BIN/publish" "$1" "$WWW/$2" >/dev/null
  rm -rf "$WWW/$2-classic"
  mkdir -p "$WWW/$2-classic"
  for f in "$WWW/$2"/*; do ln -s "$f" "$WWW/$2-classic/"; done
  rm "$WWW/$2-classic/files.xml"
  sed -E 's/ index="[^"]*" indexsize="[^"]*" indexsha256="[^"]*"//' "$WWW/$2/files.xml" >"$WWW/$2-classic/files.xml"
  grep -q ' index=' "$WWW/$2/files.xml" || { echo "publish wrote no chunk store" >&2; exit 1; }
}

pack_bytes() { du -sb "$WWW/$1/store/packs" | cut -f1; }

generate_large() {
  [[ -f $DATA/large.complete ]] && return 0
  echo "== generating a $MB MiB file and its patched form"
  rm -rf "$DATA/v1" "$DATA/v2"
  mkdir -p "$DATA/v1" "$DATA/v2"
  python3 - "$DATA/v1/world.pak" "$DATA/v2/world.pak" "$MB" <<'PY'
import os, random, sys
v1, v2, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(4242)
syl = ["ka", "lo", "ve", "stra", "nor", "th", "an", "el", "ri", "mo", "qu", "is", "den", "tor", "ul", "ar"]
words = ["".join(rng.choice(syl) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
pool = " ".join(rng.choices(words, k=2_000_000)).encode()
M = 1 << 20
# Game data: compressible text and incompressible blocks in turn.
with open(v1, "wb") as f:
    for i in range(mb):
        if i % 3 == 2:
            f.write(rng.randbytes(M))
        else:
            at = rng.randrange(len(pool) - M)
            f.write(pool[at:at + M])
size = mb * M
mid = size // 2
with open(v1, "rb") as src, open(v2, "wb") as dst:
    left = mid
    while left:
        b = src.read(min(left, 8 * M)); dst.write(b); left -= len(b)
    dst.write(rng.randbytes(M))           # the 1 MiB insertion
    while True:
        b = src.read(8 * M)
        if not b: break
        dst.write(b)
with open(v2, "r+b") as f:                # 10 scattered 64 KiB overwrites
    for k in range(10):
        f.seek((2 * k + 1) * (size + M) // 20)
        f.write(rng.randbytes(65536))
PY
  rm -rf "$WWW/large" "$WWW/large-patched" "$WWW/castr"
  publish_root "$DATA/v1" large
  casync make --store="$WWW/castr" "$WWW/v1.caibx" "$DATA/v1/world.pak" >/dev/null
  # The patch published over a copy of the first root (incremental, as an
  # operator publishes it), kept beside it so that every run of this
  # benchmark starts from the same two.
  cp -a "$WWW/large" "$WWW/large-patched"
  publish_root "$DATA/v2" large-patched
  casync make --store="$WWW/castr" "$WWW/v2.caibx" "$DATA/v2/world.pak" >/dev/null
  cp "$DATA/v2/world.pak" "$WWW/world.pak"
  (cd "$WWW" && zsyncmake -o v2.zsync -u world.pak world.pak >/dev/null 2>&1)
  touch "$DATA/large.complete"
}

large() {
  generate_large
  start_nginx
  local whole
  sent >/dev/null
  # Fresh install.
  rm -rf "$DATA/game" "$DATA/game-classic" "$DATA/fresh-casync"
  launch "$URL/large/" "$DATA/game"
  local ours=$T ours_mem=$MEM ours_bytes
  ours_bytes=$(sent)
  launch "$URL/large-classic/" "$DATA/game-classic"
  local today=$T today_bytes
  today_bytes=$(sent)
  sync
  timed "$DATA/casync.time" casync extract --store="$URL/castr" "$URL/v1.caibx" "$DATA/fresh-casync" >/dev/null 2>&1
  local cas=$T cas_bytes
  cas_bytes=$(sent)
  rm -f "$DATA/fresh-casync"
  echo "fresh install, $MB MiB, loopback: launcher ${ours}s $(mb "$ours_bytes"), peak memory $((ours_mem / 1024)) MiB (target < 128);" \
       "today's path ${today}s $(mb "$today_bytes"), ratio $(ratio "$ours" "$today") (target <= 0.3);" \
       "casync extract ${cas}s $(mb "$cas_bytes"), ratio $(ratio "$ours" "$cas") (target < 1)"

  # Resume: the same install killed at about half, then run again. Half is
  # counted in the bytes the server has sent (the log's finished requests):
  # the resume area holds chunks as they are in the file, once each, which
  # says little about how much of the packs went over the wire.
  whole=$(pack_bytes large)
  : >"$LOG"
  local have=0
  rm -rf "$DATA/game-resume"
  mkdir -p "$DATA/game-resume"
  cp "$BIN/launcher" "$DATA/game-resume/"
  (cd "$DATA/game-resume" && exec ./launcher --console --base-url "$URL/large/" --game-exe game >/dev/null 2>&1) &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    have=$(awk '{ s += $1 } END { print s + 0 }' "$LOG")
    ((have * 2 >= whole)) && break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  local first second
  first=$(sent)
  launch "$URL/large/" "$DATA/game-resume"
  second=$(sent)
  echo "resume: killed once the server had sent $(mb "$have") of $(mb "$whole"), $(mb "$first") by the kill;" \
       "the second run fetched $(mb "$second"): $(ratio "$second" "$whole") of the whole (target <= 0.55);" \
       "fetched twice (in flight at the kill): $(mb $((first + second - whole)))"
  rm -rf "$DATA/game-resume"

  # Patch day.
  # What this disk takes to write 1 GiB durably, the floor under any patch
  # that writes a new 1 GiB file and flushes it before its commit.
  sync
  local t0 t1 floor
  t0=$(date +%s.%N)
  dd if=/dev/zero of="$DATA/disk.test" bs=4M count=$((MB / 4)) oflag=direct conv=fdatasync status=none
  t1=$(date +%s.%N)
  floor=$(python3 -c "print(f'{$t1 - $t0:.2f}')")
  rm -f "$DATA/disk.test"
  # The launcher's patch three times from the same installed folder (the
  # disk beneath varies from run to run): the median counts.
  rm -rf "$DATA/game-v1"
  cp -a "$DATA/game" "$DATA/game-v1"
  local patch_runs=() p_ours p_ours_bytes i
  for i in 1 2 3; do
    if ((i > 1)); then
      rm -rf "$DATA/game"
      cp -a "$DATA/game-v1" "$DATA/game"
    fi
    sent >/dev/null
    launch "$URL/large-patched/" "$DATA/game"
    p_ours_bytes=$(sent)
    patch_runs+=("$T")
    cmp -s "$DATA/game/world.pak" "$DATA/v2/world.pak" || { echo "the launcher's patched file differs" >&2; exit 1; }
  done
  rm -rf "$DATA/game-v1"
  p_ours=$(printf '%s\n' "${patch_runs[@]}" | sort -n | sed -n 2p)
  launch "$URL/large-patched-classic/" "$DATA/game-classic"
  local p_today=$T p_today_bytes
  p_today_bytes=$(sent)
  sync
  timed "$DATA/casync.time" casync extract --store="$URL/castr" --seed="$DATA/v1/world.pak" "$URL/v2.caibx" \
    "$DATA/patch-casync" >/dev/null 2>&1
  local p_cas=$T p_cas_bytes
  p_cas_bytes=$(sent)
  rm -f "$DATA/patch-casync"
  sync
  timed "$DATA/zsync.time" env -C "$DATA" zsync -q -i "$DATA/v1/world.pak" -o "$DATA/patch-zsync" "$URL/v2.zsync" >/dev/null 2>&1
  local p_z=$T p_z_bytes
  p_z_bytes=$(sent)
  rm -f "$DATA/patch-zsync" "$DATA/patch-zsync.zs-old"
  echo "patch day, $MB MiB, 10 x 64 KiB overwritten + 1 MiB inserted: launcher ${p_ours}s (median of ${patch_runs[*]})" \
       "$(mb "$p_ours_bytes"); the disk writes $MB MiB durably (dd) in ${floor}s;" \
       "today's path ${p_today}s $(mb "$p_today_bytes"); casync --seed ${p_cas}s $(mb "$p_cas_bytes");" \
       "zsync ${p_z}s $(mb "$p_z_bytes"). bytes: $(ratio "$p_ours_bytes" "$p_today_bytes") of today's (target <= 0.03)," \
       "$(ratio "$p_ours_bytes" "$p_cas_bytes") of casync's (target <= 1); time: $(ratio "$p_ours" "$p_today") of" \
       "today's (target <= 0.1), $(ratio "$p_ours" "$p_cas") of casync's (target <= 0.5)"
  rm -rf "$DATA/game-classic"
}

small() {
  local client=$DATA/small-$SMALL
  if [[ ! -f $client.complete ]]; then
    echo "== generating $SMALL small files"
    rm -rf "$client"
    python3 - "$client" "$SMALL" <<'PY'
import os, random, sys
client, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(4242)
syl = ["ka", "lo", "ve", "stra", "nor", "th", "an", "el", "ri", "mo", "qu", "is", "den", "tor", "ul", "ar"]
words = ["".join(rng.choice(syl) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
pool = " ".join(rng.choices(words, k=800_000)).encode()
for i in range(n):
    path = os.path.join(client, f"d{i % 50:02d}", f"s{i // 50:03d}", f"f{i:05d}.dat")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = rng.randint(1024, 16384)
    at = rng.randrange(len(pool) - size)
    with open(path, "wb") as f:
        f.write(pool[at:at + size])
PY
    rm -rf "$WWW/small"
    publish_root "$client" small
    touch "$client.complete"
  fi
  [[ -n ${URL:-} ]] || start_nginx
  (cd "$WWW/small" && find . -name '*.bz2' -print0 | sort -z >"$DATA/small-list.bin")
  local ours_runs=() decode_runs=() i
  for i in 1 2 3; do
    rm -rf "$DATA/game-small"
    launch "$URL/small/" "$DATA/game-small"
    ours_runs+=("$T $CPU")
    timed "$DATA/decode.time" env -C "$WWW/small" xargs -0 -a "$DATA/small-list.bin" bzip2 -dc >/dev/null
    decode_runs+=("$T $CPU")
  done
  sent >/dev/null
  local ours ours_cpu decode decode_cpu
  read -r ours ours_cpu < <(printf '%s\n' "${ours_runs[@]}" | sort -n | sed -n 2p)
  read -r decode decode_cpu < <(printf '%s\n' "${decode_runs[@]}" | sort -n | sed -n 2p)
  echo "small files, loopback, $SMALL files, no download.php: launcher ${ours}s (cpu ${ours_cpu}s);" \
       "bzip2 -dc of today's streams ${decode}s (cpu ${decode_cpu}s) (medians of 3: ${ours_runs[*]} / ${decode_runs[*]});" \
       "ratio $(ratio "$ours" "$decode") (target <= 0.75); load $(cut -d' ' -f1-3 /proc/loadavg)"

  local proxy
  proxy=$(free_port)
  python3 "$HERE/latency-proxy.py" "$proxy" "$PORT" 10 >/dev/null &
  PIDS+=($!)
  wait_port "$proxy"
  # Medians of 3 here too: one run on a shared machine says more about its
  # neighbours than about the launcher.
  local slow_runs=() requests slow slow_cpu
  echo "small files, 10 ms each way: load $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in 1 2 3; do
    rm -rf "$DATA/game-small"
    sent >/dev/null
    launch "http://127.0.0.1:$proxy/small/" "$DATA/game-small"
    slow_runs+=("$T $CPU")
    requests=$(wc -l <"$LOG")
  done
  sent >/dev/null
  read -r slow slow_cpu < <(printf '%s\n' "${slow_runs[@]}" | sort -n | sed -n 2p)
  (cd "$WWW/small" && find . -name '*.bz2' | sort | sed -n "1,${PERFILE}p") |
    sed "s|^\./\(.*\)|url = \"http://127.0.0.1:$proxy/small/\1\"\noutput = \"/dev/null\"|" >"$DATA/urls.txt"
  local t0 t1
  t0=$(date +%s.%N)
  curl -sf --config "$DATA/urls.txt"
  t1=$(date +%s.%N)
  local perfile scaled
  perfile=$(python3 -c "print(f'{$t1 - $t0:.2f}')")
  scaled=$(python3 -c "print(f'{$perfile * $SMALL / $PERFILE:.1f}')")
  echo "small files, 10 ms each way: launcher ${slow}s (cpu ${slow_cpu}s) in $requests requests (median of 3:" \
       "${slow_runs[*]}); one request per file ${perfile}s for $PERFILE files, ${scaled}s scaled to $SMALL;" \
       "ratio $(ratio "$scaled" "$slow") (target >= 100); load $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -rf "$DATA/game-small"
}

for part in ${BENCH_PARTS:-large small}; do
  echo "== $part: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$part"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
