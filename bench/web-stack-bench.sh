#!/usr/bin/env bash
# The batch page under load on the reference stack (nginx + PHP-FPM with the
# configuration in deploy/nginx): 50 clients at once, each posting the
# launcher's batches to download.php, against the same 50 clients fetching
# the same bytes from nginx as static files, one kept-alive request per file
# as a launcher without the batch page would (and, as a ceiling, as one
# static file per batch). Reports the throughput of each, the ratio, and
# PHP-FPM's peak memory per worker for small, medium and full batches.
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), BENCH_CLIENTS (50), BENCH_ROUNDS (2 batches per
# client per run), BENCH_REPEAT (2 alternating runs, medians reported),
# BENCH_ONLY_BATCH=1 (skip the static runs, for trying changes to the page).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/web-stack
CLIENTS=${BENCH_CLIENTS:-50}
ROUNDS=${BENCH_ROUNDS:-2}
REPEAT=${BENCH_REPEAT:-2}
[[ -x $BIN/publish ]] || { echo "$BIN/publish is missing: build first" >&2; exit 1; }
mkdir -p "$DATA"
STACK_PID=""
cleanup() { [[ -n $STACK_PID ]] && kill "$STACK_PID" 2>/dev/null && wait "$STACK_PID" 2>/dev/null || true; }
trap cleanup EXIT

source "$HERE/bench-lib.sh"

# A client of 2,600 small files (4..12 KiB of noise, so that the .bz2 are as
# large as the files): its first batch is a full one of the launcher's.
CLIENT=$DATA/client
if [[ ! -f $CLIENT.complete ]]; then
  echo "== generating the client in $CLIENT"
  rm -rf "$CLIENT" "$CLIENT.server"
  python3 - "$CLIENT" <<'PY'
import os, random, sys
rng = random.Random(1111)
for i in range(2600):
    path = os.path.join(sys.argv[1], f"d{i % 20:02d}", f"f{i:05d}.dat")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(4096, 12288)))
PY
  "$BIN/publish" "$CLIENT" "$CLIENT.server" --jobs 2 >/dev/null
  touch "$CLIENT.complete"
fi
ROOT=$CLIENT.server
cp "$HERE/../server/download.php" "$ROOT/download.php"  # the page as it is now, not as when the data was made

# Batches as the launcher forms them from the manifest, their post bodies,
# the per-file address lists and the concatenated streams.
python3 - "$ROOT" "$DATA" <<'PY'
import bz2, os, sys, urllib.parse, xml.etree.ElementTree as ET
root, data = sys.argv[1], sys.argv[2]
entries = [(e.get("path"), int(e.get("size"))) for e in ET.parse(os.path.join(root, "files.xml")).getroot()]
full, total = [], 0
for path, size in entries:
    full.append(path)
    total += size
    if total > 18874368:
        break
for name, paths in (("small", full[:10]), ("medium", full[:300]), ("full", full)):
    names = "*".join(p + ".bz2" for p in paths)
    body = "files=" + urllib.parse.quote(bz2.compress(names.encode(), 9), safe="-._~")
    with open(os.path.join(data, f"{name}.body"), "w") as f:
        f.write(body)
    with open(os.path.join(data, f"{name}.paths"), "w") as f:
        f.write("".join(p.replace("\\", "/") + ".bz2\n" for p in paths))
    with open(os.path.join(root, f"bench-{name}.bin"), "wb") as out:
        for p in paths:
            with open(os.path.join(root, p.replace("\\", "/") + ".bz2"), "rb") as f:
                out.write(f.read())
PY

PORT=$(free_port)
MEMLOG=$DATA/memory.log
: >"$MEMLOG"
DOWNLOAD_PHP_MEMORY_LOG=$MEMLOG "$HERE/../deploy/nginx/serve-local.sh" "$ROOT" "$PORT" "$DATA/state" \
  >"$DATA/serve.log" 2>&1 &
STACK_PID=$!
wait_port "$PORT"
URL=http://127.0.0.1:$PORT

# run KIND NAME: CLIENTS transfers at once, ROUNDS per client; prints
# "<bytes> <seconds>".
run() {
  local kind=$1 name=$2 cfg=$DATA/$1-$2.curl
  python3 - "$kind" "$name" "$DATA" "$URL" "$CLIENTS" "$ROUNDS" >"$cfg" <<'PY'
import sys
kind, name, data, url, clients, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
blocks = []
for _ in range(clients * rounds):
    if kind == "batch":
        blocks.append(f'url = "{url}/download.php"\ndata-binary = "@{data}/{name}.body"\n')
    elif kind == "file":
        blocks.append(f'url = "{url}/bench-{name}.bin"\n')
    else:
        for p in open(f"{data}/{name}.paths").read().split():
            blocks.append(f'url = "{url}/{p}"\n')
each = 'output = "/dev/null"\nsilent\nwrite-out = "%{size_download}\\n"\n'
print("next\n".join(b + each for b in blocks))
PY
  local t0 t1
  t0=$(date +%s.%N)
  curl -s -Z --parallel-max "$CLIENTS" -K "$cfg" >"$DATA/sizes.txt" 2>"$DATA/curl.err"
  t1=$(date +%s.%N)
  python3 -c "import sys; print(sum(int(x) for x in open('$DATA/sizes.txt')), $t1 - $t0)"
}

mib_s() { python3 -c "print(f'{$1 / $2 / 1048576:.0f}')"; }

echo "== $CLIENTS clients at once, $ROUNDS full batches each (launcher batches of $(wc -l <"$DATA/full.paths") files," \
     "$(stat -c %s "$ROOT/bench-full.bin") bytes)"
batch=() perfile=() onefile=()
for _ in $(seq "$REPEAT"); do
  read -r bytes secs < <(run batch full); batch+=("$(mib_s "$bytes" "$secs")")
  [[ $bytes -eq $((CLIENTS * ROUNDS * $(stat -c %s "$ROOT/bench-full.bin"))) ]] || { echo "batch replies are short: $bytes bytes" >&2; exit 1; }
  [[ ${BENCH_ONLY_BATCH:-0} == 1 ]] && { echo "download.php batches: $(mib_s "$bytes" "$secs") MiB/s"; continue; }
  read -r bytes secs < <(run static full); perfile+=("$(mib_s "$bytes" "$secs")")
  read -r bytes secs < <(run file full); onefile+=("$(mib_s "$bytes" "$secs")")
done
[[ ${BENCH_ONLY_BATCH:-0} == 1 ]] && exit 0
python3 - "${batch[*]}" "${perfile[*]}" "${onefile[*]}" <<'PY'
import statistics, sys
b, p, o = (statistics.median(float(x) for x in a.split()) for a in sys.argv[1:4])
print(f"download.php batches: {b:.0f} MiB/s; nginx static, one request per file: {p:.0f} MiB/s; "
      f"ratio {b / p:.2f} (target >= 0.8)")
print(f"nginx static, the batch's bytes as one file (ceiling): {o:.0f} MiB/s; download.php reaches {b / o:.2f} of it")
PY

echo "== PHP-FPM peak memory per worker by batch size ($CLIENTS clients at once)"
for name in small medium full; do
  : >"$MEMLOG"
  read -r bytes secs < <(run batch "$name")
  peak=$(sort -n "$MEMLOG" | tail -1)
  echo "$name batch ($(wc -l <"$DATA/$name.paths") files, $(stat -c %s "$ROOT/bench-$name.bin") bytes):" \
       "peak $(python3 -c "print(f'{$peak / 1048576:.1f}')") MiB per request (memory_limit 128 MiB), $(mib_s "$bytes" "$secs") MiB/s"
done
master=$(cat "$DATA/state/php-fpm.pid")
hwm=0
for pid in $(pgrep -P "$master"); do
  kb=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  ((kb > hwm)) && hwm=$kb
done
status=$(curl -s "$URL/fpm-status?json&full" | python3 -c 'import json, sys
d = json.load(sys.stdin)
print(max(p["last request memory"] for p in d["processes"]), d["max active processes"], d["accepted conn"])')
read -r last active accepted <<<"$status"
echo "PHP-FPM workers: largest resident set ever $((hwm / 1024)) MiB (VmHWM, shared pages included);" \
     "largest last-request memory $((last / 1048576)) MiB; $active of 8 workers busy at most; $accepted requests"
