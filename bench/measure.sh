# Timing helpers of the benchmark scripts (sourced). measure runs a command
# and sets ELAPSED (seconds) and PEAK_KB: from /usr/bin/time -f %M (Debian
# package `time`) when present, else from VmHWM of the child in /proc,
# sampled while it runs. The caller sets $work to a scratch folder.
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

measure() {
  local t0 t1
  if [ -x /usr/bin/time ]; then
    t0=$(now)
    /usr/bin/time -f "%M" -o "$work/time.out" "$@" </dev/null
    t1=$(now)
    PEAK_KB=$(tail -n 1 "$work/time.out")
  else
    t0=$(now)
    "$@" </dev/null &
    local pid=$! hwm=0 v
    while kill -0 "$pid" 2>/dev/null; do
      v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$v" ] && [ "$v" -gt "$hwm" ]; then hwm=$v; fi
      sleep 0.05
    done
    wait "$pid"
    t1=$(now)
    PEAK_KB=$hwm
  fi
  ELAPSED=$(calc "$t1 - $t0")
}
