#!/usr/bin/env bash
# Runs nginx as a static origin (origin.conf beside this file: HTTP/2 over
# TLS, the cache headers of each kind of file) as the current user on
# 127.0.0.1, for trying a server folder with an edge cache on one machine
# (the CDN tests and benchmark use it):
#   serve-origin.sh <server-folder> <tls-port> <plain-port> <state-folder>
# <plain-port> serves the same over plain HTTP/1.1 for an edge cache on this
# machine (Varnish speaks no TLS to its backends); 0: none. The certificate
# is $ORIGIN_CERT/$ORIGIN_KEY, or one for 127.0.0.1 signed by a test CA made
# in <state-folder>/tls (make-test-ca.sh; trust tls/ca.pem); ORIGIN_HTTP2=0
# offers HTTP/1.1 only on the TLS port (for comparisons). Everything
# nginx writes goes to <state-folder>; access.log has one line per request:
#   <method> <path> <status> <body bytes> <range or -> <protocol>
# Runs until it gets SIGTERM or SIGINT, or until the process that started it
# ends; then stops nginx and waits for it.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
if (($# != 4)); then
  echo "usage: serve-origin.sh <server-folder> <tls-port> <plain-port> <state-folder>" >&2
  exit 2
fi
ROOT=$(cd "$1" && pwd)
TLS_PORT=$2
PLAIN_PORT=$3
STATE=$(mkdir -p "$4" && cd "$4" && pwd)
PARENT=$PPID
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $NGINX ]] || { echo "serve-origin.sh: nginx not found (package nginx)" >&2; exit 1; }

CERT=${ORIGIN_CERT:-} KEY=${ORIGIN_KEY:-}
if [[ -z $CERT ]]; then
  "$HERE/make-test-ca.sh" "$STATE/tls"
  CERT=$STATE/tls/server.pem KEY=$STATE/tls/server.key
fi
mkdir -p "$STATE/temp"

sed -e "s|@LISTEN@|127.0.0.1:$TLS_PORT|g" -e "s|@ROOT@|$ROOT|g" -e "s|@CERT@|$CERT|g" -e "s|@KEY@|$KEY|g" \
  "$HERE/origin.conf" > "$STATE/origin.conf"
# ORIGIN_HTTP2=0: HTTP/1.1 only over TLS, to compare the two with one client.
[[ ${ORIGIN_HTTP2:-1} == 0 ]] && sed -i "s|listen 127.0.0.1:$TLS_PORT ssl http2;|listen 127.0.0.1:$TLS_PORT ssl;|" "$STATE/origin.conf"
if ((PLAIN_PORT != 0)); then
  sed -i "s|^\( *\)listen 127.0.0.1:$TLS_PORT ssl\( http2\)\?;|&\n\1listen 127.0.0.1:$PLAIN_PORT;|" "$STATE/origin.conf"
fi
{
  # nginx switches its workers to "nobody" when started by root, who could
  # not read a private folder: keep them as the starting user.
  [[ $(id -u) -eq 0 ]] && echo "user root root;"
  cat <<CONF
worker_processes 2;
daemon off;
pid $STATE/nginx.pid;
error_log $STATE/nginx-error.log warn;
events { worker_connections 4096; }
http {
    log_format origin '\$request_method \$uri \$status \$body_bytes_sent "\$http_range" \$server_protocol';
    access_log $STATE/access.log origin;
    client_body_temp_path $STATE/temp/body;
    proxy_temp_path $STATE/temp/proxy;
    fastcgi_temp_path $STATE/temp/fastcgi;
    uwsgi_temp_path $STATE/temp/uwsgi;
    scgi_temp_path $STATE/temp/scgi;
    include $STATE/origin.conf;
}
CONF
} > "$STATE/nginx.conf"

NGINX_PID=""
stop() {
  trap - TERM INT EXIT
  [[ -n $NGINX_PID ]] && { kill -TERM "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

"$NGINX" -p "$STATE" -c "$STATE/nginx.conf" -e "$STATE/nginx-error.log" &
NGINX_PID=$!

# nginx lives as long as the one that started this script.
while { ((PARENT == 1)) || kill -0 "$PARENT" 2>/dev/null; } && kill -0 "$NGINX_PID" 2>/dev/null; do
  sleep 0.5 &
  wait $! || true
done
