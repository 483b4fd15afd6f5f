# shellcheck shell=bash
# A blocked desktop application that its owner starts during a block never runs: its exec
# fails with "Operation not permitted", so it is gone 0 ms after its exec, where exec events
# alone close it a few milliseconds after it started. A copy of it is refused too; the same
# program for another user and an unrelated program for the owner run.
#
# The shipped service never gets CAP_SYS_ADMIN in the sandbox: a mark reaches every mount of a
# file system, and the sandbox shares the machine's disks. Denial is shown with the test host
# (the service with a test platform, argument 1), whose gate may mark one file system only: a
# tmpfs mounted here, inside the sandbox's own mount namespace, under a name made for this run.
# The host checks that mount before it starts and before every mark, and refuses otherwise.
# Sourced by sandbox.sh.

test_host=$1
starts=${KVX_GATE_STARTS:-20}
scenario_began=$SECONDS
say() { printf '\n== [+%ss] %s\n' "$((SECONDS - scenario_began))" "$*"; }

home=/home/$KVX_OWNER
entries=$home/.local/share/applications
gated=/run/kolvex-sandbox/gated
gate_source=kvx-gate-$(basename "$KVX_SANDBOX")-$$
program=$gated/focus-timer/focus-timer
copy=$gated/copies/ft
unrelated=$gated/tools/bare-true
host_root=/run/kolvex-sandbox/host-root

kvx_timer_install
mkdir -p "$gated"
mount -t tmpfs -o mode=0755,size=64m "$gate_source" "$gated"
install -d -m 0755 "$gated/focus-timer" "$gated/copies" "$gated/tools"
# The timing launcher itself must not be a copy of the blocked program: bytes of its own.
install -m 0755 "$KVX_TIMER" "$program"
printf '\nfocus timer\n' >>"$program"
install -m 0755 "$program" "$copy"
install -m 0755 "$KVX_BARE_TRUE" "$unrelated"
install -d -m 0755 -o "$KVX_OWNER_UID" -g "$KVX_OWNER_UID" "$home/.local" "$home/.local/share" \
  "$entries"
printf '[Desktop Entry]\nType=Application\nName=Focus Timer\nExec=%s app\n' "$program" \
  >"$entries/org.example.FocusTimer.desktop"
chown "$KVX_OWNER_UID:$KVX_OWNER_UID" "$entries/org.example.FocusTimer.desktop"

# COUNT starts of the blocked program by its owner; prints the launcher's summary line.
launch_program() {
  as_owner "$KVX_TIMER" launch "$1" "$program" | tail -n 1
}
# The value after WORD in a summary line on standard input.
summary_value() {
  sed -n "s/.* $1 \([0-9.]*\).*/\1/p"
}

# The test host, started as the socket unit would start the service, with exec events.
host_start() {
  mkdir -p "$host_root/bin"
  ln -sf "$KVX_LIBEXEC/pfctl" "$KVX_LIBEXEC/dscacheutil" /usr/bin/killall "$host_root/bin/"
  "$KVX_E2E_DIR/lib/activate.py" --connector --client "$KVX_SOCKET" -- \
    "$test_host" --root "$host_root" --activated "$@" >>"$KVX_LOGS/test-host.log" 2>&1 &
  KVX_SERVICE_PID=$!
  local _
  for _ in $(seq 200); do
    as_owner "$KVX_LIBEXEC/tarnlock" version >/dev/null 2>&1 && return 0
    kill -0 "$KVX_SERVICE_PID" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}
# Whether the test host refuses to start with the gate's ARGUMENTS: exits 2 at once.
host_refuses() {
  local rc=0
  timeout 10 "$test_host" --root "$host_root" --gate-tmpfs "$@" >>"$KVX_LOGS/test-host.log" 2>&1 ||
    rc=$?
  [ "$rc" = 2 ] && echo yes || echo "no (exit $rc)"
}

say "Exec events alone: the shipped service, without the right to gate execs"
kvx_service_start
tarnlock_owner start --for 300s --app "Focus Timer" >/dev/null
check "the block is running" present "$(kvx_state_file)"
alone=$(launch_program "$starts")
echo "$alone"
alone_p50=$(summary_value p50 <<<"$alone")
check "every start ran and was closed after it started" "0" "$(summary_value refused <<<"$alone")"
kvx_service_kill
rm -f "$KVX_SOCKET"

say "The test host refuses any file system but the sandbox's own tmpfs"
mkdir -p /run/kolvex-sandbox/other-tmpfs /run/kolvex-sandbox/ramfs
mount -t tmpfs -o mode=0755,size=1m "kvx-gate-other-$$" /run/kolvex-sandbox/other-tmpfs
mount -t ramfs "$gate_source" /run/kolvex-sandbox/ramfs
check "a tmpfs under another name" yes \
  "$(host_refuses /run/kolvex-sandbox/other-tmpfs "$gate_source" "$KVX_OUTER_MOUNT_NS")"
check "a ramfs under the run's name" yes \
  "$(host_refuses /run/kolvex-sandbox/ramfs "$gate_source" "$KVX_OUTER_MOUNT_NS")"
check "the sandbox's tmpfs, told this namespace is the outer one" yes \
  "$(host_refuses "$gated" "$gate_source" "$(readlink /proc/self/ns/mnt)")"
umount /run/kolvex-sandbox/other-tmpfs /run/kolvex-sandbox/ramfs

say "Exec denial: the test host gating the sandbox's tmpfs ($gate_source)"
host_start --gate-tmpfs "$gated" "$gate_source" "$KVX_OUTER_MOUNT_NS" ||
  check "the test host started" started "not started: $(tail -n 5 "$KVX_LOGS/test-host.log")"
tarnlock_owner start --for 120s --app "Focus Timer" >/dev/null
check "exec denial is in force" '"in force"' \
  "$(tarnlock_owner status --json | sed -n 's/.*"execDenial":\("[^"]*"\).*/\1/p')"
denied=$(launch_program "$starts")
echo "$denied"
check "every start by the owner was refused" "$starts" "$(summary_value refused <<<"$denied")"
check "the owner's start fails to exec" "Operation not permitted" \
  "$(as_owner "$KVX_TIMER" launch 1 "$program" | sed -n 's/^start 1 refused \(.*\) term_ms.*/\1/p')"
copy_error=$(as_owner "$copy" app 2>&1 >/dev/null || true)
check "a copy of it fails to exec for the owner" yes \
  "$(grep -q 'Operation not permitted' <<<"$copy_error" && echo yes || echo "no: $copy_error")"
other_output=$(as_other "$program" 2>&1 || true)
check "another user runs the same program" yes \
  "$(grep -q '^usage:' <<<"$other_output" && echo yes || echo "no: $other_output")"
check "the owner runs an unrelated program of the same file system" 0 \
  "$(as_owner "$unrelated" >/dev/null 2>&1; echo $?)"
gated_p50=$(summary_value p50 <<<"$denied")
check "time to gone p50 with exec denial is 0 ms (never ran)" 0.00 "$gated_p50"
printf '\ntime to gone p50, owner starting the blocked program %s times:\n' "$starts"
printf '  exec events alone  %s ms (exec to SIGTERM)\n' "$alone_p50"
printf '  exec denial        %s ms (never ran: %s of %s execs refused)\n' "$gated_p50" \
  "$(summary_value refused <<<"$denied")" "$starts"
kvx_service_kill

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" -eq 0 ]
