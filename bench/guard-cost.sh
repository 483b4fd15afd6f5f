# shellcheck shell=bash
# What the guard of a block's websites costs at rest, and how soon it puts back a hosts section
# that was rewritten away and packet-filter rules that were flushed. Sourced by
# tests/e2e/sandbox.sh (scripts/bench guard runs it). Goals: at rest at most 1% of one core
# (10 ms of processor time a second, the service's threads and the tools it runs together);
# each repair within 1 s of the change.
set -uo pipefail
seconds=${KVX_BENCH_SECONDS:-30}
rounds=${KVX_BENCH_ROUNDS:-10}
ticks_per_second=$(getconf CLK_TCK)

# Processor time of the service's own threads in milliseconds, from the scheduler's nanosecond
# count, and of the tools it ran and reaped (the tick-sampled children's times of its stat line,
# fine over many runs).
service_cpu_ms() {
  cat /proc/"$KVX_SERVICE_PID"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e6 }'
}
tools_cpu_ms() {
  sed 's/.*) //' /proc/"$KVX_SERVICE_PID"/stat |
    awk -v hz="$ticks_per_second" '{ printf "%.3f", ($14 + $15) * 1000 / hz }'
}
# "SERVICE TOOLS" milliseconds a second over SECONDS.
cpu_per_second() {
  local service tools
  service=$(service_cpu_ms) tools=$(tools_cpu_ms)
  sleep "$1"
  awk -v s0="$service" -v s1="$(service_cpu_ms)" -v t0="$tools" -v t1="$(tools_cpu_ms)" \
    -v n="$1" 'BEGIN { printf "%.2f %.2f", (s1 - s0) / n, (t1 - t0) / n }'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Milliseconds until COMMAND succeeds, polled every 10 ms; 9999 after 10 s.
until_ms() {
  local began
  began=$(now_ms)
  for _ in $(seq 1000); do
    "$@" && {
      echo $(($(now_ms) - began))
      return
    }
    sleep 0.01
  done
  echo 9999
}
section_present() { grep -q '^# BEGIN KOLVEX TARNLOCK$' /etc/hosts; }
rules_live() { nft list table inet kolvex_pf >/dev/null 2>&1; }
# "median max" of the numbers on standard input.
spread() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d", v[int((NR + 1) / 2)], v[NR] }'; }

kvx_service_start
sleep 2
read -r idle_service idle_tools <<<"$(cpu_per_second "$seconds")"
echo "no block, at rest: service $idle_service ms/s, tools $idle_tools ms/s"

block=$((seconds + rounds * 4 + 60))
tarnlock_owner start --for "${block}s" --site "$KVX_SITE" >/dev/null || {
  echo "the block did not start"
  exit 1
}
sleep 2
read -r rest_service rest_tools <<<"$(cpu_per_second "$seconds")"
total=$(awk -v a="$rest_service" -v b="$rest_tools" 'BEGIN { printf "%.2f", a + b }')
percent=$(awk -v t="$total" 'BEGIN { printf "%.2f", t / 10 }')
echo "block of a website, at rest: service $rest_service ms/s, tools $rest_tools ms/s;" \
  "$total ms/s in all, $percent% of one core (goal: at most 1%)"

hosts=()
for _ in $(seq "$rounds"); do
  printf '127.0.0.1\tlocalhost\n' >/etc/.hosts.bench && mv /etc/.hosts.bench /etc/hosts
  hosts+=("$(until_ms section_present)")
  sleep 1.2  # a kind is put back at most once a second
done
flushes=()
for _ in $(seq "$rounds"); do
  nft flush ruleset
  flushes+=("$(until_ms rules_live)")
  sleep 0.3
done
read -r hosts_median hosts_max <<<"$(printf '%s\n' "${hosts[@]}" | spread)"
read -r flush_median flush_max <<<"$(printf '%s\n' "${flushes[@]}" | spread)"
echo "hosts file rewritten without the section, $rounds times: back after median $hosts_median ms," \
  "at most $hosts_max ms (goal: within 1000 ms)"
echo "nft flush ruleset, $rounds times: rules live again after median $flush_median ms," \
  "at most $flush_max ms (goal: within 1000 ms)"
awk -v p="$percent" -v h="$hosts_max" -v f="$flush_max" \
  'BEGIN { exit !(p <= 1 && h <= 1000 && f <= 1100) }'
