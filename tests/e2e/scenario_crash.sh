# shellcheck shell=bash
# One crash point of a start, or of a repair of the guard: the service is killed with SIGKILL
# while the POINT-th tool run waits, before or after the real tool ran (MODE), with the tool
# killed too as the service manager does with the processes of a stopped service. Then the
# service is started again and the block must end at its deadline without a trace.
# PHASE "start" (the default) counts the runs of a start request; "repair" those from the moment
# the block's enable reference is given back behind the service's back, which its guard mends
# by taking a new one and storing its token; "extend" those of a running block grown by a
# website ("tarnlock add"), after which the block restored by the restart must be the old one or
# the grown one whole: the hosts section and the anchor as its state file says.
# Arguments: MODE POINT [PHASE], or "count" [0 PHASE] to print the runs of an undisturbed one.
#
# MODE "file" kills it instead as it enters one change of a browser policy file, of their
# folders or of their record (a rename, removal or new folder, the moments a change takes
# effect), from the start to the end of the block: POINT is "CALL:NUMBER", the NUMBER-th call of
# that kind; "file-count" prints those changes. A kill right after one change is the kill before
# the next, so these points are taken once each.
# Sourced by sandbox.sh.

mode=$1
point=${2:-0}
phase=${3:-start}
# A repair waits for the guard's first tick, and the block must outlast it.
default_seconds=5
[ "$phase" = repair ] && default_seconds=12
[ "$phase" = extend ] && default_seconds=12
block_seconds=${KVX_BLOCK_SECONDS:-$default_seconds}
stored_token() { sed -n 's/.*"token":"\([0-9]*\)".*/\1/p' "$KVX_STATE" 2>/dev/null; }
token_changed() { if [ "$(stored_token)" != "$before" ]; then echo changed; else echo same; fi; }

# Browsers in the sandbox's own mounts: Google Chrome and Brave by their programs (a tmpfs over
# /opt), so that the service makes their policy folders, and Firefox with an administrator's
# policy file, which must come back byte for byte with its mode.
mount -t tmpfs -o mode=0755 kvx-opt /opt
install -D -m 0755 /bin/true /opt/google/chrome/chrome
install -D -m 0755 /bin/true /opt/brave.com/brave/brave
mkdir -p /etc/firefox/policies
printf '{"policies": {"DisableTelemetry": true}}\n' >/etc/firefox/policies/policies.json
chmod 0640 /etc/firefox/policies/policies.json
firefox_before=$(stat -c '%a %U %s' /etc/firefox/policies/policies.json; sha256sum </etc/firefox/policies/policies.json)
etc_before=$(find /etc -xdev -type d | sort)
policy_folders=(/etc/chromium/policies/managed /etc/chromium-browser/policies/managed
  /etc/opt/chrome/policies/managed /etc/brave/policies/managed /etc/opt/edge/policies/managed
  /etc/opt/vivaldi/policies/managed /etc/firefox/policies)

# What a clean end must leave as it found it: the policy files, their folders, the record.
browser_traces() {
  local traces=""
  [ -z "$(find /etc -xdev \( -name kolvex-tarnlock.json -o -name '.*.kolvex-new' \) -print)" ] ||
    traces+=" policy-files"
  [ ! -e "$(dirname "$KVX_STATE")/browsers.json" ] || traces+=" browsers.json"
  [ "$(find /etc -xdev -type d | sort)" = "$etc_before" ] || traces+=" policy-folders"
  [ "$(stat -c '%a %U %s' /etc/firefox/policies/policies.json; sha256sum </etc/firefox/policies/policies.json)" = "$firefox_before" ] ||
    traces+=" firefox-policies"
  echo "$traces"
}

# The changes of the policy files and their record, as strace sees them: renames, removals
# and new folders in the policy folders, every folder above them (where new ones are made) and
# the state directory (the record's). All of them name their folder by a descriptor, which is
# what strace matches; the hosts file's and state.json's changes name whole paths and stay out.
file_calls=rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat
traced_paths=(-P "$(dirname "$KVX_STATE")")
for folder in "${policy_folders[@]}"; do
  while [ "$folder" != /etc ]; do
    traced_paths+=(-P "$folder")
    folder=$(dirname "$folder")
  done
done
traced_paths+=(-P /etc)
if [ "$mode" = file ] || [ "$mode" = file-count ]; then
  KVX_SERVICE_WRAPPER=(strace -f -D -qq -e signal=none -o /run/kolvex-sandbox/file-calls
    -e "trace=$file_calls" "${traced_paths[@]}")
  # POINT is "CALL:NUMBER", as file-count names it.
  [ "$mode" = file-count ] ||
    KVX_SERVICE_WRAPPER+=(-e "inject=${point%%:*}:signal=KILL:when=${point#*:}")
else
  kvx_install_pause_wrappers
fi
kvx_service_start
if [ "$mode" != file ] && [ "$mode" != file-count ]; then
  echo "$point" >"$KVX_CRASH/pause-at"
  echo "$mode" >"$KVX_CRASH/mode"
fi
started=$(date +%s)
client=""
if [ "$phase" = start ]; then
  [ "$mode" = file ] || [ "$mode" = file-count ] || touch "$KVX_CRASH/counting"
  as_owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --app "$KVX_APP" \
    >"$KVX_LOGS/start.log" 2>&1 &
  client=$!
elif [ "$phase" = extend ]; then
  as_owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --app "$KVX_APP" \
    >"$KVX_LOGS/start.log" 2>&1
  touch "$KVX_CRASH/counting"
  as_owner tarnlock add --site "$KVX_IDN_SITE" >>"$KVX_LOGS/start.log" 2>&1 &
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

if [ "$mode" = file-count ]; then
  wait "$client" || true
  cat "$KVX_LOGS/start.log"
  # The changes of the end of the block count too.
  eventually $((block_seconds + 60)) absent kvx_state_file >/dev/null
  # strace counts the calls of each kind apart: a point is a call's kind and its number.
  grep -v resumed /run/kolvex-sandbox/file-calls | sed 's/^[0-9]* *//' |
    awk '{ name = substr($0, 1, index($0, "(") - 1); print "RUN " name ":" ++seen[name] " " $0 }'
  echo "traces after an undisturbed block:$(browser_traces)"
  exit 0
fi

if [ "$mode" = file ]; then
  for _ in $(seq $(((block_seconds + 60) * 20))); do
    kill -0 "$KVX_SERVICE_PID" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$KVX_SERVICE_PID" 2>/dev/null; then
    echo "RESULT $mode $point: not reached"
    exit 1
  fi
  wait "$KVX_SERVICE_PID" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  run=$(grep -v resumed /run/kolvex-sandbox/file-calls | tail -n 1 |
    sed 's/^[0-9]* *//')
  KVX_SERVICE_WRAPPER=()
else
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
fi

kvx_service_start
# The block that the restart put back: the old one or the grown one, each whole.
mixed=""
if [ "$phase" = extend ]; then
  mixed=$(eventually 5 whole kvx_block_whole)
  [ "$mixed" = whole ] && mixed="" || mixed=" mixed($mixed)"
fi
left=$((started + block_seconds - $(date +%s)))
# Generous: on a busy machine a sanitized service can take many seconds past the deadline.
# Counted from the restart when that ended past the deadline (a confined start is slow).
state=$(eventually $(((left > 0 ? left : 0) + 60)) absent kvx_state_file)
trace=$mixed
[ "$state" = absent ] || trace+=" state.json"
[ "$(kvx_hosts_section)" = absent ] || trace+=" hosts-section"
[ "$(kvx_pf_state anchor)" = "(none)" ] || trace+=" anchor-rules"
[ "$(kvx_pf_state references)" = 0 ] || trace+=" enable-reference($(kvx_pf_state references))"
[ "$(kvx_live_addresses)" = absent ] || trace+=" nft-table"
[ "$(kvx_stray_files)" = 0 ] || trace+=" temporary-files"
trace+=$(browser_traces)
status=$(as_owner tarnlock status 2>&1)
[ "$status" = "No block is running." ] || trace+=" status($status)"
if [ -z "$trace" ]; then
  echo "RESULT $phase $mode $point ($run): clean"
else
  echo "RESULT $phase $mode $point ($run): TRACE LEFT:$trace"
  echo "at $(date +%T), block started at $(date -d "@$started" +%T) for ${block_seconds}s"
  echo "state.json: $(cat "$KVX_STATE" 2>&1)"
  echo "browsers.json: $(cat "$(dirname "$KVX_STATE")/browsers.json" 2>&1)"
  echo "packet filter: $(cat /run/kolvex-pf/state.json 2>&1)"
  echo "status: $status"
  echo "tool runs:"
  cat "$KVX_CRASH/runs" 2>/dev/null || true
  echo "file changes:"
  cat /run/kolvex-sandbox/file-calls 2>/dev/null || true
  echo "service log:"
  cat "$KVX_LOGS/service.log"
  exit 1
fi
