#!/usr/bin/env bash
# What staged installs cost: the same downloads by the launcher of this tree
# and by a launcher built from a reference revision (default: the last one
# that wrote files in place), alternating on the same data and server.
#   large: BENCH_LARGE_MB MiB of files above the single-fetch threshold
#   small: BENCH_SMALL files of 1..16 KiB in batches
# Environment: BUILD_DIR (default build/), REF_REV (default 0d5399e),
# REF_BUILD (a build folder of that revision; made with git worktree when
# missing), BENCH_DATA, BENCH_LARGE_MB (512), BENCH_SMALL (10000), ROUNDS (3).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$ROOT/build}" && pwd)
REF_REV=${REF_REV:-0d5399e}
REF_BUILD=${REF_BUILD:-$BUILD_DIR/staging-ref}
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/staging
LARGE_MB=${BENCH_LARGE_MB:-512}
SMALL=${BENCH_SMALL:-10000}
ROUNDS=${ROUNDS:-3}
mkdir -p "$DATA"

if [[ ! -x $REF_BUILD/bin/launcher ]]; then
  echo "== building the reference launcher ($REF_REV) in $REF_BUILD"
  src=$REF_BUILD-src
  [[ -d $src ]] || git -C "$ROOT" worktree add -q --detach "$src" "$REF_REV"
  cmake -S "$src" -B "$REF_BUILD" -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_TESTS=OFF -DLAUNCHER_BENCH=OFF >/dev/null
  cmake --build "$REF_BUILD" -j"$(nproc)" --target launcher >/dev/null
fi

PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
source "$HERE/bench-lib.sh"

generate() {  # KIND FOLDER
  [[ -f $2.complete ]] && return 0
  rm -rf "$2"
  python3 - "$1" "$2" "$LARGE_MB" "$SMALL" <<'PY'
import os, random, sys
kind, client, large_mb, small = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choices(words, k=10)) + "\n"
        out.append(line); n += len(line)
    return "".join(out)[:size].encode()
if kind == "large":
    block = text(4 << 20)
    for i in range(max(1, large_mb // 40)):
        p = os.path.join(client, f"pak{i // 8}", f"world{i:03d}.pak")
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            for k in range(10):
                f.write(block[k:] + block[:k])
else:
    for i in range(small):
        p = os.path.join(client, f"d{i % 50}", f"f{i:05d}.dat")
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(text(rng.randint(1024, 16384)))
PY
  "$BUILD_DIR/bin/publish" "$2" "$2.server" >/dev/null 2>&1
  cp "$ROOT/server/download.php" "$2.server/download.php"
  touch "$2.complete"
}

run_one() {  # LAUNCHER URL -> seconds
  local game=$DATA/game
  rm -rf "$game"
  mkdir -p "$game"
  cp "$1" "$game/launcher"
  sync
  local t0 t1
  t0=$(date +%s.%N)
  env -C "$game" ./launcher --console --base-url "$2" --game-exe game >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  rm -rf "$game"
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}

measure() {  # KIND
  local client=$DATA/$1
  generate "$1" "$client"
  serve "$client.server"
  local before=() after=() i
  for ((i = 0; i < ROUNDS; i++)); do
    before+=("$(run_one "$REF_BUILD/bin/launcher" "$URL")")
    after+=("$(run_one "$BUILD_DIR/bin/launcher" "$URL")")
  done
  python3 - "$1" "${before[*]}" "${after[*]}" "$(cat /proc/loadavg)" <<'PY'
import statistics, sys
kind, b, a, load = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()], sys.argv[4]
mb, ma = statistics.median(b), statistics.median(a)
print(f"{kind}: in place {mb:.2f}s, staged {ma:.2f}s (medians of {len(b)}; runs {b} / {a}); "
      f"staging, flush and rename cost {(ma / mb - 1) * 100:+.1f}% (target under 5%); load {load.split()[0]}")
PY
}

for kind in ${BENCH_PARTS:-large small}; do measure "$kind"; done
