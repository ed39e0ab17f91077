#!/bin/bash
# InkSlate's canvas in the real program under Xvfb with software GL, on the canvas bench's designs
# (an empty one, 200 shapes, 20,000 shapes): the resident memory once the design is loaded and
# shown, less the empty design's, against the design file's size (goal at most three times), and
# the CPU time (every thread, the GL rasterizer's too) a panning step costs at 20,000 shapes
# against 200 (goal at most twice).
# Run: bench/ink_slate/canvas_under_xvfb.sh BUILD_DIR [DISPLAY_NUMBER] [WIDTHxHEIGHT]
# Needs Xvfb and xdotool; the window is resized to the given size (default 1280x800).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
display=":${2:-97}"
size=${3:-1280x800}
width=${size%x*}
height=${size#*x}
bench="$build/bench/ink_slate/ink_slate_canvas_bench"
program="$build/gui/workdeck"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 "$((width > 1280 ? width : 1280))x$((height > 800 ? height : 800))x24" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Waits until the program has used no CPU for two seconds (at most five minutes).
wait_idle() {
  local prev=-1 still=0 now
  for _ in $(seq 1 600); do
    sleep 0.5
    now=$(cpu_ticks "$1")
    if [ "$now" = "$prev" ]; then still=$((still + 1)); else still=0; fi
    prev=$now
    [ "$still" -ge 4 ] && return 0
  done
  echo "the program did not come to rest" >&2
  return 1
}

# Prints "resident_kB pan_ms" for one design.
run_design() {
  local design=$1 home="$work/home-$2"
  mkdir -p "$home/.local/share/Workdeck/data"
  cp "$design" "$home/.local/share/Workdeck/data/ink_slate_design.json"
  (cd "$work" && DISPLAY=$display HOME=$home XDG_DATA_HOME= LIBGL_ALWAYS_SOFTWARE=1 exec "$program") >/dev/null 2>&1 &
  app_pid=$!
  wait_idle "$app_pid"
  local window
  window=$(DISPLAY=$display xdotool search --sync --pid "$app_pid" | head -1)
  DISPLAY=$display xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height"
  wait_idle "$app_pid"
  local rss
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")
  # Pan with the middle button held over the canvas (two thirds across, a third down the window).
  local steps=60 t0 t1
  DISPLAY=$display xdotool mousemove $((width * 2 / 3)) $((height / 3))
  sleep 0.5
  t0=$(cpu_ticks "$app_pid")
  DISPLAY=$display xdotool mousedown 2
  for i in $(seq 1 $steps); do
    if [ $((i % 20)) -lt 10 ]; then DISPLAY=$display xdotool mousemove_relative -- 4 2
    else DISPLAY=$display xdotool mousemove_relative -- -4 -2; fi
    sleep 0.15
  done
  DISPLAY=$display xdotool mouseup 2
  wait_idle "$app_pid"
  t1=$(cpu_ticks "$app_pid")
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  local hz
  hz=$(getconf CLK_TCK)
  echo "$rss $(echo "($t1 - $t0) * 1000 / $hz / $steps" | bc -l)"
}

for n in 0 200 20000; do "$bench" --write-design "$n" "$work/design-$n.json"; done
read -r rss0 _ < <(run_design "$work/design-0.json" 0)
read -r rss200 pan200 < <(run_design "$work/design-200.json" 200)
read -r rss20000 pan20000 < <(run_design "$work/design-20000.json" 20000)
file=$(stat -c %s "$work/design-20000.json")
printf 'window %s; resident memory: empty design %.1f MB, 200 shapes %.1f MB, 20,000 shapes %.1f MB\n' \
  "$size" "$(echo "$rss0 * 1024 / 1000000" | bc -l)" "$(echo "$rss200 * 1024 / 1000000" | bc -l)" \
  "$(echo "$rss20000 * 1024 / 1000000" | bc -l)"
printf 'the 20,000-shape design holds %.1f MB beyond the empty one, its file is %.1f MB: ratio %.2f (goal <= 3)\n' \
  "$(echo "($rss20000 - $rss0) * 1024 / 1000000" | bc -l)" "$(echo "$file / 1000000" | bc -l)" \
  "$(echo "($rss20000 - $rss0) * 1024 / $file" | bc -l)"
printf 'panning step, CPU of every thread: 200 shapes %.1f ms, 20,000 shapes %.1f ms, ratio %.2f (goal <= 2)\n' \
  "$pan200" "$pan20000" "$(echo "$pan20000 / $pan200" | bc -l)"
