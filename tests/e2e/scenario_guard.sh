# shellcheck shell=bash
# A block's website half kept in place while others change it: a hosts file written anew
# without the section, one edited in place, and a firewall reload whose configuration begins
# with "flush ruleset" (as Debian's /etc/nftables.conf does) are undone within 3 seconds;
# after the deadline nothing is put back and everything is gone. Sourced by sandbox.sh.

block_seconds=${KVX_BLOCK_SECONDS:-20}
blocked="2001:db8::10 203.0.113.10"

kvx_service_start
started=$(date +%s)
kvx_start_site_block "$block_seconds"
check "blocked by name" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"
check "blocked by address" "$blocked" "$(kvx_live_addresses)"
# The guard takes up the block at its first tick.
sleep 1.5
# Seconds since the point in time $changed, for the log: how long a repair took.
changed=0
took() { echo "     (put back after $((($(date +%s%N) - changed) / 1000000)) ms)"; }

# A hosts-file manager writes a new file and renames it over the old one.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >/etc/.hosts.manager
changed=$(date +%s%N)
mv /etc/.hosts.manager /etc/hosts
check "rewrite without the section: put back within 3 s" "0.0.0.0 ::" \
  "$(eventually 3 "0.0.0.0 ::" kvx_resolve "$KVX_SITE")"
took
check "the manager's own lines kept" 1 "$(grep -c '^::1	localhost$' /etc/hosts)"

# An editor writes into the same file: the section's lines changed, the inode kept. A second
# apart from the last repair, since a kind is put back at most once a second.
sleep 1
inode=$(stat -c %i /etc/hosts)
edited=$(sed 's/^0\.0\.0\.0 /203.0.113.10 /; s/^:: /2001:db8::10 /' /etc/hosts)
changed=$(date +%s%N)
exec 7>/etc/hosts
written=$(stat -L -c %i /proc/$$/fd/7)
printf '%s\n' "$edited" >&7
exec 7>&-
check "edit in place: put back within 3 s" "0.0.0.0 ::" \
  "$(eventually 3 "0.0.0.0 ::" kvx_resolve "$KVX_SITE")"
took
check "the edit was made in place" "$inode" "$written"
check "one section, no more" 1 "$(grep -c '^# BEGIN KOLVEX TARNLOCK$' /etc/hosts)"

# The firewall service reloads a configuration of its own that starts by flushing everything.
cat >/run/kolvex-sandbox/nftables.conf <<'NFT'
flush ruleset
table inet filter {
  chain input { type filter hook input priority filter; }
  chain forward { type filter hook forward priority filter; }
  chain output { type filter hook output priority filter; }
}
NFT
changed=$(date +%s%N)
nft -f /run/kolvex-sandbox/nftables.conf
check "flush ruleset: the rules live again within 3 s" "$blocked" \
  "$(eventually 3 "$blocked" kvx_live_addresses)"
took
check "the site unreachable by address again" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "the reload's own table kept" 0 "$(nft list table inet filter >/dev/null 2>&1; echo $?)"
check "the same enable reference still held, and only it" 1 "$(kvx_pf_state references)"
check "still blocked by name" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"

left=$((started + block_seconds - $(date +%s)))
kvx_check_block_removed "$left"
# Nothing is put back once the block has ended.
printf '127.0.0.1\tlocalhost\n' >/etc/hosts
sleep 2
check "after the deadline the hosts file stays as written" absent "$(kvx_hosts_section)"
check "and no rules come back" absent "$(kvx_live_addresses)"
check "the website answers again by name" 200 "$(kvx_http "http://$KVX_SITE/")"
check "... and by address" connected "$(probe 203.0.113.10 80)"

[ "$KVX_FAILURES" = 0 ] || {
  echo "service log:"
  cat "$KVX_LOGS/service.log"
}
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
