#!/usr/bin/env bash
# The update run's downloads against the standard tools, on generated data
# served by php -S with download.php (data cached under BENCH_DATA):
#   large files (each above 9 MiB compressed, BENCH_LARGE_MB in all):
#     launcher --console  vs  curl | bzip2 -dc | tee | md5sum per file, and
#     vs curl | lbzip2 -d -n2 | tee | md5sum;
#     and the launcher's peak memory
#   10,000 small files (1..16 KiB):
#     through a proxy adding 10 ms each way: our batches  vs  one request
#       per file on a kept-alive connection (curl with a list of addresses,
#       timed on the first BENCH_PERFILE files and scaled to all)
#     on plain loopback: our batches  vs  bzip2 -dc of the same streams (medians
#       of 3 alternating runs)
#   the refresh path: a run applying every SyncProgress vs one discarding them
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), BENCH_LARGE_MB (default 1024), BENCH_SMALL (10000),
# BENCH_PERFILE (1000), BENCH_PARTS (default "large small").
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/download
LARGE_MB=${BENCH_LARGE_MB:-1024}
SMALL=${BENCH_SMALL:-10000}
PERFILE=${BENCH_PERFILE:-1000}
for p in launcher publish refresh_bench; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }
mkdir -p "$DATA"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

source "$HERE/bench-lib.sh"
now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# generate KIND FOLDER: the client, once.
generate() {
  local kind=$1 client=$2
  [[ -f $client.complete ]] && return 0
  echo "== generating $kind client in $client"
  rm -rf "$client"
  python3 - "$kind" "$client" "$LARGE_MB" "$SMALL" <<'PY'
import os, random, sys
kind, client, large_mb, small = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(4242)
syllables = ["ka", "lo", "ve", "stra", "nor", "th", "an", "el", "ri", "mo", "qu", "is", "den", "tor", "ul", "ar"]
words = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
def text(size):
    parts, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=12)) + "\n"
        parts.append(line)
        n += len(line)
    return "".join(parts)[:size].encode()
if kind == "large":
    # 40 MiB of such text compresses to about 10 MB: above the 9 MiB threshold.
    for i in range(max(1, large_mb // 40)):
        path = os.path.join(client, f"pak{i // 8}", f"world{i:03d}.pak")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(40):
                f.write(text(1 << 20))
else:
    pool = text(4 << 20)
    for i in range(small):
        path = os.path.join(client, f"d{i % 50:02d}", f"s{i // 50:03d}", f"f{i:05d}.dat")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(1024, 16384)
        start = rng.randrange(len(pool) - size)
        with open(path, "wb") as f:
            f.write(pool[start:start + size])
PY
  rm -rf "$client.server"
  "$BIN/publish" "$client" "$client.server" >/dev/null
  touch "$client.complete"
}

# launch URL GAME: one launcher --console run into an empty game folder.
launch() {
  rm -rf "$2"
  mkdir -p "$2"
  cp "$BIN/launcher" "$2/launcher"
  timed "$2.time" env -C "$2" ./launcher --console --base-url "$1" --game-exe game >/dev/null
}

large() {
  local client=$DATA/large-$LARGE_MB
  generate large "$client"
  serve "$client.server"
  local files total_mb
  files=$(find "$client" -type f | wc -l)
  total_mb=$(du -sm "$client" | cut -f1)
  launch "$URL" "$DATA/game-large"
  local ours=$T ours_cpu=$CPU mem=$MEM
  rm -rf "$DATA/game-large"
  mkdir -p "$DATA/ref-large"
  (cd "$client" && find . -type f | sort | sed 's|^\./||') >"$DATA/large-list.txt"
  # shellcheck disable=SC2016
  timed "$DATA/ref.time" bash -c 'while read -r rel; do
      mkdir -p "$2/$(dirname "$rel")"
      curl -sf "$1$rel.bz2" | bzip2 -dc | tee "$2/$rel" | md5sum >/dev/null
    done <"$3"' _ "$URL" "$DATA/ref-large" "$DATA/large-list.txt"
  rm -rf "$DATA/ref-large"
  local ref=$T ref_cpu=$CPU
  mkdir -p "$DATA/ref-large"
  # shellcheck disable=SC2016
  timed "$DATA/ref.time" bash -c 'while read -r rel; do
      mkdir -p "$2/$(dirname "$rel")"
      curl -sf "$1$rel.bz2" | lbzip2 -d -n2 | tee "$2/$rel" | md5sum >/dev/null
    done <"$3"' _ "$URL" "$DATA/ref-large" "$DATA/large-list.txt"
  rm -rf "$DATA/ref-large"
  echo "large files: $files files, $total_mb MiB: launcher ${ours}s (cpu ${ours_cpu}s)," \
       "curl|bzip2 -dc|tee|md5sum ${ref}s (cpu ${ref_cpu}s); ratio $(ratio "$ours" "$ref") (target <= 0.55)," \
       "cpu $(ratio "$ours_cpu" "$ref_cpu"); curl|lbzip2 -d -n2|tee|md5sum ${T}s (cpu ${CPU}s), ratio" \
       "$(ratio "$ours" "$T"); launcher peak memory $((mem / 1024)) MiB (target < 64)"
}

small() {
  local client=$DATA/small-$SMALL
  generate small "$client"
  serve "$client.server"
  local plain=$URL
  local server_port=${URL#http://127.0.0.1:}
  server_port=${server_port%/}

  # Plain loopback: our batches against decoding the same streams locally,
  # alternating, three times each (a run is about two seconds, and one
  # machine's noise is a tenth of that): the medians count.
  (cd "$client.server" && find . -name '*.bz2' -print0 | sort -z >"$DATA/small-list.bin")
  local ours_runs=() decode_runs=() i
  for i in 1 2 3; do
    sync
    launch "$plain" "$DATA/game-small"
    ours_runs+=("$T $CPU")
    timed "$DATA/decode.time" env -C "$client.server" xargs -0 -a "$DATA/small-list.bin" bzip2 -dc >/dev/null
    decode_runs+=("$T $CPU")
  done
  local ours ours_cpu decode decode_cpu
  read -r ours ours_cpu < <(printf '%s\n' "${ours_runs[@]}" | sort -n | sed -n 2p)
  read -r decode decode_cpu < <(printf '%s\n' "${decode_runs[@]}" | sort -n | sed -n 2p)
  echo "small files, loopback runs (wall cpu): launcher ${ours_runs[*]}; bzip2 -dc ${decode_runs[*]}"
  # The same decode writing each file, as the launcher does (a copy of the
  # streams, made untimed, so that bzip2 -dk can write beside them).
  rm -rf "$DATA/streams"
  cp -r "$client.server" "$DATA/streams"
  timed "$DATA/decode-files.time" env -C "$DATA/streams" xargs -0 -a "$DATA/small-list.bin" bzip2 -dk
  rm -rf "$DATA/streams"
  echo "small files, loopback: $SMALL files: launcher ${ours}s (cpu ${ours_cpu}s); bzip2 -dc of the same streams" \
       "${decode}s (cpu ${decode_cpu}s) (medians of 3), ratio $(ratio "$ours" "$decode") (target <= 0.75); bzip2 -dk writing the" \
       "files ${T}s (cpu ${CPU}s), ratio $(ratio "$ours" "$T")"

  # 10 ms each way: our batches against one kept-alive request per file.
  local proxy_port keep_port keep_proxy
  proxy_port=$(free_port)
  python3 "$HERE/latency-proxy.py" "$proxy_port" "$server_port" 10 >/dev/null &
  PIDS+=($!)
  keep_port=$(free_port)
  python3 "$HERE/keepalive-server.py" "$keep_port" "$client.server" &
  PIDS+=($!)
  keep_proxy=$(free_port)
  python3 "$HERE/latency-proxy.py" "$keep_proxy" "$keep_port" 10 >/dev/null &
  PIDS+=($!)
  wait_port "$proxy_port"
  wait_port "$keep_proxy"
  launch "http://127.0.0.1:$proxy_port/" "$DATA/game-small"
  local ours_slow=$T
  local t0
  (cd "$client.server" && find . -name '*.bz2' | sort | sed -n "1,${PERFILE}p") |
    sed "s|^\./\(.*\)|url = \"http://127.0.0.1:$keep_proxy/\1\"\noutput = \"/dev/null\"|" >"$DATA/urls.txt"
  t0=$(now)
  curl -sf --config "$DATA/urls.txt"
  local perfile
  perfile=$(secs "$t0" "$(now)")
  local scaled
  scaled=$(python3 -c "print(f'{$perfile * $SMALL / $PERFILE:.1f}')")
  echo "small files, 10 ms each way: launcher ${ours_slow}s; one request per file ${perfile}s for $PERFILE files," \
       "${scaled}s scaled to $SMALL; ratio $(ratio "$scaled" "$ours_slow") (target >= 100)"

  # The refresh path, alternating to share the machine's noise.
  local apply=() discard=() i
  for i in 1 2 3; do
    rm -rf "$DATA/game-refresh"
    apply+=("$("$BIN/refresh_bench" "$plain" "$DATA/game-refresh" apply)")
    rm -rf "$DATA/game-refresh"
    discard+=("$("$BIN/refresh_bench" "$plain" "$DATA/game-refresh" discard)")
  done
  rm -rf "$DATA/game-refresh" "$DATA/game-small"
  python3 - "${apply[*]}" "${discard[*]}" <<'PY'
import statistics, sys
a = statistics.median(float(x) for x in sys.argv[1].split())
d = statistics.median(float(x) for x in sys.argv[2].split())
print(f"refresh path: applying every SyncProgress {a:.2f}s, discarding them {d:.2f}s (medians of 3), "
      f"{(a / d - 1) * 100:+.1f}% (target under 5%)")
PY
}

command -v lbzip2 >/dev/null || { echo "lbzip2 is missing (./run deps)" >&2; exit 1; }
for part in ${BENCH_PARTS:-large small}; do
  echo "== $part: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$part"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
