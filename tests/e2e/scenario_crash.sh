# shellcheck shell=bash
# One crash point of a start: the service is killed with SIGKILL while the POINT-th tool run of
# a start request waits, before or after the real tool ran (MODE), with the tool killed too
# as the service manager does with the processes of a stopped service. Then the service is
# started again and the block must end at its deadline without a trace.
# Arguments: MODE POINT, or "count" to print the runs of an undisturbed start.
# Sourced by sandbox.sh.

mode=$1
point=${2:-0}
block_seconds=${KVX_BLOCK_SECONDS:-5}

kvx_install_pause_wrappers
kvx_service_start
echo "$point" >"$KVX_CRASH/pause-at"
echo "$mode" >"$KVX_CRASH/mode"
touch "$KVX_CRASH/counting"
started=$(date +%s)
as_owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --app "$KVX_APP" \
  >"$KVX_LOGS/start.log" 2>&1 &
client=$!

if [ "$mode" = count ]; then
  wait "$client" || true
  cat "$KVX_LOGS/start.log"
  sed 's/^/RUN /' "$KVX_CRASH/runs"
  exit 0
fi

for _ in $(seq 200); do
  [ -e "$KVX_CRASH/paused" ] && break
  kill -0 "$client" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$KVX_CRASH/paused" ]; then
  echo "RESULT $mode $point: not reached"
  exit 1
fi
kvx_service_kill
kill -KILL "$(cat "$KVX_CRASH/paused")"
rm "$KVX_CRASH/counting"
touch "$KVX_CRASH/resume"
wait "$client" 2>/dev/null || true
run=$(sed -n "${point}p" "$KVX_CRASH/runs" | cut -d' ' -f2-)

kvx_service_start
left=$((started + block_seconds - $(date +%s)))
# Generous: on a busy machine a sanitized service can take many seconds past the deadline.
# Counted from the restart when that ended past the deadline (a confined start is slow).
state=$(eventually $(((left > 0 ? left : 0) + 60)) absent kvx_state_file)
trace=""
[ "$state" = absent ] || trace+=" state.json"
[ "$(kvx_hosts_section)" = absent ] || trace+=" hosts-section"
[ "$(kvx_pf_state anchor)" = "(none)" ] || trace+=" anchor-rules"
[ "$(kvx_pf_state references)" = 0 ] || trace+=" enable-reference($(kvx_pf_state references))"
[ "$(kvx_live_addresses)" = absent ] || trace+=" nft-table"
[ "$(kvx_stray_files)" = 0 ] || trace+=" temporary-files"
status=$(as_owner tarnlock status 2>&1)
[ "$status" = "No block is running." ] || trace+=" status($status)"
if [ -z "$trace" ]; then
  echo "RESULT $mode $point ($run): clean"
else
  echo "RESULT $mode $point ($run): TRACE LEFT:$trace"
  echo "at $(date +%T), block started at $(date -d "@$started" +%T) for ${block_seconds}s"
  echo "state.json: $(cat "$KVX_STATE" 2>&1)"
  echo "packet filter: $(cat /run/kolvex-pf/state.json 2>&1)"
  echo "status: $status"
  echo "tool runs:"
  cat "$KVX_CRASH/runs"
  echo "service log:"
  cat "$KVX_LOGS/service.log"
  exit 1
fi
