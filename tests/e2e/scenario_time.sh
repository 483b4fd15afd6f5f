# shellcheck shell=bash
# A block that time cannot undo, and a block that grows. The service runs under libfaketime
# (FAKETIME_DONT_FAKE_MONOTONIC=1, so that only its wall clock moves), with an offset file that
# the scenario changes mid-block; the client runs under the same clock, as on a machine whose
# clock was set. The machine's own clock is never touched. The journal is a stand-in that
# listens in the sandbox's /run. Sourced by sandbox.sh.
#
# 1. Set ahead 5 h 30 s into a block of 2 minutes: still in force 60 s later, ends within 2 s of
#    its length, the time left shown right, the journal told.
# 2. Set back 5 h: ends on time, the time left shown right.
# 3. Grown while it runs: a website, an app and time added with tarnlock; a request that would
#    shrink it, and one of another user, refused with their sentences.
# 4. A restart of the machine: the service stopped, the clock set back 5 h, the service started
#    with another boot identifier: the block ends no later than its length after its start.

block_seconds=${KVX_TIME_BLOCK_SECONDS:-120}
# KVX_TIME_PARTS picks some of the four parts, like "1 4"; all of them by default.
part() { [[ " ${KVX_TIME_PARTS:-1 2 3 4} " == *" $1 "* ]]; }
offset_file=/run/kolvex-sandbox/faketime-offset
journal=$KVX_LOGS/journal.log
libfaketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -r "$libfaketime" ] || {
  echo "libfaketime is not installed (scripts/setup installs it): skipped"
  exit 77
}
kvx_require_preloadable_service
faked=(env "LD_PRELOAD=$libfaketime" "FAKETIME_TIMESTAMP_FILE=$offset_file"
  FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1)

say() { printf '\n== [%s] %s\n' "$(date +%T)" "$*"; }
# The clock the service and its clients see: OFFSET from the real one, like +5h or -5h.
set_clock() {
  echo "$1" >"$offset_file.new"
  chmod 0644 "$offset_file.new"
  mv "$offset_file.new" "$offset_file"
}
set_clock +0
tarnlock_faked() { as_owner "${faked[@]}" tarnlock "$@"; }
# The time left that "tarnlock status --json" shows, in whole seconds, or "none".
shown_left() {
  tarnlock_faked status --json | /usr/bin/python3 -c '
import json, sys
reply = json.load(sys.stdin)
print(round(reply["secondsLeft"]) if "secondsLeft" in reply else "none")'
}
# Whether A and B are at most TOLERANCE apart: "yes", or what they were.
near() {  # near A B TOLERANCE
  /usr/bin/python3 -c 'import sys; a, b, t = map(float, sys.argv[1:]); print("yes" if abs(a - b) <= t else f"{a} vs {b}")' "$@"
}
now() { date +%s.%N; }
# The real moment the state file goes, waiting at most SECONDS.
ended_at() {
  local _
  for _ in $(seq $(($1 * 20))); do
    [ -e "$KVX_STATE" ] || break
    sleep 0.05
  done
  now
}
journal_lines() { grep -c "$1" "$journal" 2>/dev/null || true; }

# The journal's stand-in, where the service's sd_journal_send finds it.
/usr/bin/python3 "$KVX_E2E_DIR/lib/journal.py" /run/systemd/journal/socket "$journal" &
journal_pid=$!
for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
install -m 0755 "$KVX_BUILD/tests/integration/host/kolvex-test-client" "$KVX_LIBEXEC/"

say "libfaketime moves the wall clock and leaves the boot clock alone"
set_clock +5h
clocks='import time; print(time.time(), time.clock_gettime(time.CLOCK_BOOTTIME))'
read -r faked_wall faked_boot < <("${faked[@]}" /usr/bin/python3 -c "$clocks")
read -r real_wall real_boot < <(/usr/bin/python3 -c "$clocks")
check "the faked wall clock is 5 h ahead" yes "$(near "$faked_wall" "$((${real_wall%.*} + 18000))" 2)"
check "the faked boot clock is the real one" yes "$(near "$faked_boot" "$real_boot" 1)"
set_clock +0

# shellcheck disable=SC2034 # read by kvx_service_start
KVX_SERVICE_WRAPPER=("${faked[@]}")
kvx_service_start

if part 1; then
say "1. A block of ${block_seconds}s whose clock is set 5 h ahead 30 s in"
started=$(now)
tarnlock_faked start --for "${block_seconds}s" --site "$KVX_SITE" >"$KVX_LOGS/start1.log" 2>&1 || true
check "the block started" present "$(kvx_state_file)"
sleep 30
set_clock +5h
sleep 60
check "60 s later the block is still in force" present "$(kvx_state_file)"
check "... and the website still blocked" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"
check "tarnlock status shows the time left" yes \
  "$(near "$(shown_left)" "$(/usr/bin/python3 -c "print($started + $block_seconds - $(now))")" 2)"
check "the journal has the warning once" 1 "$(journal_lines 'The clock moved 5 h 0 min ahead; the block still ends at ')"
check "... with the block's fields" 1 \
  "$(grep 'The clock moved 5 h 0 min ahead' "$journal" | grep -c '"KOLVEX_BLOCK_ID"')"
ended=$(ended_at 60)
check "the block ends within 2 s of its length" yes "$(near "$ended" "$(/usr/bin/python3 -c "print($started + $block_seconds)")" 2)"
kvx_check_block_removed 5

fi

if part 2; then
say "2. A block of ${block_seconds}s whose clock is set 5 h back 30 s in"
set_clock +0
sleep 2
started=$(now)
tarnlock_faked start --for "${block_seconds}s" --site "$KVX_SITE" >"$KVX_LOGS/start2.log" 2>&1 || true
check "the block started" present "$(kvx_state_file)"
sleep 30
set_clock -5h
sleep 30
check "tarnlock status shows the time left" yes \
  "$(near "$(shown_left)" "$(/usr/bin/python3 -c "print($started + $block_seconds - $(now))")" 2)"
check "the journal has the warning" 1 "$(journal_lines 'The clock moved 5 h 0 min back; the block still ends at ')"
ended=$(ended_at $((block_seconds)))
check "the block ends on time, within 2 s" yes "$(near "$ended" "$(/usr/bin/python3 -c "print($started + $block_seconds)")" 2)"
kvx_check_block_removed 5

fi

if part 3; then
say "3. A running block grows: a website, an app and time"
set_clock +0
sleep 2
tarnlock_faked start --for 60s --site "$KVX_SITE" >"$KVX_LOGS/start3.log" 2>&1 || true
check "the block started" present "$(kvx_state_file)"
app=$(kvx_app_start)
check "the app runs before it is added" no "$(kvx_gone_within "$app" 2 && echo yes || echo no)"
status=0
tarnlock_faked add --site "$KVX_IDN_SITE" --app "$KVX_APP" >"$KVX_LOGS/add.log" 2>&1 || status=$?
check "tarnlock add succeeded" 0 "$status"
check "the added website is blocked" "0.0.0.0 ::" "$(kvx_resolve "$KVX_IDN_ASCII")"
check "the first one still is" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"
check "the added app is closed at once" yes "$(kvx_gone_within "$app" 4 && echo yes)"
check "one enable reference held" 1 "$(kvx_pf_state references)"
left_before=$(shown_left)
status=0
tarnlock_faked extend --for 1m >"$KVX_LOGS/extend.log" 2>&1 || status=$?
check "tarnlock extend succeeded" 0 "$status"
check "a minute more is left" yes "$(near "$(shown_left)" "$((left_before + 60))" 2)"
# What the block is now, and the same with a website left out.
tarnlock_faked status --json | /usr/bin/python3 -c '
import json, sys
block = json.load(sys.stdin)["commitment"]
json.dump(block, open("/run/kolvex-sandbox/grown.json", "w"))
block["domains"] = [d for d in block["domains"] if not d.startswith("xn--")]
json.dump(block, open("/run/kolvex-sandbox/shrunk.json", "w"))'
chmod 0644 /run/kolvex-sandbox/grown.json /run/kolvex-sandbox/shrunk.json
# shellcheck disable=SC1111 # the service's own typographic quotes
check "a shrinking request is refused with its sentence" \
  "1 data=- message=A running block can only grow: “$KVX_IDN_ASCII” is missing." \
  "$(as_owner "${faked[@]}" kolvex-test-client "$KVX_SOCKET" extend=@/run/kolvex-sandbox/shrunk.json)"
refused=$(as_other "${faked[@]}" kolvex-test-client "$KVX_SOCKET" extend=@/run/kolvex-sandbox/grown.json)
check "another user is refused as a start would be" yes \
  "$([[ $refused == "1 data=- message=Tarnlock is already running on this computer until "* ]] && echo yes || echo "$refused")"
check "another user's tarnlock add is refused" 1 \
  "$(as_other "${faked[@]}" tarnlock add --site example.org >/dev/null 2>&1; echo $?)"
check "the stored block holds both websites" 2 "$(grep -o '"domains":\[[^]]*\]' "$KVX_STATE" | tr ',' '\n' | grep -c example)"
ended=$(ended_at 150)
kvx_check_block_removed 5

fi

if part 4; then
say "4. A restart of the machine with the clock set 5 h back"
started=$(now)
tarnlock_faked start --for "${block_seconds}s" --site "$KVX_SITE" >"$KVX_LOGS/start4.log" 2>&1 || true
check "the block started" present "$(kvx_state_file)"
# Stopped between two of its minute checkpoints, as systemd stops it before a restart.
sleep 55
kill -TERM "$KVX_SERVICE_PID"
wait "$KVX_SERVICE_PID" 2>/dev/null || true
# What a restart takes with it: the kernel's packet filter and everything in /run of it.
nft delete table inet kolvex_pf 2>/dev/null || true
rm -f "$KVX_PF_STATE"
set_clock -5h
echo 0123abcd-0000-4000-8000-00000000c10c >/run/kolvex-sandbox/boot_id
mount --bind /run/kolvex-sandbox/boot_id /proc/sys/kernel/random/boot_id
kvx_service_start
check "the block is back after the restart" present "$(kvx_state_file)"
check "the stored block now counts in the new boot" 1 "$(grep -c '"elapsedBoot":' "$KVX_STATE")"
ended=$(ended_at $((block_seconds + 30)))
check "the block ends no later than its length after its start (2 s allowed)" yes \
  "$(/usr/bin/python3 -c "print('yes' if $ended <= $started + $block_seconds + 2 else f'{$ended - $started:.1f} s after its start')")"
kvx_check_block_removed 5
umount /proc/sys/kernel/random/boot_id
fi

kill "$journal_pid"
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
