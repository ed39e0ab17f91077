#!/bin/bash
# InkSlate's canvas in the real program under Xvfb with software GL, on the canvas bench's designs
# (an empty one, 200 shapes, 20,000 shapes), in a window of each size asked for (by default
# 1280x800 and 3840x2160, printed side by side). Each size runs ROUNDS alternated rounds (the
# design that goes first swaps every round); every figure is the median over the rounds, with the
# quartiles, and each ratio is a ratio of medians:
# - the CPU time (every thread, the GL rasterizer's too) of panning at 20,000 shapes against 200,
#   per drawn frame and per pointer step (goal at most twice each);
# - the frames drawn by the same pan with LOAD busy processes beside the program (200 shapes'
#   frames over 20,000 shapes': goal at most twice);
# - the resident memory once the design is loaded and shown, less the empty design's (each the
#   median of the rounds), against the design file's size (goal at most twice);
# - how long the window is busy before it rests: after it opened (at the program's first size)
#   and after it took the size asked for (goal within 3 s), with the CPU time of each.
# Run: bench/ink_slate/canvas_under_xvfb.sh BUILD_DIR [DISPLAY_NUMBER] [WIDTHxHEIGHT ...]
#      (environment: ROUNDS, default 3; LOAD, default 4; STEPS, default 60)
# Needs Xvfb, xdotool and bc. On a busy machine the CPU figures are the ones to compare.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
display=":${2:-97}"
shift $(($# >= 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1280x800 3840x2160)
rounds=${ROUNDS:-3}
load=${LOAD:-4}
steps=${STEPS:-60}
bench="$build/bench/ink_slate/ink_slate_canvas_bench"
program="$build/gui/workdeck"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
load_pids=()
stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
cleanup() {
  stop_load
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
source "$(dirname "$0")/under_xvfb_common.sh"
start_xvfb "$screen_w" "$screen_h"

hz=$(getconf CLK_TCK)

# The frames the program has drawn so far: asked with SIGUSR1, read from its trace.
frames_drawn() {
  local pid=$1 log=$2 before
  before=$(grep -c 'frames drawn so far' "$log" || true)
  kill -USR1 "$pid"
  for _ in $(seq 1 200); do
    [ "$(grep -c 'frames drawn so far' "$log" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  grep 'frames drawn so far' "$log" | tail -1 | awk '{print $2}'
}

# Pans with the middle button held over the canvas (two thirds across, a third down the window),
# one pointer step every 0.15 s.
pan() {
  local width=$1 height=$2 i
  DISPLAY=$display xdotool mousemove $((width * 2 / 3)) $((height / 3))
  sleep 0.5
  DISPLAY=$display xdotool mousedown 2
  for i in $(seq 1 "$steps"); do
    if [ $((i % 20)) -lt 10 ]; then DISPLAY=$display xdotool mousemove_relative -- 4 2
    else DISPLAY=$display xdotool mousemove_relative -- -4 -2; fi
    sleep 0.15
  done
  DISPLAY=$display xdotool mouseup 2
}

# Prints "resident_kB pan_ticks pan_frames load_frames open_s open_cpu_s sized_s sized_cpu_s" for
# one design and size.
run_design() {
  local design=$1 home="$work/home-$2" width=$3 height=$4 log="$work/trace-$2.log"
  rm -rf "$home"
  mkdir -p "$home/.local/share/Workdeck/data"
  cp "$design" "$home/.local/share/Workdeck/data/ink_slate_design.json"
  : >"$log"
  local t_start
  t_start=$(now)
  (cd "$work" && DISPLAY=$display HOME=$home XDG_DATA_HOME= LIBGL_ALWAYS_SOFTWARE=1 WORKDECK_TRACE_FRAMES=1 \
    exec "$program") >/dev/null 2>"$log" &
  app_pid=$!
  wait_idle "$app_pid" 300
  local open_s open_cpu
  open_s=$(echo "$last_busy - $t_start" | bc -l)
  open_cpu=$(echo "$(cpu_ticks "$app_pid") / $hz" | bc -l)
  local window
  window=$(DISPLAY=$display xdotool search --sync --pid "$app_pid" | head -1)
  local t_sized c_sized
  t_sized=$(now)
  c_sized=$(cpu_ticks "$app_pid")
  DISPLAY=$display xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height"
  wait_idle "$app_pid" 300
  local sized_s sized_cpu
  sized_s=$(echo "$last_busy - $t_sized" | bc -l)
  sized_cpu=$(echo "($(cpu_ticks "$app_pid") - $c_sized) / $hz" | bc -l)
  local rss
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$app_pid/status")

  local t0 t1 f0 f1
  f0=$(frames_drawn "$app_pid" "$log")
  t0=$(cpu_ticks "$app_pid")
  pan "$width" "$height"
  wait_idle "$app_pid" 300
  t1=$(cpu_ticks "$app_pid")
  f1=$(frames_drawn "$app_pid" "$log")
  local pan_ticks=$((t1 - t0)) pan_frames=$((f1 - f0))

  # The same pan with every loader busy beside the program.
  local i
  for i in $(seq 1 "$load"); do
    (while :; do :; done) &
    load_pids+=($!)
  done
  f0=$(frames_drawn "$app_pid" "$log")
  pan "$width" "$height"
  stop_load
  wait_idle "$app_pid" 300
  f1=$(frames_drawn "$app_pid" "$log")
  local load_frames=$((f1 - f0))

  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "$rss $pan_ticks $pan_frames $load_frames $open_s $open_cpu $sized_s $sized_cpu"
}

# "median q1 q3" of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    q1 = v[int((NR - 1) / 4) + 1]; q3 = v[int(3 * (NR - 1) / 4 + 0.5) + 1]
    printf "%.6f %.6f %.6f\n", m, q1, q3 }'
}

for n in 0 200 20000; do "$bench" --write-design "$n" "$work/design-$n.json"; done
file=$(stat -c %s "$work/design-20000.json")
mb() { echo "($1) * 1024 / 1000000" | bc -l; }
declare -A row
for size in "${sizes[@]}"; do
  width=${size%x*} height=${size#*x}
  declare -A got=()
  for round in $(seq 1 "$rounds"); do
    # The empty design is measured every round too: the rasterizer's memory varies from one
    # start to the next, and one measure of it would offset every ratio.
    order=(0 200 20000)
    [ $((round % 2)) -eq 0 ] && order=(20000 200 0)
    for n in "${order[@]}"; do
      read -r rss pan_ticks pan_frames load_frames open_s open_cpu sized_s sized_cpu \
        < <(run_design "$work/design-$n.json" "$n" "$width" "$height")
      got[$n,rss]+=" $rss"
      got[$n,frame]+=" $(echo "$pan_ticks * 1000 / $hz / $((pan_frames > 0 ? pan_frames : 1))" | bc -l)"
      got[$n,step]+=" $(echo "$pan_ticks * 1000 / $hz / $steps" | bc -l)"
      got[$n,frames]+=" $pan_frames"
      got[$n,load]+=" $load_frames"
      got[$n,open]+=" $open_s" got[$n,open_cpu]+=" $open_cpu"
      got[$n,sized]+=" $sized_s" got[$n,sized_cpu]+=" $sized_cpu"
    done
  done
  declare -A med=() spread=()
  for key in "${!got[@]}"; do
    # shellcheck disable=SC2086
    read -r m q1 q3 < <(stats ${got[$key]})
    med[$key]=$m
    spread[$key]=$(printf '%.1f-%.1f' "$q1" "$q3")
  done
  rss0=${med[0,rss]}
  row[$size,frame]=$(printf '200 shapes %.1f ms (q %s), 20,000 shapes %.1f ms (q %s): ratio %.2f (goal <= 2)' \
    "${med[200,frame]}" "${spread[200,frame]}" "${med[20000,frame]}" "${spread[20000,frame]}" \
    "$(echo "${med[20000,frame]} / ${med[200,frame]}" | bc -l)")
  row[$size,step]=$(printf '200 shapes %.1f ms (q %s), 20,000 shapes %.1f ms (q %s): ratio %.2f (goal <= 2)' \
    "${med[200,step]}" "${spread[200,step]}" "${med[20000,step]}" "${spread[20000,step]}" \
    "$(echo "${med[20000,step]} / ${med[200,step]}" | bc -l)")
  row[$size,frames]=$(printf 'idle machine: 200 shapes %.0f, 20,000 shapes %.0f; with %d busy processes: 200 shapes %.0f (q %s), 20,000 shapes %.0f (q %s): ratio %.2f (goal <= 2)' \
    "${med[200,frames]}" "${med[20000,frames]}" "$load" "${med[200,load]}" "${spread[200,load]}" \
    "${med[20000,load]}" "${spread[20000,load]}" "$(echo "${med[200,load]} / ${med[20000,load]}" | bc -l)")
  row[$size,memory]=$(printf 'empty %.1f MB, 200 shapes %.1f MB, 20,000 shapes %.1f MB' \
    "$(mb "$rss0")" "$(mb "${med[200,rss]}")" "$(mb "${med[20000,rss]}")")
  row[$size,ratio]=$(printf '%.1f MB beyond the empty design for a %.1f MB file: ratio %.2f (goal <= 2)' \
    "$(mb "${med[20000,rss]} - $rss0")" "$(echo "$file / 1000000" | bc -l)" \
    "$(echo "(${med[20000,rss]} - $rss0) * 1024 / $file" | bc -l)")
  row[$size,open]=$(printf '200 shapes %.1f s (CPU %.1f s), 20,000 shapes %.1f s (CPU %.1f s)' \
    "${med[200,open]}" "${med[200,open_cpu]}" "${med[20000,open]}" "${med[20000,open_cpu]}")
  row[$size,sized]=$(printf '200 shapes %.1f s (CPU %.1f s), 20,000 shapes %.1f s (CPU %.1f s) (goal within 3 s)' \
    "${med[200,sized]}" "${med[200,sized_cpu]}" "${med[20000,sized]}" "${med[20000,sized_cpu]}")
  unset got med spread
done
echo "medians of $rounds alternated rounds, $steps pointer steps a pan"
for what in frame step frames memory ratio open sized; do
  case $what in
    frame) echo "panning, CPU of every thread per drawn frame:" ;;
    step) echo "panning, CPU of every thread per pointer step:" ;;
    frames) echo "frames drawn by the pan:" ;;
    memory) echo "resident memory:" ;;
    ratio) echo "the 20,000-shape design's memory against its file:" ;;
    open) echo "busy after opening, until the window rests (wall, CPU):" ;;
    sized) echo "busy after the window took its size, until it rests (wall, CPU):" ;;
  esac
  for size in "${sizes[@]}"; do printf '  %-10s %s\n' "$size" "${row[$size,$what]}"; done
done
