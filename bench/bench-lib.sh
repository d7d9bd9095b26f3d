# Sourced by the benchmarks that serve data on 127.0.0.1 and time the
# tools: source "$HERE/bench-lib.sh" (after PIDS=(), which serve adds to).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT [SECONDS]: until something listens there (10 s by default).
wait_port() {
  local tries=$((${2:-10} * 20))
  for _ in $(seq "$tries"); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# serve ROOT: php -S on a free port; sets URL.
serve() {
  local port
  port=$(free_port)
  php -S "127.0.0.1:$port" -t "$1" >/dev/null 2>&1 &
  PIDS+=($!)
  wait_port "$port"
  URL="http://127.0.0.1:$port/"
}

# timed FILE COMMAND...: runs it; sets T (wall seconds), CPU (user + system
# seconds of it and its children) and MEM (peak KiB of the largest process).
# The machine may be shared: CPU time is the steadier figure.
timed() {
  local out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@"
  read -r T user sys MEM < <(tail -1 "$out")
  CPU=$(python3 -c "print(f'{$user + $sys:.2f}')")
}
