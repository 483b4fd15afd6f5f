# shellcheck shell=bash
# A whole block, as a user lives it: start, blocked by name and address, the application
# closed, the status for its owner and for another user, the service killed and started again,
# and the clean-up at the deadline. Sourced by sandbox.sh; used by the end-to-end test and by
# scripts/demo. KVX_BLOCK_SECONDS sets the length of the block: 30 by default, room for a
# sanitized build on a busy machine; the demo takes 20.

block_seconds=${KVX_BLOCK_SECONDS:-30}

# A heading in plain words, with the time since the sandbox was ready.
scenario_began=$SECONDS
say() { printf '\n== [+%ss] %s\n' "$((SECONDS - scenario_began))" "$*"; }
# Runs a command as shown, its output indented; "owner" or "other" first runs it as that user.
show() {
  local prompt="root#"
  case $1 in
    owner) prompt="$KVX_OWNER\$" ;;
    other) prompt="$KVX_OTHER\$" ;;
  esac
  printf '   %s %s\n' "$prompt" "${*:$([ "$prompt" = "root#" ] && echo 1 || echo 2)}"
  "$@" 2>&1 | sed 's/^/     /' || true
}
owner() { as_owner "$@"; }
other() { as_other "$@"; }
token() { grep -o '"token":"[0-9]*"' "$KVX_STATE" 2>/dev/null || true; }

kvx_service_start

say "Before the block: the test website answers by name and by address"
show curl -sS -m 5 "http://$KVX_SITE/"
check "website reachable by name" 200 "$(kvx_http "http://$KVX_SITE/")"
check "website reachable by IPv6 address" 200 "$(kvx_http "http://[2001:db8::10]/")"
check "the name resolves to the website's addresses" "2001:db8::10 203.0.113.10" \
  "$(kvx_resolve "$KVX_SITE")"
check "the international name resolves in its ASCII form" "2001:db8::10 203.0.113.10" \
  "$(kvx_resolve "$KVX_IDN_ASCII")"
app=$(kvx_app_start)
check "the test application runs for $KVX_OWNER" "$KVX_APP/Contents/MacOS/FocusTest" \
  "$(readlink "/proc/$app/exe")"

# A Firefox of the owner's that is open before the block: a program of that name (a copy of tail,
# which is not the blocked application's program).
install -m 0755 /usr/bin/tail /run/kolvex-sandbox/firefox-esr
(exec_as_uid "$KVX_OWNER_UID" "$KVX_OWNER" /run/kolvex-sandbox/firefox-esr -f /dev/null \
  </dev/null >/dev/null 2>&1) &
firefox=$!

say "$KVX_OWNER starts a block of ${block_seconds}s with tarnlock: the website and the app"
started=$(date +%s)
show owner tarnlock start --for "${block_seconds}s" --site "$KVX_SITE" --site "$KVX_IDN_SITE" \
  --app "$KVX_APP" | tee "$KVX_LOGS/start-shown.log"
check "the block is running" present "$(kvx_state_file)"
check "the start says once that the open Firefox must be restarted" 1 \
  "$(grep -c "Firefox was already open: restart it" "$KVX_LOGS/start-shown.log")"
kill "$firefox"

say "Firefox's canary name resolves to nothing usable"
check "use-application-dns.net resolves to 0.0.0.0 and :: only" "0.0.0.0 ::" \
  "$(kvx_resolve use-application-dns.net)"

say "The website is blocked by name: it resolves to 0.0.0.0 and ::"
show getent ahosts "$KVX_SITE"
check "the name resolves to 0.0.0.0 and :: only" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"
check "no page by name" 000 "$(kvx_http "http://$KVX_SITE/")"

say "The international name, typed as $KVX_IDN_SITE, is blocked in its ASCII form"
check "it resolves to 0.0.0.0 and :: only" "0.0.0.0 ::" "$(kvx_resolve "$KVX_IDN_ASCII")"
check "the status names it as typed, in a UTF-8 locale" 1 \
  "$(owner tarnlock status | grep -c "$KVX_IDN_SITE")"

say "The website is blocked by address: the packet filter refuses the connection"
show curl -sS -m 5 "http://203.0.113.10/"
check "IPv4 address refused" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "IPv6 address refused" refused "$(probe 2001:db8::10 "$KVX_OTHER_PORT")"
check "the filter rejects both addresses" "2001:db8::10 203.0.113.10" "$(kvx_live_addresses)"

say "The running application was closed, and it is closed again when started"
check "the running application was terminated" yes "$(kvx_gone_within "$app" 4 && echo yes)"
app=$(kvx_app_start)
check "a new start of the application is terminated" yes \
  "$(kvx_gone_within "$app" 4 && echo yes)"

say "The status: the owner sees the block, another user only that one is running"
show owner tarnlock status
check "status for the owner names the website" 1 \
  "$(owner tarnlock status | grep -c "$KVX_SITE")"
show other tarnlock status
check "status for another user" "Tarnlock is running for another user on this computer." \
  "$(other tarnlock status 2>&1)"

say "The service is killed (SIGKILL) and the block's rules are wiped; a new start restores them"
token_before=$(token)
kvx_service_kill
nft delete table inet kolvex_pf
sed -i '/^# BEGIN KOLVEX TARNLOCK$/,/^# END KOLVEX TARNLOCK$/d' /etc/hosts
check "rules wiped" "absent absent" "$(kvx_live_addresses) $(kvx_hosts_section)"
kvx_service_start
check "hosts section written again" present "$(eventually 5 present kvx_hosts_section)"
check "filter rules loaded again" "2001:db8::10 203.0.113.10" \
  "$(eventually 5 "2001:db8::10 203.0.113.10" kvx_live_addresses)"
# Read once the start has settled: the rules can show a moment before the token is recorded.
check "the old enable reference given back, one held" 1 "$(eventually 5 1 kvx_pf_state references)"
check "a new enable token stored" yes \
  "$([ "$(token)" != "$token_before" ] && echo yes)"
check "IPv4 address still refused" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
app=$(kvx_app_start)
check "the application is still terminated" yes "$(kvx_gone_within "$app" 4 && echo yes)"
show owner tarnlock status

left=$((started + block_seconds - $(date +%s)))
say "Waiting for the deadline (about ${left}s) and the clean-up"
kvx_check_block_removed "$left"
show cat /etc/hosts
show curl -sS -m 5 "http://$KVX_SITE/"
check "the website answers again by name" 200 "$(kvx_http "http://$KVX_SITE/")"
check "... and by address" connected "$(probe 203.0.113.10 80)"
check "the international name resolves again" "2001:db8::10 203.0.113.10" \
  "$(kvx_resolve "$KVX_IDN_ASCII")"
app=$(kvx_app_start)
check "the application runs again" no "$(kvx_gone_within "$app" 2 && echo yes || echo no)"
kill "$app"
show owner tarnlock status

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
