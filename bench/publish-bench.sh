#!/usr/bin/env bash
# publish of one large file (compressed on every core and joined into one
# stream) against bzip2 -9 of the same file, in one run; checks that
# bzip2 -dc reads our stream back. The .bz2 figure is publish --no-store;
# the same publish with the chunk store is timed beside it. Prints the
# machine's load.
# Environment: BUILD_DIR (default build/), BENCH_DATA (default
# $BUILD_DIR/bench-data), PUBLISH_BENCH_MB (default 512).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${BUILD_DIR:-$HERE/../build}" && pwd)
BIN=$BUILD_DIR/bin
DATA=${BENCH_DATA:-$BUILD_DIR/bench-data}/publish
MB=${PUBLISH_BENCH_MB:-512}
[[ -x $BIN/publish ]] || { echo "$BIN/publish is missing: build first" >&2; exit 1; }
CLIENT=$DATA/client-$MB
if [[ ! -f $CLIENT.complete ]]; then
  echo "== generating one file of $MB MiB"
  rm -rf "$CLIENT"
  mkdir -p "$CLIENT"
  python3 "$HERE/gen_publish_file.py" "$CLIENT/world.pak" "$MB"
  touch "$CLIENT.complete"
fi
# The file just generated is still going to the disk: every run starts
# from the same quiet disk.
sync
echo "== publish of one $MB MiB file vs bzip2 -9, $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$DATA/server" "$DATA/server-store"
/usr/bin/time -f "%e %U %S %M" -o "$DATA/ours.time" "$BIN/publish" --no-store "$CLIENT" "$DATA/server" >/dev/null
/usr/bin/time -f "%e %U %S %M" -o "$DATA/store.time" "$BIN/publish" "$CLIENT" "$DATA/server-store" >/dev/null
/usr/bin/time -f "%e %U %S %M" -o "$DATA/ref.time" bzip2 -9 -c "$CLIENT/world.pak" >"$DATA/ref.bz2"
# How far two libbz2 compressions at once scale on this machine's cores, and
# lbzip2 (its own compressor) on every core: the bounds for our figure.
head -c $((64 << 20)) "$CLIENT/world.pak" >"$DATA/slice"
/usr/bin/time -f "%e" -o "$DATA/one.time" bzip2 -9 -c "$DATA/slice" >/dev/null
/usr/bin/time -f "%e" -o "$DATA/two.time" bash -c 'bzip2 -9 -c "$1" >/dev/null & bzip2 -9 -c "$1" >/dev/null; wait' _ "$DATA/slice"
/usr/bin/time -f "%e %U %S" -o "$DATA/lbzip2.time" lbzip2 -9 -n "$(nproc)" -c "$CLIENT/world.pak" >/dev/null
rm -f "$DATA/slice"
bzip2 -dc "$DATA/server/world.pak.bz2" | cmp -s - "$CLIENT/world.pak" || { echo "bzip2 -dc does not read our stream back" >&2; exit 1; }
same=no
cmp -s "$DATA/server/world.pak.bz2" "$DATA/ref.bz2" && same=yes
read -r ot ou os om <"$DATA/ours.time"
read -r rt ru rs rm <"$DATA/ref.time"
read -r st su ss sm <"$DATA/store.time"
python3 -c "
ot, rt = $ot, $rt
print(f'publish {ot:.2f}s (cpu {$ou + $os:.2f}s, {$om // 1024} MiB), bzip2 -9 {rt:.2f}s (cpu {$ru + $rs:.2f}s): '
      f'{rt / ot:.2f}x faster (target >= 1.8); sizes {$(stat -c %s "$DATA/server/world.pak.bz2")} vs {$(stat -c %s "$DATA/ref.bz2")} bytes,'
      f' the same stream byte for byte: $same')
print(f'with the chunk store: publish {$st:.2f}s (cpu {$su + $ss:.2f}s, {$sm // 1024} MiB), {$st / ot:.2f}x the time of .bz2 alone, '
      f'{rt / $st:.2f}x faster than bzip2 -9')"
read -r one <"$DATA/one.time"
read -r two <"$DATA/two.time"
read -r lt lu ls <"$DATA/lbzip2.time"
python3 -c "
print(f'bounds: two bzip2 -9 at once take {$two / $one:.2f}x the time of one (best parallel speed-up of libbz2 here:'
      f' {2 * $one / $two:.2f}x); lbzip2 -9 -n$(nproc) {$lt:.2f}s (cpu {$lu + $ls:.2f}s), {$rt / $lt:.2f}x faster than bzip2 -9')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$DATA/server" "$DATA/server-store" "$DATA/ref.bz2"
