# shellcheck shell=bash
# A plan made with tarnlock starts its block by itself at its time, with no client running:
# the service's wall clock is moved to just before the plan's window through libfaketime (an
# offset file), never the machine's. The block blocks its website and its app and ends at the
# window's end. Sourced by sandbox.sh.

faketime_library=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
if [ ! -r "$faketime_library" ]; then
  echo "libfaketime is not installed (scripts/setup installs it): skipped"
  exit 77
fi
kvx_require_preloadable_service

scenario_began=$SECONDS
say() { printf '\n== [+%ss] %s\n' "$((SECONDS - scenario_began))" "$*"; }

# libfaketime keeps a file per process in /dev/shm: the sandbox's own, not the machine's.
mount -t tmpfs -o mode=1777 kvx-shm /dev/shm
offset=/run/kolvex-sandbox/faketime-offset
echo "+0" >"$offset"
# shellcheck disable=SC2034 # read by kvx_service_start
KVX_SERVICE_WRAPPER=(env LD_PRELOAD="$faketime_library" FAKETIME_TIMESTAMP_FILE="$offset"
  FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1)
kvx_service_start

# The plan starts at the top of the hour three hours from now, on the UTC clock, every day, for
# a minute: far enough ahead that only the moved clock reaches it.
now=$(date +%s)
hour=$(((now / 3600 + 3) % 24))
window_start=$(((now / 86400) * 86400 + hour * 3600))
[ "$window_start" -gt "$now" ] || window_start=$((window_start + 86400))

say "$KVX_OWNER makes a plan with tarnlock: daily at $hour:00 UTC for a minute"
tarnlock_owner plan add --name Work --days daily --at "$hour:00" --for 1m --time-zone UTC \
  --site "$KVX_SITE" --app "$KVX_APP" >"$KVX_LOGS/plan-add.log" 2>&1
check "the plan is saved" 0 "$?"
sed 's/^/     /' "$KVX_LOGS/plan-add.log"
check "the rule is said before saving" 1 "$(grep -c "24 hours after you ask" "$KVX_LOGS/plan-add.log")"
check "plans.json is root's and private" "600 root" \
  "$(stat -c '%a %U' /var/lib/KolvexTarnlock/plans.json 2>&1)"
tarnlock_owner plan list | sed 's/^/     /'
check "no block yet" absent "$(kvx_state_file)"
app=$(kvx_app_start)

say "The service's clock is moved to 10 seconds before the window; no client runs"
printf '+%s\n' "$((window_start - $(date +%s) - 10))" >"$offset"
check "not before the window" absent "$(kvx_state_file)"
check "the plan's block starts by itself" present "$(eventually 30 present kvx_state_file)"
started=$(date +%s)
check "its website is blocked by name" "0.0.0.0 ::" "$(eventually 5 "0.0.0.0 ::" kvx_resolve "$KVX_SITE")"
check "and by address" "2001:db8::10 203.0.113.10" \
  "$(eventually 5 "2001:db8::10 203.0.113.10" kvx_live_addresses)"
check "its app was closed" yes "$(kvx_gone_within "$app" 4 && echo yes)"
check "the owner's status shows the block" 1 "$(tarnlock_owner status | grep -c "$KVX_SITE")"
check "its owner is the plan's" "$KVX_OWNER_UID" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["owner"])' "$KVX_STATE")"

say "The block ends at the window's end, a minute after its start"
kvx_check_block_removed $((60 - ($(date +%s) - started)))
lasted=$(($(date +%s) - started))
check "it lasted its minute of real time (${lasted}s)" yes \
  "$([ "$lasted" -ge 50 ] && [ "$lasted" -le 75 ] && echo yes)"
check "the website answers again" 200 "$(kvx_http "http://$KVX_SITE/")"
check "the plan is still there" 1 "$(tarnlock_owner plan list | grep -c '^Work: Every day at ')"

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
