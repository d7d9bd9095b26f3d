# Sourced by the scripts that drive real windows on a display of their own
# (scripts/windows-gui-test.sh, bench/window-idle-cpu.sh):
#   source scripts/window-session.sh NAME
# Gives WORK (a fresh folder, removed on exit), PIDS (processes ended on
# exit), fail and pass (lines that start with NAME), wait_for, free_port,
# serve_php and start_display.
SESSION_NAME=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/$SESSION_NAME.XXXXXX")
PIDS=()
session_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap session_cleanup EXIT
fail() {
  echo "$SESSION_NAME: FAILED: $*" >&2
  exit 1
}
pass() { echo "$SESSION_NAME: ok: $*"; }
# Every wait is bounded: a GUI program under wine that lost its display hangs.
wait_for() {  # seconds, command...
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
# php -S serving FOLDER (its files.xml answers before this returns), its
# log appended to LOG; on PORT when given, else a free one. Sets PHP_PORT
# and PHP_PID; false when it does not answer.
serve_php() {  # folder, log, [port]
  PHP_PORT=${3:-$(free_port)}
  php -S "127.0.0.1:$PHP_PORT" -t "$1" >>"$2" 2>&1 &
  PHP_PID=$!
  PIDS+=($PHP_PID)
  wait_for 10 curl -fs -o /dev/null "http://127.0.0.1:$PHP_PORT/files.xml"
}
# A display of our own (DISPLAY exported); wine's menu builder must not
# touch the user's menus.
start_display() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
  PIDS+=($!)
  wait_for 30 grep -q . "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$WORK/display")
  export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
}
