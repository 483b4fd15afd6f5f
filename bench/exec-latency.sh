# shellcheck shell=bash
# How soon a blocked application is closed after its exec, with the program-start reports and
# with the one-second scan alone, and what an exec storm of another user costs the service.
# Sourced by tests/e2e/sandbox.sh (scripts/bench execevents runs it). Goals: p99 under 20 ms
# with the reports; during a storm of at least 2,000 execs/s, no tick more than 100 ms late
# and no growth of the service's memory.
set -uo pipefail
starts=${KVX_BENCH_STARTS:-200}
storm_seconds=${KVX_BENCH_STORM_SECONDS:-20}
# bare-true sleeps 2 ms of each start, so it takes more processes than processors to keep them
# busy; /bin/true keeps a processor busy for all of its start, so one per processor does.
storm_processes=${KVX_BENCH_STORM_PROCESSES:-8}
true_processes=$(nproc)

# CPU time of the service (all its threads) in milliseconds, from the scheduler's own
# nanosecond count: the tick-sampled times of /proc/PID/stat overcharge a thread that wakes on
# a timer.
service_cpu_ms() {
  cat /proc/"$KVX_SERVICE_PID"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e6 }'
}
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
service_rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$KVX_SERVICE_PID/status"; }
# CPU milliseconds per second of the service over SECONDS.
cpu_per_second() {
  local before after
  before=$(service_cpu_ms)
  sleep "$1"
  after=$(service_cpu_ms)
  awk -v b="$before" -v a="$after" -v s="$1" 'BEGIN { printf "%.2f", (a - b) / s }'
}
# Percentiles 50 and 99, the largest and the count of the numbers on standard input, one a
# line, as the launcher takes them.
percentiles() {
  sort -g | awk '{ v[n++] = $1 }
    function at(p) { i = int(p * (n - 1) + 0.5); return v[i < n ? i : n - 1] }
    END { if (n == 0) { print "n/a n/a n/a 0"; exit }
      printf "%.2f %.2f %.2f %d", at(0.5), at(0.99), v[n - 1], n }'
}
# COUNT starts, as "p50 p99 max unrecorded sent-p50 sent-p99 sent-max sent-count": the first
# four from the launcher's summary, the rest from the kernel's own trace, exec to the moment
# the service sent SIGTERM. The trace leaves out how long the application and the launcher
# wait for a processor, so it tells the service's delay from the machine's.
latency() {
  local trace=$KVX_SANDBOX/signals.perf control=$KVX_SANDBOX/perf-control perf_pid summary _
  rm -f "$control" "$control.ack"
  mkfifo "$control" "$control.ack"
  perf record -q -a -D -1 --control "fifo:$control,$control.ack" -o "$trace" \
    -e sched:sched_process_exec --filter 'filename ~ "*TimerTest"' \
    -e signal:signal_generate --filter 'sig == 15' >/dev/null 2>&1 &
  perf_pid=$!
  # Recording from here on: perf answers once its events are enabled, however long a busy
  # machine makes it take to start.
  echo enable >"$control"
  read -r -t 60 _ <"$control.ack"
  summary=$(kvx_timer_launch "$1" | tail -n 1 | awk '{ print $6, $8, $10, $15 }')
  sleep 0.5
  kill -INT "$perf_pid"
  wait "$perf_pid" 2>/dev/null || true
  echo "$summary" "$(perf script -i "$trace" -F time,event,trace 2>/dev/null | tr -d ':' | awk '
    { for (i = 3; i <= NF; i++) if ($i ~ /^pid=/) pid = substr($i, 5) }
    /sched_process_exec/ { exec[pid] = $1 }
    /signal_generate/ && (pid in exec) && !(pid in sent) { sent[pid] = 1; print ($1 - exec[pid]) * 1000 }' |
    percentiles)"
}

kvx_timer_install
kvx_service_start

echo "== idle, no block (reports handed in, not subscribed)"
idle_cpu=$(cpu_per_second 10)
echo "service CPU ${idle_cpu} ms/s; load $(load_average)"

tarnlock_owner start --for 900s --app "$KVX_APP" >/dev/null
echo "== ${starts} starts of the blocked application, reports on"
read -r ev_p50 ev_p99 ev_max ev_unrec ev_s50 ev_s99 ev_smax ev_sn <<<"$(latency "$starts")"
echo "p50 ${ev_p50} p99 ${ev_p99} max ${ev_max} ms; SIGTERM sent: p50 ${ev_s50} p99 ${ev_s99}" \
  "max ${ev_smax} ms (${ev_sn} traced);" \
  "load $(load_average)"

# One storm of PROGRAM in PROCESSES processes run by $KVX_OTHER, with the starts of the blocked
# application inside it.
# Sets storm_rate, storm_cost (the storm's own CPU ms per exec), storm_cpu, tick_late,
# rss_before, rss_after and the st_ latency figures.
storm_window() {
  local program=$1 processes=$2 perf_data=$KVX_SANDBOX/ticks.perf storm_out=$KVX_SANDBOX/storm.txt
  local perf_pid storm_pid cpu_before cpu_after started rest storm_window
  rss_before=$(service_rss_kib)
  perf record -q -o "$perf_data" -e syscalls:sys_enter_getdents64 -p "$KVX_SERVICE_PID" \
    >/dev/null 2>&1 &
  perf_pid=$!
  as_other "$KVX_TIMER" storm "$storm_seconds" "$processes" "$program" >"$storm_out" &
  storm_pid=$!
  sleep 2
  cpu_before=$(service_cpu_ms)
  started=$SECONDS
  read -r st_p50 st_p99 st_max st_unrec st_s50 st_s99 st_smax st_sn <<<"$(latency "$starts")"
  rest=$((storm_seconds - 2 - (SECONDS - started) - 1))
  [ "$rest" -gt 0 ] && sleep "$rest"
  cpu_after=$(service_cpu_ms)
  storm_window=$((SECONDS - started))
  wait "$storm_pid" || true
  sleep 1
  kill -INT "$perf_pid"
  wait "$perf_pid" 2>/dev/null || true
  rss_after=$(service_rss_kib)
  storm_cpu=$(awk -v b="$cpu_before" -v a="$cpu_after" -v s="$storm_window" \
    'BEGIN { printf "%.2f", (a - b) / (s > 0 ? s : 1) }')
  storm_rate=$(awk '{ print $7 }' "$storm_out")
  storm_cost=$(awk '{ print $9 }' "$storm_out")
  # A tick is the first listing of /proc after a pause; its lateness is measured against the
  # earliest phase the run showed, since ticks keep a fixed cadence.
  tick_late=$(perf script -i "$perf_data" -F time 2>/dev/null | tr -d ' :' | awk '
    { t = $1 + 0; if (n == 0 || t - last > 0.5) { ticks[n++] = t } last = t }
    END {
      if (n < 3) { print "n/a"; exit }
      for (i = 0; i < n; i++) { k = int(ticks[i] - ticks[0] + 0.5); phase[i] = ticks[i] - k
        if (i == 0 || phase[i] < best) best = phase[i] }
      for (i = 0; i < n; i++) if (phase[i] - best > worst) worst = phase[i] - best
      printf "%.1f", worst * 1000 }')
  echo "storm ${storm_rate} execs/s (${storm_cost} ms of CPU per exec); service CPU" \
    "${storm_cpu} ms/s; latest tick ${tick_late} ms; RSS ${rss_before} -> ${rss_after} KiB;" \
    "load $(load_average)"
  echo "p50 ${st_p50} p99 ${st_p99} max ${st_max} ms; SIGTERM sent: p50 ${st_s50} p99 ${st_s99}" \
    "max ${st_smax} ms (${st_sn} traced)"
}

# The figures of the last storm window, on one line.
storm_figures() {
  echo "$st_p50 $st_p99 $st_max $st_unrec $storm_rate $storm_cost $storm_cpu $tick_late" \
    "$rss_before $rss_after $st_s50 $st_s99 $st_smax"
}

# /bin/true costs this kind of machine milliseconds of CPU per start (the loader and the C
# library fault in page by page), which caps its rate far below the one the service is to be
# measured at; bare-true, which starts with the exec alone, carries the storm to that rate.
echo "== the same during an exec storm of $KVX_OTHER running bare-true" \
  "(${storm_seconds}s, ${storm_processes} processes)"
storm_window "$KVX_BARE_TRUE" "$storm_processes"
storm_bare=$(storm_figures)
echo "== the same during an exec storm of $KVX_OTHER running /bin/true" \
  "(${storm_seconds}s, ${true_processes} processes)"
storm_window /bin/true "$true_processes"
storm_true=$(storm_figures)

echo "== ${starts} starts of the blocked application, scan alone (service restarted without the reports)"
kvx_service_kill
KVX_EXEC_EVENTS=0 kvx_service_start
read -r sc_p50 sc_p99 sc_max sc_unrec sc_s50 sc_s99 sc_smax sc_sn <<<"$(latency "$starts")"
echo "p50 ${sc_p50} p99 ${sc_p99} max ${sc_max} ms; SIGTERM sent: p50 ${sc_s50} p99 ${sc_s99}" \
  "max ${sc_smax} ms (${sc_sn} traced);" \
  "load $(load_average)"

echo
echo "exec to SIGTERM, ms (${starts} starts each). Arrived: as the application's handler saw it, or"
echo "when the launcher saw it gone if it came before the handler was armed. Sent: the kernel's"
echo "trace, exec to the service's SIGTERM."
read -r b_p50 b_p99 b_max b_unrec b_rate b_cost b_cpu b_tick b_rss0 b_rss1 b_s50 b_s99 b_smax <<<"$storm_bare"
read -r t_p50 t_p99 t_max t_unrec t_rate t_cost t_cpu t_tick t_rss0 t_rss1 t_s50 t_s99 t_smax <<<"$storm_true"
row() { printf '%-26s %8s %8s %8s %10s %8s %8s %8s\n' "$@"; }
row "" p50 p99 max "no handler" "sent p50" "sent p99" "sent max"
row "reports" "$ev_p50" "$ev_p99" "$ev_max" "$ev_unrec" "$ev_s50" "$ev_s99" "$ev_smax"
row "reports, bare-true storm" "$b_p50" "$b_p99" "$b_max" "$b_unrec" "$b_s50" "$b_s99" "$b_smax"
row "reports, /bin/true storm" "$t_p50" "$t_p99" "$t_max" "$t_unrec" "$t_s50" "$t_s99" "$t_smax"
row "scan alone" "$sc_p50" "$sc_p99" "$sc_max" "$sc_unrec" "$sc_s50" "$sc_s99" "$sc_smax"
echo "goal: p99 under 20 ms with the reports"
echo
echo "exec storm of another user (goal: at least 2000 execs/s), service CPU and ticks during it"
printf '%-12s %8s %14s %14s %14s %22s\n' "" "execs/s" "storm ms/exec" "service ms/s" "latest tick ms" \
  "service RSS KiB"
printf '%-12s %8s %14s %14s %14s %22s\n' "bare-true" "$b_rate" "$b_cost" "$b_cpu" "$b_tick" \
  "$b_rss0 -> $b_rss1"
printf '%-12s %8s %14s %14s %14s %22s\n' "/bin/true" "$t_rate" "$t_cost" "$t_cpu" "$t_tick" \
  "$t_rss0 -> $t_rss1"
echo "service CPU idle without a block: ${idle_cpu} ms/s"
echo "goals: latest tick at most 100 ms, no growth of the service's RSS"
