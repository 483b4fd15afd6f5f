# shellcheck shell=bash
# The service under load while a block runs: a thousand signed clients at once, a hundred
# clients streaming start frames that declare huge payloads, a thousand unsigned connections
# and clients that stop reading their replies. Every well-formed request must be answered, the
# service's memory high-water mark must stay under its bound, it must end with the descriptors
# it started with, and a blocked application started during the load must still be closed
# within 2 s. Sourced by sandbox.sh; the test suite runs it with small streams, scripts/bench
# with the full ones. All traffic goes over the service's socket inside the sandbox.
#
#   KVX_LOAD_STREAM_MIB        payload each streaming client declares and sends (default 100)
#   KVX_LOAD_STALL_SECONDS     how long the clients that stop reading hold on (default 10)
#   KVX_LOAD_MEMORY_BOUND_MIB  the bound on the high-water mark; empty: measured, not checked

stream_mib=${KVX_LOAD_STREAM_MIB:-100}
stall_seconds=${KVX_LOAD_STALL_SECONDS:-10}
memory_bound_mib=${KVX_LOAD_MEMORY_BOUND_MIB-32}
load_client=$KVX_LIBEXEC/kolvex-load-client
unsigned_client=$KVX_LIBEXEC/kolvex-load-client-unsigned

install -m 0755 -o root -g root "$KVX_BUILD/tests/e2e/kolvex-load-client" "$load_client"
objcopy --remove-section .kolvex_signature "$load_client" "$unsigned_client"
chmod 0755 "$unsigned_client"

# Runs the load client as user UID (no account needed), its output into FILE.
load_as() {
  local uid=$1 file=$2
  shift 2
  setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@" >"$file" 2>&1
}
service_status() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$KVX_SERVICE_PID/status"; }
service_fds() { find "/proc/$KVX_SERVICE_PID/fd" -mindepth 1 | wc -l; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

kvx_service_start
tarnlock_owner start --for 600s --app "$KVX_APP" >/dev/null
check "the block is running" present "$(kvx_state_file)"
fds_before=$(service_fds)
rss_before=$(service_status VmRSS)
anon_before=$(service_status RssAnon)

results=$KVX_SANDBOX/load
mkdir -p "$results"
jobs=()
# 1,000 signed clients at once: 20 users of 50 connections each, under the per-user cap.
for user in $(seq 5000 5019); do
  load_as "$user" "$results/ask-$user" "$load_client" "$KVX_SOCKET" ask 50 &
  jobs+=($!)
done
# 100 clients streaming a frame that declares $stream_mib MiB.
for user in $(seq 5100 5109); do
  load_as "$user" "$results/stream-$user" "$load_client" "$KVX_SOCKET" stream 10 "$stream_mib" &
  jobs+=($!)
done
# 1,000 unsigned connections of one user.
load_as 5200 "$results/unsigned" "$unsigned_client" "$KVX_SOCKET" ask 1000 &
jobs+=($!)
# Clients that send 10,000 status requests each and never read a reply.
for user in 5300 5301; do
  load_as "$user" "$results/stall-$user" "$load_client" "$KVX_SOCKET" stall 32 "$stall_seconds" &
  jobs+=($!)
done

sleep 1
app=$(kvx_app_start)
app_started=$(now_ms)
kvx_gone_within "$app" 10 || true
terminate_ms=$(($(now_ms) - app_started))

for job in "${jobs[@]}"; do wait "$job" || true; done

answered=0
for user in $(seq 5000 5019); do
  [ "$(head -n 1 "$results/ask-$user")" = "answered 50 busy 0 closed 0" ] &&
    answered=$((answered + 50))
done
check "every signed client answered status and version" 1000 "$answered"
streamed=0
for user in $(seq 5100 5109); do
  [ "$(head -n 1 "$results/stream-$user")" = "answered 10 busy 0 closed 0" ] &&
    streamed=$((streamed + 10))
done
check "every streaming client answered" 100 "$streamed"
sed -n 's/^message /   the streamed starts were answered: /p' "$results/stream-5100"
check "every unsigned connection closed without an answer" "answered 0 busy 0 closed 1000" \
  "$(head -n 1 "$results/unsigned")"
check "the clients that stopped reading were held and let go" "held 32 held 32" \
  "$(cat "$results/stall-5300" "$results/stall-5301" | tr '\n' ' ' | sed 's/ $//')"
check "the blocked application started during the load was closed within 2 s" yes \
  "$([ "$terminate_ms" -le 2000 ] && echo yes || echo "no (${terminate_ms} ms)")"
fds_after=$(eventually 10 "$fds_before" service_fds)
check "the service ends with the descriptors it started with" "$fds_before" "$fds_after"
check "the service still answers" 2 "$(tarnlock_owner version 2>&1 | grep -o '[0-9]*$')"
peak_kib=$(service_status VmHWM)
sleep 2  # the service gives memory back a moment after a burst
anon_after=$(service_status RssAnon)
# Both figures are the allocator's: a sanitizer's keeps freed memory in quarantine, and then
# neither is checked. What stays resident besides is library code and data the load paged in.
if [ -n "$memory_bound_mib" ]; then
  check "private memory given back after the load (within 1 MiB)" yes \
    "$([ "$anon_after" -le $((anon_before + 1024)) ] && echo yes || echo "no (${anon_before} -> ${anon_after} KiB)")"
  check "memory high-water mark under $memory_bound_mib MiB" yes \
    "$([ "$peak_kib" -lt $((memory_bound_mib * 1024)) ] && echo yes || echo "no (${peak_kib} KiB)")"
fi

printf '\nload figures (streams of %s MiB):\n' "$stream_mib"
printf '  resident memory before the load   %6d KiB\n' "$rss_before"
bound_text="not checked"
[ -z "$memory_bound_mib" ] || bound_text="$memory_bound_mib MiB"
printf '  memory high-water mark            %6d KiB (bound: %s)\n' "$peak_kib" "$bound_text"
printf '  resident memory after the load    %6d KiB\n' "$(service_status VmRSS)"
printf '  of it private (heap, stacks): before %d KiB, after %d KiB\n' "$anon_before" "$anon_after"
printf '  descriptors before / after        %s / %s\n' "$fds_before" "$fds_after"
printf '  blocked application closed after  %6d ms (goal: 2000 ms)\n' "$terminate_ms"

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
