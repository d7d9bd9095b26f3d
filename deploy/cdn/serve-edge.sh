#!/usr/bin/env bash
# Runs Varnish as the edge cache (edge.vcl beside this file) in front of an
# origin, as the current user on 127.0.0.1:
#   serve-edge.sh <origin-host:port> <port> <state-folder>
# The origin is reached over plain HTTP (serve-origin.sh's plain port, or
# deploy/nginx/serve-local.sh). The cache lives in memory ($EDGE_CACHE_SIZE,
# 512m by default). Runs until it gets SIGTERM or SIGINT, or until the
# process that started it ends; then stops Varnish and waits for it.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if (($# != 3)); then
  echo "usage: serve-edge.sh <origin-host:port> <port> <state-folder>" >&2
  exit 2
fi
ORIGIN_HOST=${1%:*}
ORIGIN_PORT=${1##*:}
PORT=$2
STATE=$(mkdir -p "$3" && cd "$3" && pwd)
PARENT=$PPID
VARNISHD=$(command -v varnishd || echo /usr/sbin/varnishd)
[[ -x $VARNISHD ]] || { echo "serve-edge.sh: varnishd not found (package varnish)" >&2; exit 1; }

sed -e "s|@ORIGIN_HOST@|$ORIGIN_HOST|g" -e "s|@ORIGIN_PORT@|$ORIGIN_PORT|g" "$HERE/edge.vcl" > "$STATE/edge.vcl"

VARNISH_PID=""
stop() {
  trap - TERM INT EXIT
  [[ -n $VARNISH_PID ]] && { kill -TERM "$VARNISH_PID" 2>/dev/null || true; wait "$VARNISH_PID" 2>/dev/null || true; }
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

# -j none: no separate worker user, so it runs as whoever starts it; -T
# none: no management port. The working folder holds the shared log that
# varnishlog/varnishstat read (-n <state-folder>/varnish).
"$VARNISHD" -F -j none -T none -n "$STATE/varnish" -a "127.0.0.1:$PORT" -f "$STATE/edge.vcl" \
  -s "malloc,${EDGE_CACHE_SIZE:-512m}" -p thread_pool_min=20 -p thread_pool_max=1000 >"$STATE/varnish.log" 2>&1 &
VARNISH_PID=$!

while { ((PARENT == 1)) || kill -0 "$PARENT" 2>/dev/null; } && kill -0 "$VARNISH_PID" 2>/dev/null; do
  sleep 0.5 &
  wait $! || true
done
