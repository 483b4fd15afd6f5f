# shellcheck shell=bash
# What deciding each connection by its name costs, measured side by side in one run: first with
# no block (no filter), then during a block of KVX_SITE (every new connection goes through the
# name filter's queue). The client runs in the sandbox's network namespace, where the filter
# and the service are; the server in the website's namespace, over the veth pair between them.
# Sourced by tests/e2e/sandbox.sh with KVX_SANDBOX_WEB=0 (scripts/bench names runs it).
# Goals: connect to first byte at most 1 ms more at the 99th percentile; 10,000 new connections
# a second with the service under half of one core; a 1 GiB transfer at 98% of the rate without
# the filter or more.
set -uo pipefail
count=${KVX_BENCH_CONNECTIONS:-3000}
seconds=${KVX_BENCH_SECONDS:-5}
threads=${KVX_BENCH_THREADS:-4}
bulk=${KVX_BENCH_BYTES:-1073741824}
paced=${KVX_BENCH_PACE:-10000}
transfers=${KVX_BENCH_TRANSFERS:-5}
load=/run/kolvex-sandbox/names-load
install -m 0755 "$KVX_BUILD/bench/names-load" "$load"
ip netns exec kvx-web "$load" server :: 80 >"$KVX_LOGS/names-server.log" 2>&1 &
for _ in $(seq 100); do [ "$(probe 203.0.113.10 80)" = connected ] && break; sleep 0.05; done
neighbour=neighbour.example

service_cpu_ms() {
  cat /proc/"$KVX_SERVICE_PID"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e6 }'
}
# "p50 p99" in milliseconds of the microseconds on standard input (failed connections, -1,
# counted apart).
percentiles() {
  sort -n | awk '$1 >= 0 { v[++n] = $1 } $1 < 0 { failed++ }
    END { printf "%.3f %.3f %d", v[int(n * 0.5) + 1] / 1000, v[int(n * 0.99) + 1] / 1000, failed }'
}

# One round of measurements under LABEL: latency to the other address (the path of every other
# connection) and to the site's address by a neighbour's name, the rate, one bulk transfer.
declare -A result
measure() {
  local label=$1 before
  # A warm-up, so that neither round pays for first use (neighbour tables, caches).
  "$load" latency 203.0.113.11 80 "$neighbour" 200 >/dev/null
  result[$label.other]=$("$load" latency 203.0.113.11 80 "$neighbour" "$count" | percentiles)
  result[$label.blocked]=$("$load" latency 203.0.113.10 80 "$neighbour" "$count" | percentiles)
  local round
  for round in rate paced; do
    local pace=()
    [ "$round" = paced ] && pace=("$paced")
    [ -n "$KVX_SERVICE_PID" ] && before=$(service_cpu_ms)
    result[$label.$round]=$("$load" rate 203.0.113.11 80 "$neighbour" "$seconds" "$threads" \
      "${pace[@]}")
    if [ -n "$KVX_SERVICE_PID" ]; then
      result[$label.$round.cpu]=$(awk -v a="$before" -v b="$(service_cpu_ms)" \
        -v s="$(cut -d' ' -f3 <<<"${result[$label.$round]}")" \
        'BEGIN { printf "%.1f", (b - a) / s / 10 }')
    fi
  done
  # The best of a few: one transfer on a shared machine is at the mercy of its neighbours.
  result[$label.bulk]=$(for _ in $(seq "$transfers"); do
    "$load" bulk 203.0.113.11 80 "$neighbour" "$bulk"
  done | sort -rn | head -n 1)
}

echo "-- without the filter"
measure without
kvx_service_start
kvx_start_site_block 3600
check "the filter queues connections" 1 "$(nft list table inet kolvex_pf | grep -c 'goto names' |
  awk '{ print ($1 > 0) }')"
refusal() {
  { curl -sS -o /dev/null -m 5 --resolve "$KVX_SITE:80:203.0.113.11" "http://$KVX_SITE/" 2>&1 ||
    true; } | grep -q 'reset by peer' && echo reset
}
check "the site itself is refused" reset "$(refusal)"
echo "-- with the filter"
measure with

rate() { awk '{ printf "%.0f/s (%d failed)", $1 / $3, $2 }' <<<"$1"; }
row() { printf '%-46s %-22s %-22s %s\n' "$@"; }
echo
row "" "without the filter" "with the filter" "goal"
for path in other blocked; do
  read -r p50a p99a fa <<<"${result[without.$path]}"
  read -r p50b p99b fb <<<"${result[with.$path]}"
  row "connect to first byte, $path address: p50" "$p50a ms" "$p50b ms" \
    "added $(awk -v a="$p50a" -v b="$p50b" 'BEGIN { printf "%.3f", b - a }') ms"
  row "                                       p99" "$p99a ms ($fa failed)" "$p99b ms ($fb failed)" \
    "added $(awk -v a="$p99a" -v b="$p99b" 'BEGIN { printf "%.3f", b - a }') ms (< 1 ms)"
done
row "new connections, $threads clients at full speed" "$(rate "${result[without.rate]}")" \
  "$(rate "${result[with.rate]}")" ">= 10,000/s"
row "  the service's processor time meanwhile" "" "${result[with.rate.cpu]}% of one core" ""
row "new connections, $paced/s asked" "$(rate "${result[without.paced]}")" \
  "$(rate "${result[with.paced]}")" "$paced/s"
row "  the service's processor time meanwhile" "" "${result[with.paced.cpu]}% of one core" \
  "< 50% at 10,000/s"
read -r mba _ <<<"${result[without.bulk]}"
read -r mbb _ <<<"${result[with.bulk]}"
row "one $((bulk / 1048576)) MiB transfer (best of $transfers)" "$mba MB/s" "$mbb MB/s" \
  "$(awk -v a="$mba" -v b="$mbb" 'BEGIN { printf "%.1f%%", 100 * b / a }') (>= 98%)"

tarnlock_owner status >/dev/null 2>&1 || true
[ "$KVX_FAILURES" = 0 ]
