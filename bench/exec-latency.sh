# shellcheck shell=bash
# How soon a blocked application is closed after its exec, with the program-start reports and
# with the one-second scan alone, and what an exec storm of another user costs the service.
# Sourced by tests/e2e/sandbox.sh (scripts/bench execevents runs it). Goals: p99 under 20 ms
# with the reports; during a storm of at least 2,000 execs/s, no tick more than 100 ms late
# and no growth of the service's memory.
set -uo pipefail
starts=${KVX_BENCH_STARTS:-200}
storm_seconds=${KVX_BENCH_STORM_SECONDS:-20}
storm_processes=${KVX_BENCH_STORM_PROCESSES:-4}

# CPU time of the service (all its threads) in milliseconds, from the scheduler's own
# nanosecond count: the tick-sampled times of /proc/PID/stat overcharge a thread that wakes on
# a timer.
service_cpu_ms() {
  cat /proc/"$KVX_SERVICE_PID"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e6 }'
}
service_rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$KVX_SERVICE_PID/status"; }
# CPU milliseconds per second of the service over SECONDS.
cpu_per_second() {
  local before after
  before=$(service_cpu_ms)
  sleep "$1"
  after=$(service_cpu_ms)
  awk -v b="$before" -v a="$after" -v s="$1" 'BEGIN { printf "%.2f", (a - b) / s }'
}
# The summary line of COUNT starts, as "p50 p99 max gone-max unrecorded".
latency() {
  kvx_timer_launch "$1" | tail -n 1 |
    awk '{ print $6, $8, $10, $13, $15 }'
}

kvx_timer_install
kvx_service_start

echo "== idle, no block (reports handed in, not subscribed)"
idle_cpu=$(cpu_per_second 10)
echo "service CPU ${idle_cpu} ms/s"

tarnlock_owner start --for 900s --app "$KVX_APP" >/dev/null
echo "== ${starts} starts of the blocked application, reports on"
read -r ev_p50 ev_p99 ev_max ev_gone ev_unrec <<<"$(latency "$starts")"
echo "p50 ${ev_p50} p99 ${ev_p99} max ${ev_max} ms"

echo "== the same during an exec storm of $KVX_OTHER (${storm_seconds}s, ${storm_processes} processes)"
perf_data=$KVX_SANDBOX/ticks.perf
rss_before=$(service_rss_kib)
perf record -q -o "$perf_data" -e syscalls:sys_enter_getdents64 -p "$KVX_SERVICE_PID" \
  >/dev/null 2>&1 &
perf_pid=$!
as_other "$KVX_TIMER" storm "$storm_seconds" "$storm_processes" >"$KVX_SANDBOX/storm.txt" &
storm_pid=$!
sleep 2
cpu_before=$(service_cpu_ms)
started=$SECONDS
read -r st_p50 st_p99 st_max st_gone st_unrec <<<"$(latency "$starts")"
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
storm_rate=$(awk '{ print $7 }' "$KVX_SANDBOX/storm.txt")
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
echo "storm ${storm_rate} execs/s; service CPU ${storm_cpu} ms/s; latest tick ${tick_late} ms;" \
  "RSS ${rss_before} -> ${rss_after} KiB"

echo "== ${starts} starts of the blocked application, scan alone (service restarted without the reports)"
kvx_service_kill
KVX_EXEC_EVENTS=0 kvx_service_start
read -r sc_p50 sc_p99 sc_max sc_gone sc_unrec <<<"$(latency "$starts")"
echo "p50 ${sc_p50} p99 ${sc_p99} max ${sc_max} ms"

echo
echo "exec to SIGTERM, ms (${starts} starts each; a start closed before its handler was armed"
echo "counts with the time it was seen gone)"
printf '%-28s %8s %8s %8s %12s\n' "" p50 p99 max "no handler"
printf '%-28s %8s %8s %8s %12s\n' "reports" "$ev_p50" "$ev_p99" "$ev_max" "$ev_unrec"
printf '%-28s %8s %8s %8s %12s\n' "reports, exec storm" "$st_p50" "$st_p99" "$st_max" "$st_unrec"
printf '%-28s %8s %8s %8s %12s\n' "scan alone" "$sc_p50" "$sc_p99" "$sc_max" "$sc_unrec"
echo "goal: p99 under 20 ms with the reports"
echo
echo "exec storm of another user: ${storm_rate} execs/s (goal: at least 2000)"
echo "service CPU: idle without a block ${idle_cpu} ms/s, during the storm ${storm_cpu} ms/s"
echo "latest tick during the storm: ${tick_late} ms (goal: at most 100)"
echo "service RSS: ${rss_before} KiB before the storm, ${rss_after} KiB after (goal: no growth)"
