#!/usr/bin/env bash
# The skinned Windows launcher under wine on a private Xvfb: the packed demo
# launcher updates an old demo client from php -S and shows "Download
# complete, You may start the game"; it has written its desktop shortcut as a
# real .lnk; the foreground window's region is the shape the design gives; a
# drag by a label and one by the skin move both windows; a click on Start
# runs the game and ends the launcher. Leaves a screenshot in
# WINDOWS_BUILD/windows-gui.png.
#
# usage: scripts/windows-gui-test.sh LINUX_BUILD WINDOWS_BUILD
# (wine's environment, WINEPREFIX and a running wineserver, comes from ./run)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LINUX=$(cd "$1" && pwd)/bin
WINB=$(cd "$2" && pwd)
WIN=$WINB/bin
source "$ROOT/scripts/window-session.sh" windows-gui
start_display
# The prefix's desktop is a link to the home folder: make it a folder of the
# prefix, so the launcher's shortcut lands there.
desk="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
if [[ -L $desk || ! -d $desk ]]; then rm -f "$desk"; mkdir -p "$desk"; fi
rm -f "$desk/Korvale Test.lnk"

# Version 2 of the demo client on the server; the game folder holds version 1.
python3 "$ROOT/demo/make-client.py" 1 "$WORK/client-v1" >/dev/null
python3 "$ROOT/demo/make-client.py" 2 "$WORK/client" >/dev/null
"$LINUX/publish" "$WORK/client" "$WORK/server" >/dev/null 2>&1 || fail "publish"
serve_php "$WORK/server" "$WORK/php.log" || fail "php -S did not start"
port=$PHP_PORT php_pid=$PHP_PID

# The demo deployment with its two language buttons shown and enabled.
deploy=$WORK/deploy
cp -r "$ROOT/deploy/demo" "$deploy"
python3 - "$deploy/design/design.json" <<'PY'
import json, sys
path = sys.argv[1]
design = json.load(open(path))
for c in design["controls"]:
    if c["name"] in ("engBtn", "secondlangBtn"):
        c["visible"] = c["enabled"] = True
json.dump(design, open(path, "w"), ensure_ascii=False, indent=1)
PY
game=$WORK/game
cp -r "$WORK/client-v1" "$game"
cp "$WIN/wintool.exe" "$game/game.exe"  # the stand-in game
"$LINUX/packsmith" make "$WIN/launcher.exe" "$game/launcher.exe" --base-url "http://127.0.0.1:$port/" \
  --game-exe game.exe --shortcut "Korvale Test" --no-shortcut 0 --deployment "$deploy" >/dev/null

(cd "$game" && LAUNCHER_STATUS_LOG=$WORK/status.log exec timeout 180 wine launcher.exe </dev/null >"$WORK/launcher.log" 2>&1) &
launcher=$!
PIDS+=($launcher)
done_text="Download complete, You may start the game"
wait_for 120 grep -q "^$done_text" "$WORK/status.log" 2>/dev/null || { cat "$WORK/status.log" 2>/dev/null; fail "no \"$done_text\""; }
(cd "$WORK/client" && find . -type f) | while read -r f; do
  cmp -s "$WORK/client/$f" "$game/$f" || fail "$f differs after the update"
done
pass "the old client is updated and the status reads \"$done_text\""

tool() { (cd "$game" && timeout 60 wine "$WIN/wintool.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'); }
wait_for 30 tool rects >/dev/null || fail "the two windows did not appear"
shape=$(tool shape "$(winepath -w "$game/launcher.exe" 2>/dev/null)") || fail "shape: $shape"
pass "window shape: $shape"
# A double click reaches the buttons as a press that arms no click (the
# button rule both windows share), so the class must ask for it.
[[ $(tool class) == "double clicks" ]] || fail "the window class does not take double clicks"
pass "the window class takes double clicks"

lnk=$(tool lnk "$(winepath -w "$desk/Korvale Test.lnk" 2>/dev/null)") || fail "no shortcut: $lnk"
want_target=$(winepath -w "$game/launcher.exe" 2>/dev/null)
want_folder=$(winepath -w "$game" 2>/dev/null)\\
grep -qxF "target=$want_target" <<<"$lnk" || fail "shortcut target: $lnk (want $want_target)"
grep -qxF "folder=$want_folder" <<<"$lnk" || fail "shortcut working folder: $lnk (want $want_folder)"
grep -qxF "description=Play Korvale Vestra" <<<"$lnk" || fail "shortcut description: $lnk"
pass "the desktop shortcut is a .lnk to the launcher in its folder"

# The executable's own resources: version block, manifest, main icon.
exe_w=$(winepath -w "$game/launcher.exe" 2>/dev/null)
[[ $(tool version "$exe_w") == "file 2.1.0.3 product 2.1.0.3" ]] || fail "version block: $(tool version "$exe_w")"
manifest=$(tool manifest "$exe_w")
for want in 'level="requireAdministrator"' 'uiAccess="false"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  '{e2011457-1546-43c5-a5fe-008deee3d3f0}' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}'; do
  grep -qF -- "$want" <<<"$manifest" || fail "the manifest has no $want"
done
pass "launcher.exe carries version 2.1.0.3 and a manifest asking for administrator rights, common controls 6, Vista and 7"
# The deployment's icon (icon.png) on the window and in the shortcut's
# .ico beside the launcher: the mean colour of its opaque pixels within a
# few steps of the picture's.
want_rgb=$(/usr/bin/python3 - "$ROOT/deploy/demo/icon.png" <<'PY'
import sys
from PIL import Image
px = [p for p in Image.open(sys.argv[1]).convert("RGBA").getdata() if p[3] >= 128]
print(*[sum(p[i] for p in px) // len(px) for i in range(3)])
PY
)
near() {  # "WxH r g b" against want_rgb
  local _size r g b wr wg wb
  read -r _size r g b <<<"$1"
  read -r wr wg wb <<<"$want_rgb"
  ((${r:-999} - wr < 16 && wr - ${r:-999} < 16 && g - wg < 16 && wg - g < 16 && b - wb < 16 && wb - b < 16))
}
# The window's icon as the desktop's taskbar reads it from the X window.
icons=""
for xw in $(xdotool search --name '^Korvale Vestra$'); do
  icons+=$(xprop -id "$xw" -notype 32c _NET_WM_ICON 2>/dev/null | /usr/bin/python3 -c '
import sys
text = sys.stdin.read()
if "=" not in text:
    sys.exit()
v = [int(x) for x in text.split("=", 1)[1].replace(",", " ").split()]
best = None
while len(v) >= 2:
    w, h = v[0], v[1]
    px = v[2:2 + w * h]
    v = v[2 + w * h:]
    if best is None or w > best[0]:
        best = (w, h, px)
w, h, px = best
px = [p for p in px if (p >> 24) & 255 >= 128] or [0]
print(f"{w}x{h}", *[sum((p >> s) & 255 for p in px) // len(px) for s in (16, 8, 0)])
')$'\n'
done
icons=$(grep . <<<"$icons" | head -1 || true)  # both windows carry it
[[ -n $icons ]] || fail "the launcher's windows carry no icon"
near "$icons" || fail "the window's icon is not the deployment's: $icons (want $want_rgb)"
grep -qxF "icon=${exe_w%.exe}.ico,0" <<<"$lnk" || fail "shortcut icon: $lnk (want ${exe_w%.exe}.ico,0)"
ico=$(tool icofile "${exe_w%.exe}.ico") || fail "no icon file beside the launcher: $ico"
near "${ico#ico }" || fail "the shortcut's icon file is not the deployment's icon: $ico (want $want_rgb)"
pass "the window and the shortcut show the deployment's icon (window $icons; $ico)"

read -r _ shot_x shot_y _ _ < <(tool rects | grep '^fg')
import -window root "$WINB/windows-gui.png" && pass "screenshot in $WINB/windows-gui.png"

read_rects() { read -r _ bl bt _ _ < <(tool rects | grep '^bg'); read -r _ fl ft _ _ < <(tool rects | grep '^fg'); }
drag() {  # window-relative x y, dx dy
  local x=$((fl + $1)) y=$((ft + $2))
  xdotool mousemove $x $y sleep 0.2 mousedown 1 sleep 0.2
  for i in 1 2 3 4 5; do xdotool mousemove $((x + $3 * i / 5)) $((y + $4 * i / 5)) sleep 0.1; done
  xdotool sleep 0.2 mouseup 1 sleep 0.5
}
for what in "label:104 520" "skin:60 300"; do
  read_rects
  ox=$fl oy=$ft
  drag ${what#*:} 60 40
  read_rects
  [[ $fl == $((ox + 60)) && $ft == $((oy + 40)) ]] || fail "drag by the ${what%%:*}: foreground at $fl,$ft, want $((ox + 60)),$((oy + 40))"
  [[ $bl == "$fl" && $bt == "$ft" ]] || fail "drag by the ${what%%:*}: background at $bl,$bt, foreground at $fl,$ft"
  pass "a drag by the ${what%%:*} moves both windows"
done

# The window as a player meets it; a screenshot of each state in
# WINDOWS_BUILD/windows-gui-<state>.png.
shot() {  # name: the launcher's rectangle from the screen
  read_rects
  import -window root -crop "849x645+$fl+$ft" +repage "$WINB/windows-gui-$1.png"
}
crop_sum() {  # x y w h (window-relative): a digest of those screen pixels
  read_rects
  import -window root -crop "$3x$4+$((fl + $1))+$((ft + $2))" +repage rgb:- | md5sum | cut -c1-32
}
status_is() { [[ $(tail -1 "$WORK/status.log" 2>/dev/null | tr -d '\r') == "$1" ]]; }

# Hover, pressed and animated faces: the pixels of a link button change
# under the mouse and again while it is held (released outside: no click);
# the Start button's enabled face is a 48-frame animation.
read_rects
xdotool mousemove $((fl + 200)) $((ft + 600)) sleep 0.5
idle=$(crop_sum 365 416 18 16)
xdotool mousemove $((fl + 373)) $((ft + 423)) sleep 0.7
hover=$(crop_sum 365 416 18 16)
shot hover
xdotool mousedown 1 sleep 0.7
pressed=$(crop_sum 365 416 18 16)
shot pressed
xdotool mousemove $((fl + 200)) $((ft + 600)) sleep 0.3 mouseup 1 sleep 0.7
after=$(crop_sum 365 416 18 16)
[[ $hover != "$idle" ]] || fail "the link button shows no hover face"
[[ $pressed != "$hover" && $pressed != "$idle" ]] || fail "the link button shows no pressed face"
[[ $after == "$idle" ]] || fail "the link button did not return to its normal face"
frames=()
for i in 1 2 3 4; do frames+=("$(crop_sum 346 549 158 36)"); sleep 0.25; done
[[ $(printf '%s\n' "${frames[@]}" | sort -u | wc -l) -ge 2 ]] || fail "the Start button does not animate"
shot animated
pass "hover, pressed and animated faces show (windows-gui-hover/pressed/animated.png)"

# The language buttons (shown and enabled by this deployment's design): the
# texts switch to the second language and back.
captions_before=$(crop_sum 94 451 120 50)
xdotool mousemove $((fl + 781)) $((ft + 41)) sleep 0.3 click 1 sleep 1
status_is "يمكنك أن تبدأ اللعبة" || fail "after the second language's button the status reads $(tail -1 "$WORK/status.log")"
[[ $(crop_sum 94 451 120 50) != "$captions_before" ]] || fail "the progress captions did not change language"
shot second-language
xdotool mousemove $((fl + 781)) $((ft + 59)) sleep 0.3 click 1 sleep 1
status_is "$done_text" || fail "after English the status reads $(tail -1 "$WORK/status.log")"
[[ $(crop_sum 94 451 120 50) == "$captions_before" ]] || fail "the progress captions did not return to English"
pass "the language buttons switch the texts to the second language and back (windows-gui-second-language.png)"

# Full check repairs a spoiled file.
spoiled=$(cd "$WORK/client" && find . -type f -size +1k | head -1)
printf 'spoiled' | dd of="$game/$spoiled" bs=1 seek=10 conv=notrunc status=none
lines=$(wc -l <"$WORK/status.log")
xdotool mousemove $((fl + 694)) $((ft + 525)) sleep 0.3 click 1
wait_for 60 bash -c "tail -n +$((lines + 1)) '$WORK/status.log' | grep -q '^$done_text'" || fail "Full check did not finish"
cmp -s "$WORK/client/$spoiled" "$game/$spoiled" || fail "Full check left $spoiled spoiled"
shot full-check
pass "Full check repairs the spoiled $spoiled"

# A message box from the update: with the server gone, Full check cannot
# fetch the list. The window answers while the box is open; closing it
# leaves "Could not update files" with Start and Full check enabled.
kill "$php_pid"
wait "$php_pid" 2>/dev/null || true
xdotool mousemove $((fl + 694)) $((ft + 525)) sleep 0.3 click 1
wait_for 60 tool msgbox >/dev/null || fail "no message box when the server is gone"
box=$(tool msgbox)
grep -q "^box Unable to download" <<<"$box" || fail "message box: $box"
[[ $(tool answers) == "both answer" ]] || fail "the window does not answer while the box is open"
sleep 0.5
import -window root "$WINB/windows-gui-message-box.png"
tool msgbox ok >/dev/null
wait_for 20 status_is "Could not update files" || fail "after the box the status reads $(tail -1 "$WORK/status.log")"
sleep 0.5
enabled=$(crop_sum 634 518 121 16)
shot after-message-box
pass "the update's message box ($box) leaves the window answering; closed: \"Could not update files\" (windows-gui-message-box.png)"
serve_php "$WORK/server" "$WORK/php.log" "$port" || fail "php -S did not start again"
php_pid=$PHP_PID

# Minimise and restore: both windows go, and come back with their skin.
before_min=$(crop_sum 0 300 849 100)
xdotool mousemove $((fl + 764)) $((ft + 153)) sleep 0.3 click 1 sleep 1
placed() { [[ $(tool placement) == "$1" ]]; }
wait_for 20 placed "bg iconic=1 visible=1 fg visible=0" || fail "after Minimise: $(tool placement)"
tool restore
wait_for 20 placed "bg iconic=0 visible=1 fg visible=1" || fail "after restore: $(tool placement)"
sleep 1
[[ $(crop_sum 0 300 849 100) == "$before_min" ]] || fail "the skin did not come back after the restore"
shot restored
pass "Minimise hides both windows; a restore brings both back with their skin (windows-gui-restored.png)"

xdotool mousemove $((fl + 425)) $((ft + 567)) sleep 0.3 click 1
wait_for 20 test -s "$game/started.txt" || fail "Start did not run the game"
[[ $(tr -d '\r' <"$game/started.txt") == "$(winepath -w "$game" 2>/dev/null) 0" ]] || fail "game started as $(cat "$game/started.txt")"
wait_for 20 bash -c "! kill -0 $launcher 2>/dev/null" || fail "the launcher did not end after Start"
wait "$launcher" || fail "the launcher ended with $?"
pass "Start runs the game in the launcher's folder without arguments and ends the launcher"

# Text placed as the Linux window places it: the Qt launcher on the same
# display, same deployment and design; the ink of the "File Progress" label
# lies on the same rows (and within a pixel on the same columns) in both.
qt_game=$WORK/game-qt
mkdir -p "$qt_game"
cp -r "$WORK/client/." "$qt_game/"
"$LINUX/packsmith" make "$LINUX/launcher" "$qt_game/launcher" --base-url "http://127.0.0.1:$port/" \
  --game-exe game.exe --no-shortcut 1 --deployment "$ROOT/deploy/demo" >/dev/null
(cd "$qt_game" && LAUNCHER_STATUS_LOG=$WORK/qt-status.log QT_QPA_PLATFORM=xcb exec timeout 120 ./launcher \
  </dev/null >/dev/null 2>&1) &
qt_pid=$!
PIDS+=($qt_pid)
wait_for 60 grep -q "You may start the game" "$WORK/qt-status.log" 2>/dev/null || fail "the Qt launcher did not finish"
sleep 1
qt_window=$(xdotool search --name '^Korvale Vestra$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$qt_window")"
import -window root "$WINB/linux-gui.png"
ink=$(/usr/bin/python3 "$ROOT/scripts/label-ink.py" "$WINB/windows-gui.png" "$shot_x" "$shot_y" \
  "$WINB/linux-gui.png" "$X" "$Y" 94 451 120 17 ccc3a8) || fail "\"File Progress\" is placed differently: $ink"
pass "\"File Progress\" has its ink on the same rows in the wine and the Qt window ($(tr '\n' ' ' <<<"$ink"))"
kill "$qt_pid" 2>/dev/null || true
wait "$qt_pid" 2>/dev/null || true

# Close during a download (through a proxy that lets 4 KiB through every
# 100 ms): the launcher ends at once with exit code 0, and no file is put in
# place half-written.
slow_port=$(free_port)
python3 - "$slow_port" "$port" <<'PY' &
import asyncio, sys
async def pipe(reader, writer, slow):
    try:
        while data := await reader.read(4096):
            writer.write(data)
            await writer.drain()
            if slow:
                await asyncio.sleep(0.1)
    except OSError:
        pass
    writer.close()
async def serve(client_reader, client_writer):
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", int(sys.argv[2]))
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, writer, False), pipe(reader, client_writer, True))
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]))
    async with server:
        await asyncio.sleep(600)
asyncio.run(main())
PY
PIDS+=($!)
wait_for 10 curl -fs -o /dev/null "http://127.0.0.1:$slow_port/files.xml" || fail "the slow proxy did not start"
slow_game=$WORK/game-close
mkdir -p "$slow_game"
"$LINUX/packsmith" make "$WIN/launcher.exe" "$slow_game/launcher.exe" --base-url "http://127.0.0.1:$slow_port/" \
  --game-exe game.exe --no-shortcut 1 --deployment "$deploy" >/dev/null
(cd "$slow_game" && LAUNCHER_STATUS_LOG=$WORK/close.log exec timeout 180 wine launcher.exe </dev/null >/dev/null 2>&1) &
closing=$!
PIDS+=($closing)
wait_for 90 grep -q '^Downloading ' "$WORK/close.log" 2>/dev/null || fail "no download under way: $(cat "$WORK/close.log")"
wait_for 30 tool rects >/dev/null || fail "the window of the downloading launcher did not appear"
sleep 1
shot downloading
read_rects
xdotool mousemove $((fl + 782)) $((ft + 154)) sleep 0.3 click 1
wait_for 20 bash -c "! kill -0 $closing 2>/dev/null" || fail "the launcher did not end at Close"
code=0
wait "$closing" || code=$?
[[ $code == 0 ]] || fail "Close during a download ended the launcher with $code"
(cd "$slow_game" && find . -type f ! -name launcher.exe ! -name launcher.ico ! -name 'data.dat*') | while read -r f; do
  [[ -f $WORK/client/$f ]] || continue  # a staging file
  cmp -s "$WORK/client/$f" "$slow_game/$f" || fail "$f was put in place half-written"
done
pass "Close during a download ends the launcher at once with exit code 0, nothing half-written in place (windows-gui-downloading.png)"
