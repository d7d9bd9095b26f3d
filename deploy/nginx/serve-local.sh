#!/usr/bin/env bash
# Runs this folder's nginx server block and PHP-FPM pool as the current user
# on 127.0.0.1, for trying a server folder on one machine (the tests and the
# load benchmark use it).
# Everything the pair writes (configuration, pid files, sockets, logs,
# temporary files) goes to <state-folder>. With DOWNLOAD_PHP_MEMORY_LOG set,
# every request of download.php appends its peak memory to that file.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
usage() {
  cat <<'USAGE'
usage: serve-local.sh <server-folder> <port> <state-folder>
Serves <server-folder> (or a folder below it, e.g. <server-folder>/game/ at
http://127.0.0.1:<port>/game/) with nginx and PHP-FPM on 127.0.0.1:<port>.
Prints "serving <server-folder> at http://127.0.0.1:<port>/" once it answers.
Runs until it gets SIGTERM or SIGINT (Ctrl-C), or until the process that
started it (its parent, e.g. your shell) ends; then stops both servers.
With TLS_CERT and TLS_KEY set (PEM files), it serves HTTPS instead, with the
TLS lines an operator adds to the server block's listen line, and prints
https://127.0.0.1:<port>/.
USAGE
}
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  usage
  exit 0
fi
if (($# != 3)); then
  usage >&2
  exit 2
fi
ROOT=$(cd "$1" && pwd)
PORT=$2
STATE=$(mkdir -p "$3" && cd "$3" && pwd)
PARENT=$PPID
FPM=$(command -v php-fpm8.2 || ls /usr/sbin/php-fpm[0-9]* 2>/dev/null | head -1 || true)
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $FPM ]] || { echo "serve-local.sh: php-fpm not found (package php-fpm)" >&2; exit 1; }
[[ -x $NGINX ]] || { echo "serve-local.sh: nginx not found (package nginx)" >&2; exit 1; }

USER_NAME=$(id -un)
GROUP_NAME=$(id -gn)
SOCKET=$STATE/php-fpm.sock
mkdir -p "$STATE/temp"

LISTEN="127.0.0.1:$PORT" SCHEME=http
if [[ -n ${TLS_CERT:-} || -n ${TLS_KEY:-} ]]; then
  [[ -r ${TLS_CERT:-} && -r ${TLS_KEY:-} ]] || { echo "serve-local.sh: TLS_CERT and TLS_KEY must both name readable PEM files" >&2; exit 2; }
  LISTEN="127.0.0.1:$PORT ssl; ssl_certificate $(realpath "$TLS_CERT"); ssl_certificate_key $(realpath "$TLS_KEY")"
  SCHEME=https
fi

fill() {  # template -> stdout with the placeholders filled in
  sed -e "s|@LISTEN@|$LISTEN|g" -e "s|@ROOT@|$ROOT|g" -e "s|@PHP_FPM@|unix:$SOCKET|g" \
    -e "s|@SOCKET@|$SOCKET|g" -e "s|@USER@|$USER_NAME|g" -e "s|@GROUP@|$GROUP_NAME|g" "$1"
}

fill "$HERE/php-fpm-pool.conf" > "$STATE/pool.conf"
if [[ -n ${DOWNLOAD_PHP_MEMORY_LOG:-} ]]; then
  echo "env[DOWNLOAD_PHP_MEMORY_LOG] = $DOWNLOAD_PHP_MEMORY_LOG" >> "$STATE/pool.conf"
fi
cat > "$STATE/php-fpm.conf" <<CONF
[global]
pid = $STATE/php-fpm.pid
error_log = $STATE/php-fpm.log
daemonize = no
include = $STATE/pool.conf
CONF

fill "$HERE/update-server.conf" > "$STATE/update-server.conf"
cp /etc/nginx/fastcgi_params "$STATE/fastcgi_params"
{
  # nginx switches its workers to "nobody" when started by root, who could
  # not read a private folder: keep them as the starting user.
  [[ $(id -u) -eq 0 ]] && echo "user root root;"
  cat <<CONF
worker_processes 2;
daemon off;
pid $STATE/nginx.pid;
error_log $STATE/nginx-error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $STATE/temp/body;
    fastcgi_temp_path $STATE/temp/fastcgi;
    proxy_temp_path $STATE/temp/proxy;
    uwsgi_temp_path $STATE/temp/uwsgi;
    scgi_temp_path $STATE/temp/scgi;
    include $STATE/update-server.conf;
}
CONF
} > "$STATE/nginx.conf"

FPM_PID="" NGINX_PID=""
stop() {
  trap - TERM INT EXIT
  for pid in $NGINX_PID $FPM_PID; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $NGINX_PID $FPM_PID; do wait "$pid" 2>/dev/null || true; done
  rm -f "$SOCKET"
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

fpm_args=(--nodaemonize --fpm-config "$STATE/php-fpm.conf")
[[ $(id -u) -eq 0 ]] && fpm_args+=(--allow-to-run-as-root)
"$FPM" "${fpm_args[@]}" &
FPM_PID=$!
for _ in $(seq 100); do [[ -S $SOCKET ]] && break; sleep 0.05; done
[[ -S $SOCKET ]] || { echo "serve-local.sh: php-fpm did not start, see $STATE/php-fpm.log" >&2; exit 1; }
"$NGINX" -p "$STATE" -c "$STATE/nginx.conf" -e "$STATE/nginx-error.log" &
NGINX_PID=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  kill -0 "$NGINX_PID" 2>/dev/null || { echo "serve-local.sh: nginx did not start, see $STATE/nginx-error.log" >&2; exit 1; }
  sleep 0.05
done
echo "serving $ROOT at $SCHEME://127.0.0.1:$PORT/"

# Both servers live as long as the one that started this script.
while { ((PARENT == 1)) || kill -0 "$PARENT" 2>/dev/null; } && kill -0 "$FPM_PID" 2>/dev/null && kill -0 "$NGINX_PID" 2>/dev/null; do
  sleep 0.5 &
  wait $! || true
done
