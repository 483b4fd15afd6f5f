# shellcheck shell=bash
# A blocked application that its owner starts again and again is closed the moment it starts:
# none of 50 starts in a row is still alive 100 ms after its exec. The one-second scan alone
# would let most of them live for hundreds of milliseconds. Sourced by sandbox.sh.

kvx_timer_install
kvx_service_start
tarnlock_owner start --for 120s --app "$KVX_APP" >/dev/null
check "the block is running" present "$(kvx_state_file)"

launched=$(kvx_timer_launch 50)
echo "$launched" | tail -n 1
slowest=$(kvx_summary_value "exec_to_gone_ms max" <<<"$launched")
check "every start was closed" 50 "$(grep -c 'dead_ms' <<<"$launched")"
check "no start is alive 100 ms after its exec (slowest: ${slowest} ms)" yes \
  "$(awk -v ms="$slowest" 'BEGIN { print (ms != "" && ms < 100) ? "yes" : "no" }')"

[ "$KVX_FAILURES" -eq 0 ]
