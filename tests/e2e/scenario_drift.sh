# shellcheck shell=bash
# A website whose address changes during a block: the name server starts answering with the
# website's second address, a client that asks the name server directly gets it, and within
# the service's minute of asking again that address is refused too; it is stored, so a restart
# of the service keeps it refused, and the deadline's clean-up removes it with the rest.
# Sourced by sandbox.sh. KVX_BLOCK_SECONDS sets the block's length (100 by default): it must
# outlast the minute of asking again, the wait for it and the restart.

block_seconds=${KVX_BLOCK_SECONDS:-100}
ask() { "$KVX_E2E_DIR/lib/ask-dns.py" "$@"; }
stored_addresses() {
  /usr/bin/python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))["addresses"]))' \
    "$KVX_STATE" 2>/dev/null || echo absent
}
# Whether the packet filter rejects ADDRESS.
filter_rejects() {
  if [[ " $(kvx_live_addresses) " == *" $1 "* ]]; then echo yes; else echo no; fi
}

kvx_service_start
check "the website's second address answers before the block" connected "$(probe 203.0.113.11 80)"

started=$(date +%s)
tarnlock_owner start --for "${block_seconds}s" --site "$KVX_SITE" >/dev/null
check "the block is running" present "$(kvx_state_file)"
check "the address of the start is refused" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "the second address is not blocked yet" connected "$(probe 203.0.113.11 80)"

echo "-- the name server now answers with the second address"
printf '%s\n' "203.0.113.11 $KVX_SITE www.$KVX_SITE" "2001:db8::10 $KVX_SITE www.$KVX_SITE" \
  >/run/kolvex-sandbox/dns-hosts
kill -HUP "$KVX_DNS_PID"
changed=$(date +%s)
check "a client asking the name server directly gets the second address" 203.0.113.11 \
  "$(eventually 5 203.0.113.11 ask "$KVX_SITE")"
check "the hosts section still answers 0.0.0.0 for the name" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"

check "the filter rejects the second address within the minute of asking again" yes \
  "$(eventually 75 yes filter_rejects 203.0.113.11)"
echo "   (after $(($(date +%s) - changed)) s)"
check "the client's connection to the second address is refused" refused "$(probe 203.0.113.11 "$KVX_OTHER_PORT")"
check "the first address stays refused" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "the stored block holds both addresses" "2001:db8::10 203.0.113.10 203.0.113.11" \
  "$(stored_addresses)"

echo "-- the service is killed and started again: recovery applies the grown list"
kvx_service_kill
nft delete table inet kolvex_pf
kvx_service_start
check "the second address is rejected again after the restart" yes \
  "$(eventually 5 yes filter_rejects 203.0.113.11)"
check "and refused" refused "$(probe 203.0.113.11 "$KVX_OTHER_PORT")"

left=$((started + block_seconds - $(date +%s)))
echo "-- waiting for the deadline (about ${left}s) and the clean-up"
check "state file removed at the deadline" absent "$(eventually $((left + 30)) absent kvx_state_file)"
check "no filter table left" absent "$(kvx_live_addresses)"
check "the second address answers again" connected "$(probe 203.0.113.11 80)"

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
