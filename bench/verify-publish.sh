#!/usr/bin/env bash
# Verification and publishing against the standard tools, on one generated
# client of a few thousand files from 1 KiB to 64 MiB (about 1 GiB), held in
# the page cache:
#   CheckFiles by content (verify_bench)  vs  md5sum over the same files
#   publish of the whole client            vs  sequential bzip2 -9 over the same files
#   quick check                            vs  CheckFiles by content
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data; the client is generated once and reused),
# BENCH_MB (default 1024), BENCH_FILES (default 3000), BENCH_RUNS (default 3),
# BENCH_PUBLISH_RUNS (default 1; each compression run takes minutes).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}
MB=${BENCH_MB:-1024}
FILES=${BENCH_FILES:-3000}
RUNS=${BENCH_RUNS:-3}
CLIENT=$DATA/client-$MB-$FILES
ROOT=$DATA/server-$MB-$FILES
MARK=$CLIENT.complete
OUT=$DATA/results
command -v hyperfine >/dev/null || { echo "hyperfine is missing (./run deps)" >&2; exit 1; }
for p in publish verify_bench; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
mkdir -p "$DATA" "$OUT"

if [[ ! -f $MARK ]]; then
  echo "== generating $CLIENT ($FILES files, about $MB MiB)"
  rm -rf "$CLIENT" "$ROOT"
  python3 - "$CLIENT" "$MB" "$FILES" <<'PY'
import os, random, sys
client, mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261215)
total = mb << 20
# A few large files (4..64 MiB) carry most of the bytes; the rest are
# 1 KiB..256 KiB, log-uniform, as game clients tend to be.
big = []
budget_big = total * 3 // 4
while budget_big > 0:
    s = min(budget_big, rng.choice([4, 8, 16, 32, 64]) << 20)
    big.append(s); budget_big -= s
small_budget = total - sum(big)
n_small = max(1, count - len(big))
small = [int(1024 * (256 ** rng.random())) for _ in range(n_small)]
scale = small_budget / sum(small)
small = [max(1024, min(256 << 10, int(s * scale))) for s in small]
sizes = big + small
rng.shuffle(sizes)
# Content: half random bytes, half text-like (compressible), from two pools.
pool_rand = os.urandom(64 << 20)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
text = bytearray()
while len(text) < (64 << 20):
    text += b" ".join(rng.choice(words) for _ in range(200)) + b"\n"
pool_text = bytes(text[: 64 << 20])
for i, size in enumerate(sizes):
    folder = os.path.join(client, f"data{i % 17}", f"set {i % 5}")
    os.makedirs(folder, exist_ok=True)
    pool = pool_rand if i % 2 else pool_text
    off = rng.randrange(0, len(pool) - size + 1)
    with open(os.path.join(folder, f"file{i:05d}.bin"), "wb") as f:
        f.write(pool[off:off + size])
PY
  touch "$MARK"
fi
find "$CLIENT" -type f -print0 | sort -z > "$DATA/files.list0"
nfiles=$(tr -cd '\0' < "$DATA/files.list0" | wc -c)
bytes=$(xargs -0 stat -c %s < "$DATA/files.list0" | awk '{s+=$1} END {print s}')
echo "== client: $nfiles files, $((bytes >> 20)) MiB, $(nproc) logical processors, load average $(cut -d" " -f1 /proc/loadavg)"
echo "== warming the page cache"
xargs -0 cat < "$DATA/files.list0" > /dev/null

# A manifest for the verification runs (publish once if needed).
[[ -f $ROOT/files.xml ]] || "$BIN/publish" "$CLIENT" "$ROOT" >/dev/null

echo "== full verification vs md5sum"
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$OUT/verify.json" \
  -n "CheckFiles by content" "'$BIN/verify_bench' '$CLIENT' '$ROOT/files.xml' content" \
  -n "md5sum" "xargs -0 md5sum < '$DATA/files.list0' > /dev/null"

echo "== quick check vs by content"
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$OUT/quick.json" \
  -n "CheckFiles quick check" "'$BIN/verify_bench' '$CLIENT' '$ROOT/files.xml' quick" \
  -n "CheckFiles by content" "'$BIN/verify_bench' '$CLIENT' '$ROOT/files.xml' content"

echo "== publish vs sequential bzip2 -9"
# Both sides write their output to disk: publish its .bz2 tree, bzip2 one
# file holding every stream.
PRUNS=${BENCH_PUBLISH_RUNS:-1}
hyperfine --style basic --runs "$PRUNS" --export-json "$OUT/publish.json" \
  --prepare "rm -rf '$DATA/server-bench' '$DATA/bzip2-out.bz2'" \
  -n "publish" "'$BIN/publish' '$CLIENT' '$DATA/server-bench'" \
  -n "bzip2 -9 (sequential)" "xargs -0 bzip2 -9 -c < '$DATA/files.list0' > '$DATA/bzip2-out.bz2'"
rm -rf "$DATA/server-bench" "$DATA/bzip2-out.bz2"

python3 - "$OUT" <<'PY'
import json, os, sys
out = sys.argv[1]
def load(name):
    with open(f"{out}/{name}.json") as f:
        return {r["command"]: r for r in json.load(f)["results"]}
v, q, p = load("verify"), load("quick"), load("publish")
def line(label, ours, theirs, a, b):
    x, y = ours[a], theirs[b]
    cpu = lambda r: r["user"] + r["system"]
    print(f"{label}: {x['mean']:.2f} s vs {y['mean']:.2f} s wall -> {y['mean'] / x['mean']:.2f}x as fast "
          f"(target 1.8x); CPU {cpu(x):.1f} s vs {cpu(y):.1f} s")
print(f"== summary (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} logical processors)")
line("CheckFiles by content vs md5sum", v, v, "CheckFiles by content", "md5sum")
line("publish vs sequential bzip2 -9", p, p, "publish", "bzip2 -9 (sequential)")
qq, qc = q["CheckFiles quick check"]["mean"], q["CheckFiles by content"]["mean"]
print(f"quick check {qq * 1000:.0f} ms, by content {qc:.2f} s: quick check is {qc / qq:.0f}x as fast")
PY
