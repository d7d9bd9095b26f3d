#!/usr/bin/env bash
# publish with the chunk store against today's publish and casync make, on
# one generated client, in one run (machine load printed before and after):
#   full publish: publish --no-store (today's .bz2 files) vs publish (the
#     same plus the store)                                   target <= 1.5x
#   a 1 % change (one large file with 10 scattered 4 KiB overwrites and a
#     64 KiB insertion, 20 small files rewritten, one added) published over
#     the previous root, vs the full publish               target <= 0.1x
#   casync make of the same client and of the changed one into the same
#     store: the anchor for chunking time and store size
#   the chunk sizes and zstd levels on the same data (chunk_params_bench)
#   one 512 MiB file: publish vs bzip2 -9 (bench/publish-bench.sh)
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), BENCH_STORE_MB (client size, default 256),
# BENCH_STORE_PARTS (default "publish params onefile").
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/chunk-store
MB=${BENCH_STORE_MB:-256}
PARTS=${BENCH_STORE_PARTS:-publish params onefile}
for p in publish chunk_params_bench; do [[ -x $BIN/$p ]] || { echo "$BIN/$p is missing: build first" >&2; exit 1; }; done
command -v casync >/dev/null || { echo "casync is missing (package casync)" >&2; exit 1; }
mkdir -p "$DATA"
CLIENT=$DATA/client-$MB
CHANGED=$DATA/changed-$MB

if [[ ! -f $CLIENT.complete ]]; then
  echo "== generating a client of $MB MiB (100 large files, 2000 small ones)"
  rm -rf "$CLIENT" "$CHANGED" "$CHANGED.complete"
  mkdir -p "$CLIENT/data" "$CLIENT/ui"
  large=$(python3 -c "print(f'{$MB * 0.93 / 100:.3f}')")
  for i in $(seq -w 0 99); do python3 "$HERE/gen_publish_file.py" "$CLIENT/data/pak$i.pak" "$large" "$((10#$i + 1))"; done
  python3 - "$CLIENT/ui" <<'PY'
import random, sys
rng = random.Random(77)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz<>/=\" ") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for i in range(2000):
    size = rng.randint(1024, 16384)
    data = b" ".join(rng.choice(words) for _ in range(size // 4))[:size]
    with open(f"{sys.argv[1]}/panel{i:04d}.xml", "wb") as f:
        f.write(data)
PY
  touch "$CLIENT.complete"
fi
if [[ ! -f $CHANGED.complete ]]; then
  rm -rf "$CHANGED"
  cp -r "$CLIENT" "$CHANGED"
  python3 - "$CHANGED" <<'PY'
import random, sys
root = sys.argv[1]
rng = random.Random(99)
path = f"{root}/data/pak50.pak"
data = bytearray(open(path, "rb").read())
for _ in range(10):
    at = rng.randrange(len(data) - 4096)
    data[at:at + 4096] = rng.randbytes(4096)
mid = len(data) // 2
data[mid:mid] = rng.randbytes(65536)
open(path, "wb").write(data)
for i in rng.sample(range(2000), 20):
    p = f"{root}/ui/panel{i:04d}.xml"
    old = open(p, "rb").read()
    open(p, "wb").write(old[: len(old) // 2] + b" changed " + old[len(old) // 2 :])
open(f"{root}/ui/panel-new.xml", "wb").write(rng.randbytes(5000))
PY
  touch "$CHANGED.complete"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
# timed NAME CMD...: wall seconds into $DATA/NAME.time
timed() { local name=$1; shift; /usr/bin/time -f "%e %U %S %M" -o "$DATA/$name.time" "$@" >"$DATA/$name.out" 2>&1; }
field() { cut -d' ' -f"$2" "$DATA/$1.time"; }
bytes_of() { du -sb "$@" 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
bz2_bytes() { find "$1" -name '*.bz2' -printf '%s\n' | awk '{s += $1} END {print s + 0}'; }

echo "== chunk store vs today's publish and casync, client $MB MiB, $(nproc) cores; load: $(load)"
if [[ " $PARTS " == *" publish "* ]]; then
  rm -rf "$DATA"/root-* "$DATA"/casync-*
  timed today-full "$BIN/publish" --no-store "$CLIENT" "$DATA/root-today"
  timed store-full "$BIN/publish" "$CLIENT" "$DATA/root-store"
  timed today-patch "$BIN/publish" --no-store "$CHANGED" "$DATA/root-today"
  timed store-patch "$BIN/publish" "$CHANGED" "$DATA/root-store"
  timed casync-full casync make --store="$DATA/casync-store" "$DATA/casync-full.caidx" "$CLIENT"
  timed casync-patch casync make --store="$DATA/casync-store" "$DATA/casync-patch.caidx" "$CHANGED"
  casync_full_store=$(bytes_of "$DATA/casync-store")
  grep "chunk store" "$DATA/store-patch.out" | sed 's/^/  patch publish: /'
  python3 - <<PY
t0, t1, p0, p1, c0, c1 = $(field today-full 1), $(field store-full 1), $(field today-patch 1), $(field store-patch 1), $(field casync-full 1), $(field casync-patch 1)
cpu = lambda u, s: u + s
mib = lambda b: b / 1048576
print(f"  full publish:   today {t0:.2f}s (cpu {cpu($(field today-full 2), $(field today-full 3)):.2f}s)  with store {t1:.2f}s "
      f"(cpu {cpu($(field store-full 2), $(field store-full 3)):.2f}s, {$(field store-full 4) // 1024} MiB): {t1 / t0:.2f}x  (target <= 1.5)")
print(f"  1 % change:     with store {p1:.2f}s = {p1 / t1:.3f}x the full publish (target <= 0.1); today {p0:.2f}s = {p0 / t0:.3f}x")
print(f"  casync make:    full {c0:.2f}s, changed {c1:.2f}s into the same store")
print(f"  sizes: .bz2 files {mib($(bz2_bytes "$DATA/root-today")):.1f} MiB, our store {mib($(bytes_of "$DATA/root-store/store")):.1f} MiB "
      f"(after both publishes), casync store {mib($casync_full_store):.1f} MiB (after both)")
PY
fi
if [[ " $PARTS " == *" params "* ]]; then
  "$BIN/chunk_params_bench" "$CLIENT" "$CHANGED" 32 | sed 's/^/  /'
fi
echo "load after: $(load)"
if [[ " $PARTS " == *" onefile "* ]]; then
  BUILD_DIR=$BUILD_DIR "$HERE/publish-bench.sh"
fi
