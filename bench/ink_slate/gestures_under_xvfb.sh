#!/bin/bash
# InkSlate's canvas in the real program under Xvfb with software GL, on the gradient bench's
# design of overlapping translucent radial ellipses, driven by hand as a user would: a drag of the
# ellipse under the artboard's middle (pressed, moved, held, moved a little, released), pointer
# motion after the release, a wheel step with motion after it, and a smaller window with motion
# after it. Every frame the program draws is timed from its test state file (written anew at each
# frame); for each step it prints how long the first frame after it took to come and the longest
# gap between frames while its pointer motion lasted.
# Run: bench/ink_slate/gestures_under_xvfb.sh BUILD_DIR [DISPLAY_NUMBER] [WIDTHxHEIGHT] [SHAPES]
#      (defaults: display 98, 3840x2160, 2,500 ellipses; PROGRAM overrides the program run)
# Needs Xvfb, xdotool, ImageMagick (to find the artboard on a screenshot) and python3.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
display=":${2:-98}"
size=${3:-3840x2160}
shapes=${4:-2500}
program=${PROGRAM:-$build/gui/workdeck}
w=${size%x*} h=${size#*x}
work=$(mktemp -d)
xvfb_pid="" app_pid="" watch_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/under_xvfb_common.sh"
start_xvfb

mkdir -p "$work/home/.local/share/Workdeck/data"
"$build/bench/ink_slate/ink_slate_gradient_bench" --write-design "$shapes" \
  "$work/home/.local/share/Workdeck/data/ink_slate_design.json"
mark() { echo "$1 $2 $(now)" >>"$work/marks"; }
: >"$work/marks"
# The frames: the state file is renamed over at every frame.
watch_frames "$work/state" "$work/frames"
(cd "$work" && HOME=$work/home XDG_DATA_HOME= LIBGL_ALWAYS_SOFTWARE=1 WORKDECK_TEST_STATE_FILE=$work/state \
  exec "$program") >/dev/null 2>&1 &
app_pid=$!
# Pointer motion: COUNT steps of DX, DY every PAUSE seconds, marked as NAME.
motion() {
  local name=$1 count=$2 dx=$3 dy=$4 pause=$5 t i
  t=$(now)
  for i in $(seq 1 "$count"); do xdotool mousemove_relative -- "$dx" "$dy"; sleep "$pause"; done
  mark "$name" "$t"
}
wait_idle "$app_pid" || true
window=$(xdotool search --sync --pid "$app_pid" | head -1)
xdotool windowmove "$window" 0 0 windowsize "$window" "$w" "$h"
wait_idle "$app_pid" || true
# The artboard: the middle of the saturated pixels of a screenshot.
import -window root "$work/shown.png"
read -r cx cy < <(convert "$work/shown.png" -crop "${w}x${h}+0+0" +repage -sample 25% txt:- | python3 -c '
import re, sys
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m:
        x, y, r, g, b = map(int, m.groups())
        if max(r, g, b) - min(r, g, b) > 90 and b > 120 and r > 90: xs.append(x * 4); ys.append(y * 4)
xs.sort(); ys.sort()
print(xs[len(xs) // 2], ys[len(ys) // 2])')
xdotool mousemove "$cx" "$cy"
sleep 0.3
t=$(now); xdotool mousedown 1; mark press "$t"
sleep 0.3
motion drag 25 6 4 0.05
sleep 1.5
motion drag_slow 10 2 1 0.1
sleep 12  # held still while the pictures of the drag are painted
t=$(now); xdotool mouseup 1; mark release "$t"
sleep 0.2
motion after_release 20 3 -2 0.05
wait_idle "$app_pid" || true
t=$(now); xdotool click 4; mark wheel "$t"
sleep 0.2
motion after_wheel 20 -3 2 0.05
wait_idle "$app_pid" || true
t=$(now); xdotool windowsize "$window" $((w * 9 / 10)) $((h * 9 / 10)); mark resize "$t"
sleep 0.2
motion after_resize 20 3 2 0.05
wait_idle "$app_pid" || true
python3 - "$work/frames" "$work/marks" <<'PY'
import sys
frames = [float(l) for l in open(sys.argv[1]) if l.strip()]
print('each step: when the first frame after it came; for motion, the longest gap between frames while it lasted')
for line in open(sys.argv[2]):
    name, t0, t1 = line.split()
    t0, t1 = float(t0), float(t1)
    first = next((f for f in frames if f >= t0), float('nan')) - t0
    end = next((f for f in frames if f >= t1), t1)
    inside = [t0] + [f for f in frames if t0 <= f <= end]
    gaps = [b - a for a, b in zip(inside, inside[1:])]
    print('  %-14s first frame %.3f s, longest gap %.3f s, %d frames in %.2f s' %
          (name, first, max(gaps) if gaps else float('nan'), len(inside) - 1, t1 - t0))
PY
