#!/usr/bin/env bash
# bzip2 decoding of one large file, the output hashed and written as a
# download does: our parallel decoder (bz2_decode_bench) against
# bzip2 -dc | tee | md5sum and lbzip2 -d -n2 | tee | md5sum on the same
# stream, and our sequential path for scale. Prints the machine's load.
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), DECODE_BENCH_MB (default 256).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/decode
MB=${DECODE_BENCH_MB:-256}
[[ -x $BIN/bz2_decode_bench ]] || { echo "$BIN/bz2_decode_bench is missing: build first" >&2; exit 1; }
command -v lbzip2 >/dev/null || { echo "lbzip2 is missing (./run deps)" >&2; exit 1; }
mkdir -p "$DATA"
SRC=$DATA/text-$MB.bz2
if [[ ! -f $SRC ]]; then
  echo "== generating $MB MiB of text, bzip2 -9"
  python3 - "$MB" <<'PY' | bzip2 -9 >"$SRC.part"
import random, sys
rng = random.Random(4242)
syl = ["ka", "lo", "ve", "stra", "nor", "th", "an", "el", "ri", "mo", "qu", "is", "den", "tor", "ul", "ar"]
words = ["".join(rng.choice(syl) for _ in range(rng.randint(1, 4))) for _ in range(5000)]
out, left = sys.stdout.buffer, int(sys.argv[1]) << 20
while left > 0:
    chunk = "".join(" ".join(rng.choices(words, k=12)) + "\n" for _ in range(2000)).encode()[:left]
    out.write(chunk)
    left -= len(chunk)
PY
  mv "$SRC.part" "$SRC"
fi
OUT=$DATA/out
# timed VAR NAME COMMAND: wall and CPU seconds, peak memory, the MD5
# printed; VAR receives the wall time.
timed() {
  local var=$1 name=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$DATA/time" bash -c "$*" >"$DATA/md5"
  read -r t u s m <"$DATA/time"
  printf '%-34s %7.2fs  cpu %6.2fs  peak %4d MiB  %s\n' "$name" "$t" "$(echo "$u + $s" | bc)" $((m / 1024)) "$(cut -c1-8 "$DATA/md5")"
  printf -v "$var" '%s' "$t"
}
echo "== decoding $MB MiB ($(stat -c %s "$SRC") bytes of bzip2 -9) on $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
timed BZ "bzip2 -dc|tee|md5sum" "bzip2 -dc '$SRC' | tee '$OUT' | md5sum"
timed LB "lbzip2 -d -n2|tee|md5sum" "lbzip2 -d -n2 -c '$SRC' | tee '$OUT' | md5sum"
timed SEQ "ours sequential" "'$BIN/bz2_decode_bench' '$SRC' '$OUT' sequential"
timed PAR "ours parallel" "'$BIN/bz2_decode_bench' '$SRC' '$OUT'"
rm -f "$OUT"
python3 -c "
b, l, s, p = $BZ, $LB, $SEQ, $PAR
print(f'parallel decode: {p / b:.2f}x the time of bzip2 -dc (target <= 0.55), {p / l:.2f}x lbzip2 -d -n2, {p / s:.2f}x our sequential')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
