#!/usr/bin/env bash
# The CDN tier and small files over a slow link, in one run (load printed):
#   crowd: BENCH_CROWD (200) console launchers at once, each into its own
#     folder, through Varnish (deploy/cdn/serve-edge.sh) in front of nginx
#     (deploy/nginx/serve-local.sh: update-server.conf, PHP-FPM) vs straight
#     to that nginx: the crowd's wall time each way, and the bytes the origin
#     sent to the edge (Varnish's backend counters) against what one launcher
#     alone costs the origin.
#   small files: BENCH_SMALL (10000) files of 1..16 KiB through a proxy adding
#     BENCH_DELAYS ("10 50") ms each way: the launcher on the chunk store from
#     the static origin (deploy/cdn/serve-origin.sh, TLS) offering HTTP/2 and
#     offering HTTP/1.1 only, the launcher on today's download.php batches,
#     and, as the standard tool's reference, curl fetching every file's .bz2
#     from the static origin over HTTP/2 (one connection, 100 streams) and
#     HTTP/1.1 (6 kept-alive connections).
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), BENCH_PARTS (default "crowd small").
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/cdn
CROWD=${BENCH_CROWD:-200}
SMALL=${BENCH_SMALL:-10000}
DELAYS=${BENCH_DELAYS:-10 50}
PARTS=${BENCH_PARTS:-crowd small}
for p in launcher publish; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
command -v varnishd >/dev/null || [[ -x /usr/sbin/varnishd ]] || { echo "varnishd is missing (package varnish)" >&2; exit 1; }
mkdir -p "$DATA"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/cdn-bench.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$HERE/bench-lib.sh"
now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
load() { echo "   load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

# generate FOLDER COUNT SEED: COUNT text files of 1..16 KiB in 100 folders, once.
generate() {
  local client=$1 count=$2 seed=$3
  [[ -f $client.complete ]] && return 0
  rm -rf "$client"
  python3 - "$client" "$count" "$seed" <<'PY'
import os, random, sys
client, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
words = ["".join(rng.choice("kalovestranorthelmiqu") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for i in range(count):
    path = os.path.join(client, "data", f"set{i % 100:02d}", f"file{i:05d}.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = rng.randint(1024, 16384)
    text = ""
    while len(text) < size:
        text += " ".join(rng.choices(words, k=10)) + "\n"
    with open(path, "w") as f:
        f.write(text[:size])
with open(os.path.join(client, "game.exe"), "w") as f:
    f.write("the game\n")
PY
  touch "$client.complete"
}

publish_once() {  # client site [publish options]
  [[ -f $2/files.xml && $2/files.xml -nt $1.complete ]] && return 0
  "$BIN/publish" "$@" >/dev/null
}

start_origin_php() {  # site -> sets ORIGIN_PORT
  ORIGIN_PORT=$(free_port)
  "$ROOT/deploy/nginx/serve-local.sh" "$1" "$ORIGIN_PORT" "$WORK/php-$ORIGIN_PORT" >"$WORK/php-$ORIGIN_PORT.log" 2>&1 &
  PIDS+=($!)
  wait_port "$ORIGIN_PORT" 120
}

start_edge() {  # origin-port -> sets EDGE_PORT, EDGE_STATE, EDGE_PID
  EDGE_PORT=$(free_port)
  EDGE_STATE=$WORK/edge-$EDGE_PORT
  "$ROOT/deploy/cdn/serve-edge.sh" "127.0.0.1:$1" "$EDGE_PORT" "$EDGE_STATE" >"$EDGE_STATE.log" 2>&1 &
  EDGE_PID=$!
  PIDS+=($EDGE_PID)
  wait_port "$EDGE_PORT" 120
}

stop_edge() { kill "$EDGE_PID" 2>/dev/null || true; wait "$EDGE_PID" 2>/dev/null || true; }

# Bytes the edge took from its origin (bodies), from Varnish's counters.
origin_bytes() {
  varnishstat -n "$EDGE_STATE/varnish" -1 -f 'VBE.*.beresp_bodybytes' -f 'VBE.*.beresp_hdrbytes' |
    awk '{s += $2} END {print s + 0}'
}

# crowd URL N LABEL: N launchers at once into fresh folders; prints the wall time.
crowd() {
  local url=$1 n=$2 label=$3 dir=$WORK/crowd-$3
  rm -rf "$dir"
  mkdir -p "$dir"
  local pids=() i
  for ((i = 0; i < n; i++)); do
    mkdir -p "$dir/$i"
    cp "$BIN/launcher" "$dir/$i/launcher"
  done
  local start end failed=0
  start=$(now)
  for ((i = 0; i < n; i++)); do
    (cd "$dir/$i" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./launcher --console --base-url "$url" --game-exe game.exe \
      >launcher.out 2>&1) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
  end=$(now)
  ((failed == 0)) || echo "   $label: $failed launchers failed (see $dir/*/launcher.out)" >&2
  CROWD_SECONDS=$(secs "$start" "$end")
  rm -rf "$dir"
}

if [[ " $PARTS " == *" crowd "* ]]; then
  echo "== crowd: $CROWD launchers at once, through Varnish vs straight to nginx"
  client=$DATA/crowd-client site=$DATA/crowd-site
  generate "$client" 600 7
  publish_once "$client" "$site"
  echo "   client: $(find "$client" -type f | wc -l) files, $(du -sh "$client" | cut -f1)"
  load
  start_origin_php "$site"

  start_edge "$ORIGIN_PORT"
  crowd "http://127.0.0.1:$EDGE_PORT/" 1 one
  one=$(origin_bytes)
  stop_edge

  start_edge "$ORIGIN_PORT"
  crowd "http://127.0.0.1:$EDGE_PORT/" "$CROWD" edge
  edge_secs=$CROWD_SECONDS
  through=$(origin_bytes)
  stop_edge
  load
  crowd "http://127.0.0.1:$ORIGIN_PORT/" "$CROWD" straight
  straight_secs=$CROWD_SECONDS
  echo "   one launcher alone costs the origin $one bytes"
  echo "   the crowd through the edge cost the origin $through bytes: $(ratio "$through" "$one") x one launcher (goal <= 1.05)"
  echo "   crowd wall time: through the edge $edge_secs s, straight to nginx $straight_secs s:" \
    "$(ratio "$edge_secs" "$straight_secs") x (goal <= 1.2)"
  load
fi

if [[ " $PARTS " == *" small "* ]]; then
  echo "== $SMALL small files through a proxy adding delay each way"
  client=$DATA/small-client
  generate "$client" "$SMALL" 11
  # Today's path (no chunk store: batches from download.php) and the store.
  publish_once "$client" "$DATA/small-site" --no-store
  publish_once "$client" "$DATA/small-store"
  load
  "$ROOT/deploy/cdn/make-test-ca.sh" "$WORK/tls"
  export ORIGIN_CERT=$WORK/tls/server.pem ORIGIN_KEY=$WORK/tls/server.key
  h2_port=$(free_port) h1_port=$(free_port) bz2_port=$(free_port)
  "$ROOT/deploy/cdn/serve-origin.sh" "$DATA/small-store" "$h2_port" 0 "$WORK/origin-h2" >"$WORK/origin-h2.log" 2>&1 &
  PIDS+=($!)
  ORIGIN_HTTP2=0 "$ROOT/deploy/cdn/serve-origin.sh" "$DATA/small-store" "$h1_port" 0 "$WORK/origin-h1" \
    >"$WORK/origin-h1.log" 2>&1 &
  PIDS+=($!)
  "$ROOT/deploy/cdn/serve-origin.sh" "$DATA/small-site" "$bz2_port" 0 "$WORK/origin-bz2" >"$WORK/origin-bz2.log" 2>&1 &
  PIDS+=($!)
  wait_port "$h2_port" 120
  wait_port "$h1_port" 120
  wait_port "$bz2_port" 120
  start_origin_php "$DATA/small-site"
  mkdir -p "$WORK/bundle"
  "$BIN/packsmith" make "$BIN/launcher" "$WORK/bundle/launcher" --base-url http://127.0.0.1:1/ --game-exe game.exe \
    --no-shortcut 1 --ca-cert "$WORK/tls/ca.pem" >/dev/null
  (cd "$DATA/small-site" && find . -name '*.bz2' | sed 's|^\./||') > "$WORK/names"
  # launcher URL: a fresh folder updated by the launcher; prints the seconds.
  launch() {
    rm -rf "$WORK/game" && mkdir -p "$WORK/game" && cp "$WORK/bundle/launcher" "$WORK/game/"
    local s
    s=$(now)
    (cd "$WORK/game" && env -u DISPLAY -u WAYLAND_DISPLAY ./launcher --console --base-url "$1" \
      >launcher.out 2>&1) || echo "   the launcher failed on $1: $(tail -3 "$WORK/game/launcher.out")" >&2
    secs "$s" "$(now)"
  }
  proxy() {  # delay port variable: a proxy to port, its own port into variable
    local p
    p=$(free_port)
    python3 "$HERE/latency-proxy.py" "$p" "$2" "$1" >/dev/null 2>&1 &
    PIDS+=($!)
    wait_port "$p" 120
    printf -v "$3" %s "$p"
  }
  for delay in $DELAYS; do
    proxy "$delay" "$h2_port" h2_proxy
    proxy "$delay" "$h1_port" h1_proxy
    proxy "$delay" "$bz2_port" bz2_proxy
    proxy "$delay" "$ORIGIN_PORT" php_proxy
    store_h2=$(launch "https://127.0.0.1:$h2_proxy/")
    store_h1=$(launch "https://127.0.0.1:$h1_proxy/")
    batches=$(launch "http://127.0.0.1:$php_proxy/")
    sed "s|.*|url = \"https://127.0.0.1:$bz2_proxy/&\"\noutput = /dev/null|" "$WORK/names" > "$WORK/curl-config"
    s=$(now)
    curl -sS --no-progress-meter --http2 --parallel --parallel-max 100 --cacert "$WORK/tls/ca.pem" -K "$WORK/curl-config"
    curl_h2=$(secs "$s" "$(now)")
    s=$(now)
    curl -sS --no-progress-meter --http1.1 --parallel --parallel-max 6 --cacert "$WORK/tls/ca.pem" -K "$WORK/curl-config"
    curl_h1=$(secs "$s" "$(now)")
    echo "   ${delay} ms each way: launcher on the chunk store: HTTP/2 $store_h2 s, HTTP/1.1 $store_h1 s;" \
      "launcher with download.php batches $batches s; curl, one .bz2 per file: HTTP/2 $curl_h2 s, HTTP/1.1 $curl_h1 s"
    load
  done
  for o in h2 h1; do
    echo "   the origin offering $o answered: $(awk '{print $6}' "$WORK/origin-$o/access.log" | sort | uniq -c | xargs)"
  done
fi
