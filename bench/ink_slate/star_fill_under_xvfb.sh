#!/bin/bash
# InkSlate's canvas in the real program under Xvfb with software GL, on a design of one star of
# 20,000 points whose edges cross each other (a fill the tessellator refuses, covered by scanlines),
# zoomed in as far as the canvas goes about a point halfway out from its middle, then panned with
# Alt held and the left button dragged: two long pans (across most of the window, one way and
# back) and a small one (a few pixels a step). Two programs are compared in alternated rounds (the
# one that goes first swaps every round); for each pan it prints the median over the rounds of the
# longest gap between frames while the pointer moved and of the frames a second, and the ratios of
# those medians (second program over first). Frames are timed from the test state file, written
# anew at each frame.
# Run: bench/ink_slate/star_fill_under_xvfb.sh BUILD_DIR PROGRAM_A PROGRAM_B [DISPLAY_NUMBER] [WIDTHxHEIGHT]
#      (environment: ROUNDS, default 3; POINTS, default 20000)
# BUILD_DIR gives ink_slate_canvas_bench (built with WORKDECK_BENCH), which writes the design's
# frame. Needs Xvfb, xdotool, ImageMagick and python3.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
programs=("${2:?first program}" "${3:?second program}")
display=":${4:-98}"
size=${5:-3840x2160}
rounds=${ROUNDS:-3}
points=${POINTS:-20000}
w=${size%x*} h=${size#*x}
work=$(mktemp -d)
xvfb_pid="" app_pid="" watch_pid=""
cleanup() {
  xdotool keyup alt 2>/dev/null || true
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/under_xvfb_common.sh"
start_xvfb

"$build/bench/ink_slate/ink_slate_canvas_bench" --write-design 1 "$work/one.json"
python3 - "$work/one.json" "$work/star.json" "$points" <<'PY'
import json, math, sys
d = json.load(open(sys.argv[1]))
n = int(sys.argv[3])
ab = d["layers"][0]["pages"][0]["artboards"][0]
ab["unit_w"] = ab["width"] = 2000.0
ab["unit_h"] = ab["height"] = 2000.0
s = ab["shapes"][0]
step = n // 2 - (1 if n % 2 == 0 else 0)
c, r = 1000.0, 950.0
pts = [[c + r * math.cos(2 * math.pi * i * step / n), c + r * math.sin(2 * math.pi * i * step / n)] for i in range(n)]
xs, ys = [p[0] for p in pts], [p[1] for p in pts]
s.update({"id": "crossing", "name": "Star", "kind": "polygon", "x": min(xs), "y": min(ys), "w": max(xs) - min(xs),
          "h": max(ys) - min(ys), "points": pts, "fill_rgba": [48, 96, 192, 128], "stroke_rgba": [0, 0, 0, 0],
          "rotation": 0.0, "stroke_width": 0.0})
ab["selected_shape"] = None
ab["selected_ids"] = []
json.dump(d, open(sys.argv[2], "w"))
PY

# Pointer motion with Alt and the left button held: COUNT steps of DX, DY every 0.05 s.
pan() {
  local name=$1 count=$2 dx=$3 dy=$4 t i
  xdotool keydown alt
  xdotool mousedown 1
  sleep 0.1
  t=$(now)
  for i in $(seq 1 "$count"); do xdotool mousemove_relative -- "$dx" "$dy"; sleep 0.05; done
  echo "$name $t $(now)" >>"$marks"
  xdotool mouseup 1
  xdotool keyup alt
}

# One run of PROGRAM: appends "name longest_gap frames_per_second" for each pan to OUT.
run() {
  local program=$1 out=$2 home="$work/home"
  rm -rf "$home" "$work/state"
  mkdir -p "$home/.local/share/Workdeck/data"
  cp "$work/star.json" "$home/.local/share/Workdeck/data/ink_slate_design.json"
  marks="$work/marks"
  : >"$marks"
  watch_frames "$work/state" "$work/frames"
  (cd "$work" && HOME=$home XDG_DATA_HOME= LIBGL_ALWAYS_SOFTWARE=1 WORKDECK_TEST_STATE_FILE=$work/state \
    exec "$program") >/dev/null 2>&1 &
  app_pid=$!
  wait_idle "$app_pid" || true
  local window
  window=$(xdotool search --sync --pid "$app_pid" | head -1)
  xdotool windowmove "$window" 0 0 windowsize "$window" "$w" "$h"
  wait_idle "$app_pid" || true
  # The star: the middle of its blue pixels on a screenshot; the canvas: the span of its
  # backdrop's colour along that row (the star, a little smaller than its artboard, fits it).
  import -window root "$work/shown.png"
  local cx cy left right
  read -r cx cy < <(convert "$work/shown.png" -crop "${w}x${h}+0+0" +repage -sample 25% txt:- | python3 -c '
import re, sys
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
    if m:
        x, y, r, g, b = map(int, m.groups())
        if b > 90 and b > r + 40 and b > g + 20: xs.append(x * 4); ys.append(y * 4)
xs.sort(); ys.sort()
print(xs[len(xs) // 2], ys[len(ys) // 2])')
  read -r left right < <(convert "$work/shown.png" -crop "${w}x1+0+${cy}" +repage txt:- | python3 -c '
import re, sys
xs = [int(m.group(1)) for m in (re.match(r"(\d+),\d+: \(28,32,38\)", l) for l in sys.stdin) if m]
print(min(xs), max(xs))')
  # Zoomed in all the way about a point halfway out from the middle.
  xdotool mousemove $((cx + (right - left) / 5)) "$cy"
  sleep 0.3
  local i
  for i in $(seq 1 40); do xdotool click 4; done
  wait_idle "$app_pid" || true
  local step=$(((right - left - 60) * 4 / 5 / 40))
  xdotool mousemove $((left + 30)) "$cy"
  sleep 0.3
  pan long_right 40 "$step" 0
  wait_idle "$app_pid" || true
  pan long_left 40 "-$step" 0
  wait_idle "$app_pid" || true
  pan small 40 4 1
  wait_idle "$app_pid" || true
  kill "$app_pid"; wait "$app_pid" 2>/dev/null || true; app_pid=""
  kill "$watch_pid"; wait "$watch_pid" 2>/dev/null || true; watch_pid=""
  python3 - "$work/frames" "$marks" >>"$out" <<'PY'
import sys
frames = [float(l) for l in open(sys.argv[1]) if l.strip()]
for line in open(sys.argv[2]):
    name, t0, t1 = line.split()
    t0, t1 = float(t0), float(t1)
    end = next((f for f in frames if f >= t1), t1)
    inside = [t0] + [f for f in frames if t0 <= f <= end]
    gaps = [b - a for a, b in zip(inside, inside[1:])]
    print(name, max(gaps) if gaps else float('nan'), (len(inside) - 1) / (t1 - t0))
PY
}

for round in $(seq 1 "$rounds"); do
  order=(0 1)
  [ $((round % 2)) -eq 0 ] && order=(1 0)
  for k in "${order[@]}"; do run "${programs[$k]}" "$work/got-$k"; done
done
python3 - "$work/got-0" "$work/got-1" "$rounds" "$size" <<'PY'
import statistics, sys
def read(path):
    got = {}
    for line in open(path):
        name, gap, fps = line.split()
        got.setdefault(name, ([], []))
        got[name][0].append(float(gap)); got[name][1].append(float(fps))
    return got
a, b = read(sys.argv[1]), read(sys.argv[2])
print('%s, medians of %s alternated rounds (A first program, B second):' % (sys.argv[4], sys.argv[3]))
for name in a:
    ga, fa = statistics.median(a[name][0]), statistics.median(a[name][1])
    gb, fb = statistics.median(b[name][0]), statistics.median(b[name][1])
    print('  %-10s longest gap A %.3f s B %.3f s (B/A %.2f; each round A %s B %s); frames/s A %.1f B %.1f (B/A %.2f)' %
          (name, ga, gb, gb / ga, ' '.join('%.3f' % v for v in a[name][0]), ' '.join('%.3f' % v for v in b[name][0]),
           fa, fb, fb / fa))
PY
