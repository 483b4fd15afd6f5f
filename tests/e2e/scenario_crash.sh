# shellcheck shell=bash
# One crash point of a start, or of a repair of the guard: the service is killed with SIGKILL
# while the POINT-th tool run waits, before or after the real tool ran (MODE), with the tool
# killed too as the service manager does with the processes of a stopped service. Then the
# service is started again and the block must end at its deadline without a trace.
# PHASE "start" (the default) counts the runs of a start request; "repair" those from the moment
# the block's enable reference is given back behind the service's back, which its guard mends
# by taking a new one and storing its token.
# Arguments: MODE POINT [PHASE], or "count" [0 PHASE] to print the runs of an undisturbed one.
# Sourced by sandbox.sh.

mode=$1
point=${2:-0}
phase=${3:-start}
# A repair waits for the guard's first tick, and the block must outlast it.
default_seconds=5
[ "$phase" = repair ] && default_seconds=12
block_seconds=${KVX_BLOCK_SECONDS:-$default_seconds}
stored_token() { sed -n 's/.*"token":"\([0-9]*\)".*/\1/p' "$KVX_STATE" 2>/dev/null; }
token_changed() { if [ "$(stored_token)" != "$before" ]; then echo changed; else echo same; fi; }

kvx_install_pause_wrappers
kvx_service_start
echo "$point" >"$KVX_CRASH/pause-at"
echo "$mode" >"$KVX_CRASH/mode"
started=$(date +%s)
client=""
if [ "$phase" = start ]; then
  touch "$KVX_CRASH/counting"
  as_owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --app "$KVX_APP" \
    >"$KVX_LOGS/start.log" 2>&1 &
  client=$!
else
  as_owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --app "$KVX_APP" \
    >"$KVX_LOGS/start.log" 2>&1
  sleep 1.5  # the guard's first tick
  before=$(stored_token)
  # Someone gives the block's reference back with the real tool, unseen by the wrappers.
  /run/kolvex-sandbox/real/pfctl -X "$before"
  touch "$KVX_CRASH/counting"
fi

if [ "$mode" = count ]; then
  if [ -n "$client" ]; then
    wait "$client" || true
  else
    [ "$(eventually 5 changed token_changed)" = changed ] || echo "the guard took no new reference"
    sleep 0.5
  fi
  rm "$KVX_CRASH/counting"
  cat "$KVX_LOGS/start.log"
  sed 's/^/RUN /' "$KVX_CRASH/runs"
  exit 0
fi

for _ in $(seq 200); do
  [ -e "$KVX_CRASH/paused" ] && break
  [ -z "$client" ] || kill -0 "$client" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$KVX_CRASH/paused" ]; then
  echo "RESULT $phase $mode $point: not reached"
  exit 1
fi
kvx_service_kill
kill -KILL "$(cat "$KVX_CRASH/paused")"
rm "$KVX_CRASH/counting"
touch "$KVX_CRASH/resume"
[ -z "$client" ] || wait "$client" 2>/dev/null || true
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
  echo "RESULT $phase $mode $point ($run): clean"
else
  echo "RESULT $phase $mode $point ($run): TRACE LEFT:$trace"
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
