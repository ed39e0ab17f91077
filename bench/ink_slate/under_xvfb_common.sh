# Steps the InkSlate canvas scripts under Xvfb share; sourced, not run. A script sets `display`,
# `w` and `h` and empties `xvfb_pid`, `app_pid` and `watch_pid` (its cleanup kills what they name).

# Starts Xvfb on $display, W x H (default $w x $h), and waits until it answers; exports DISPLAY.
start_xvfb() {
  Xvfb "$display" -screen 0 "${1:-$w}x${2:-$h}x24" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  export DISPLAY=$display
}

now() { date +%s.%N; }
# User and system CPU ticks of process PID so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Waits until process PID has used no CPU for two seconds (at most LIMIT seconds, default 180);
# sets `last_busy` to the time its CPU count last moved.
last_busy=0
wait_idle() {
  local pid=$1 limit=${2:-180} prev=-1 still=0 t
  last_busy=$(now)
  for _ in $(seq 1 $((limit * 2))); do
    sleep 0.5
    t=$(cpu_ticks "$pid")
    if [ "$t" = "$prev" ]; then still=$((still + 1)); else still=0; last_busy=$(now); fi
    prev=$t
    [ "$still" -ge 4 ] && return 0
  done
  echo "the program did not come to rest" >&2
  return 1
}

# Writes to OUT the time of every frame the program draws, read from its test state file STATE
# (renamed over at every frame); sets `watch_pid`.
watch_frames() {
  python3 - "$1" "$2" <<'PY' &
import os, sys, time
path, out, last = sys.argv[1], sys.argv[2], None
with open(out, 'w', buffering=1) as log:
    while True:
        try:
            st = os.stat(path)
            if (st.st_ino, st.st_mtime_ns) != last:
                last = (st.st_ino, st.st_mtime_ns)
                log.write('%.4f\n' % time.time())
        except FileNotFoundError:
            pass
        time.sleep(0.002)
PY
  watch_pid=$!
}
