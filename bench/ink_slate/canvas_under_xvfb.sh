#!/bin/bash
# InkSlate's canvas in the real program under Xvfb with software GL, on the canvas bench's designs
# (an empty one, 200 shapes, 20,000 shapes), in a window of each size asked for (by default
# 1280x800 and 3840x2160, printed side by side):
# - the resident memory once the design is loaded and shown, less the empty design's, against the
#   design file's size (goal at most three times);
# - the CPU time (every thread, the GL rasterizer's too) a panning step costs at 20,000 shapes
#   against 200 (goal at most twice);
# - how long the window is busy before it rests: after it opened (at the program's first size)
#   and after it took the size asked for (goal within 3 s), with the CPU time of each.
# Run: bench/ink_slate/canvas_under_xvfb.sh BUILD_DIR [DISPLAY_NUMBER] [WIDTHxHEIGHT ...]
# Needs Xvfb, xdotool and bc. On a busy machine the CPU figures are the ones to compare.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
display=":${2:-97}"
shift $(($# >= 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1280x800 3840x2160)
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

screen_w=1280 screen_h=800
for size in "${sizes[@]}"; do
  w=${size%x*} h=${size#*x}
  [ "$w" -gt "$screen_w" ] && screen_w=$w
  [ "$h" -gt "$screen_h" ] && screen_h=$h
done
Xvfb "$display" -screen 0 "${screen_w}x${screen_h}x24" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }
# Waits until the program has used no CPU for two seconds (at most five minutes); sets
# `last_busy` to the time its CPU count last moved.
last_busy=0
wait_idle() {
  local prev=-1 still=0 t
  last_busy=$(now)
  for _ in $(seq 1 600); do
    sleep 0.5
    t=$(cpu_ticks "$1")
    if [ "$t" = "$prev" ]; then still=$((still + 1)); else still=0; last_busy=$(now); fi
    prev=$t
    [ "$still" -ge 4 ] && return 0
  done
  echo "the program did not come to rest" >&2
  return 1
}

# Prints "resident_kB pan_ms open_s open_cpu_s sized_s sized_cpu_s" for one design and size.
run_design() {
  local design=$1 home="$work/home-$2" width=$3 height=$4
  rm -rf "$home"
  mkdir -p "$home/.local/share/Workdeck/data"
  cp "$design" "$home/.local/share/Workdeck/data/ink_slate_design.json"
  local t_start
  t_start=$(now)
  (cd "$work" && DISPLAY=$display HOME=$home XDG_DATA_HOME= LIBGL_ALWAYS_SOFTWARE=1 exec "$program") >/dev/null 2>&1 &
  app_pid=$!
  wait_idle "$app_pid"
  local open_s open_cpu
  open_s=$(echo "$last_busy - $t_start" | bc -l)
  open_cpu=$(echo "$(cpu_ticks "$app_pid") / $hz" | bc -l)
  local window
  window=$(DISPLAY=$display xdotool search --sync --pid "$app_pid" | head -1)
  local t_sized c_sized
  t_sized=$(now)
  c_sized=$(cpu_ticks "$app_pid")
  DISPLAY=$display xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height"
  wait_idle "$app_pid"
  local sized_s sized_cpu
  sized_s=$(echo "$last_busy - $t_sized" | bc -l)
  sized_cpu=$(echo "($(cpu_ticks "$app_pid") - $c_sized) / $hz" | bc -l)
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
  echo "$rss $(echo "($t1 - $t0) * 1000 / $hz / $steps" | bc -l) $open_s $open_cpu $sized_s $sized_cpu"
}

for n in 0 200 20000; do "$bench" --write-design "$n" "$work/design-$n.json"; done
file=$(stat -c %s "$work/design-20000.json")
mb() { echo "($1) * 1024 / 1000000" | bc -l; }
declare -A row
for size in "${sizes[@]}"; do
  width=${size%x*} height=${size#*x}
  read -r rss0 _ < <(run_design "$work/design-0.json" 0 "$width" "$height")
  read -r rss200 pan200 open200 open_cpu200 sized200 sized_cpu200 < <(run_design "$work/design-200.json" 200 "$width" "$height")
  read -r rss20000 pan20000 open20000 open_cpu20000 sized20000 sized_cpu20000 < <(run_design "$work/design-20000.json" 20000 "$width" "$height")
  row[$size,memory]=$(printf 'empty %.1f MB, 200 shapes %.1f MB, 20,000 shapes %.1f MB' \
    "$(mb "$rss0")" "$(mb "$rss200")" "$(mb "$rss20000")")
  row[$size,ratio]=$(printf '%.1f MB beyond the empty design for a %.1f MB file: ratio %.2f (goal <= 3)' \
    "$(mb "$rss20000 - $rss0")" "$(echo "$file / 1000000" | bc -l)" "$(echo "($rss20000 - $rss0) * 1024 / $file" | bc -l)")
  row[$size,pan]=$(printf '200 shapes %.1f ms, 20,000 shapes %.1f ms: ratio %.2f (goal <= 2)' \
    "$pan200" "$pan20000" "$(echo "$pan20000 / $pan200" | bc -l)")
  row[$size,open]=$(printf '200 shapes %.1f s (CPU %.1f s), 20,000 shapes %.1f s (CPU %.1f s)' \
    "$open200" "$open_cpu200" "$open20000" "$open_cpu20000")
  row[$size,sized]=$(printf '200 shapes %.1f s (CPU %.1f s), 20,000 shapes %.1f s (CPU %.1f s) (goal within 3 s)' \
    "$sized200" "$sized_cpu200" "$sized20000" "$sized_cpu20000")
done
for what in memory ratio pan open sized; do
  case $what in
    memory) echo "resident memory:" ;;
    ratio) echo "the 20,000-shape design's memory against its file:" ;;
    pan) echo "panning step, CPU of every thread:" ;;
    open) echo "busy after opening, until the window rests (wall, CPU):" ;;
    sized) echo "busy after the window took its size, until it rests (wall, CPU):" ;;
  esac
  for size in "${sizes[@]}"; do printf '  %-10s %s\n' "$size" "${row[$size,$what]}"; done
done
