#!/usr/bin/env bash
# Runs the packet-filter tool for real inside private mount, network and PID namespaces and
# checks with nft what is live, and with TCP connections what gets through; and the name-cache
# flush tool, which must succeed whatever caches the machine has.
# Usage: pfctl_namespace.sh PFCTL PF_CONF DSCACHEUTIL. Exit 77 (skipped) without root.
set -euo pipefail
export LC_ALL=C
# The system tools by their usual places, whatever PATH the caller had.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "needs root for network namespaces: skipped"
    exit 77
  fi
  exec unshare --mount --net --pid --fork --mount-proc -- "$0" --inside "$@"
fi
shift
PFCTL=$1
PF_CONF=$2
DSCACHEUTIL=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/website.sh
source "$here/lib/website.sh"

# Nothing below /run of the host is seen or changed: the tool's state goes to this tmpfs.
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir /run/www
website_up /run/www /run/www.log

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# The addresses the kolvex_pf table rejects, sorted, or "absent".
live() {
  local listing
  listing=$(nft list table inet kolvex_pf 2>/dev/null) || {
    echo absent
    return
  }
  sed -n 's/.*daddr \(.*\) meta l4proto tcp reject.*/\1/p' <<<"$listing" | tr -d '{},' | tr ' ' '\n' |
    grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# How the table reaches the name filter's queue: "native", "xtables" or "none"; and the hooks
# whose chains reject the blocked addresses.
queue_form() {
  local listing
  listing=$(nft -j list table inet kolvex_pf 2>/dev/null) || listing=
  if grep -q '"queue"' <<<"$listing"; then
    echo native
  elif grep -q '"name": "NFQUEUE"' <<<"$listing"; then
    echo xtables
  else
    echo none
  fi
}
rejecting_hooks() {
  nft list table inet kolvex_pf 2>/dev/null | awk '/hook/ {hook=$4} /daddr .* reject/ {print hook}' |
    sort -u | tr '\n' ' ' | sed 's/ $//'
}

status() {  # the exit status of a command, its output dropped
  local rc=0
  "$@" >/dev/null 2>&1 || rc=$?
  echo "$rc"
}

token() {  # -E, returning the token it printed on standard error
  "$PFCTL" -E 2>&1 >/dev/null | sed -n 's/^Token : \([0-9]*\)$/\1/p'
}

anchor=com.apple/kolvex-tarnlock
blocked="2001:db8::10 203.0.113.10"  # as sort puts them
rules="block return out quick to 203.0.113.10
block return out quick to 2001:0db8::10"

check "nothing loaded: filter listing" "" "$("$PFCTL" -sr)"
check "nothing loaded: translation listing" "" "$("$PFCTL" -sn)"
check "anchor load" 0 "$(status "$PFCTL" -a "$anchor" -f - <<<"$rules")"
check "rules without a reference or main rule set are not live" absent "$(live)"
check "nothing live: nothing queued" none "$(queue_form)"
first=$(token)
check "-E prints a token" 1 "$([ -n "$first" ] && echo 1)"
check "a reference without the wildcard anchor in the main rule set" absent "$(live)"
check "main rule set load" 0 "$(status "$PFCTL" -f "$PF_CONF")"
check "filter listing shows the wildcard anchor" 'anchor "com.apple/*"' "$("$PFCTL" -sr)"
check "reference and wildcard anchor: live" "$blocked" "$(live)"
# This kernel has no native queue statement; a distribution kernel has both.
check "live: connections reach the name queue" yes \
  "$(case $(queue_form) in native | xtables) echo yes ;; *) echo no ;; esac)"
echo "   (queue reached through: $(queue_form))"
check "live: the addresses are rejected on output and forward" "forward output" "$(rejecting_hooks)"
check "blocked IPv4 address refused" refused "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "blocked IPv6 address refused" refused "$(probe 2001:db8::10 "$KVX_OTHER_PORT")"
check "other address of the same host gets through" connected "$(probe 203.0.113.11 80)"
check "anchor outside com.apple/ loads" 0 \
  "$(status "$PFCTL" -a org.example/x -f - <<<"block return out quick to 203.0.113.11")"
check "anchor outside com.apple/ is not live" "$blocked" "$(live)"

second=$(token)
check "tokens differ" 1 "$([ "$first" != "$second" ] && echo 1)"
check "-X first" 0 "$(status "$PFCTL" -X "$first")"
check "one reference still held: live" "$blocked" "$(live)"
check "-X first again fails" 1 "$(status "$PFCTL" -X "$first")"
check "-X second" 0 "$(status "$PFCTL" -X "$second")"
check "no reference: not live" absent "$(live)"
check "unblocked again" connected "$(probe 203.0.113.10 80)"

third=$(token)
check "live again with a new reference" "$blocked" "$(live)"
printf 'pass all\n' >/run/other.conf
check "main rule set without the wildcard anchor" 0 "$(status "$PFCTL" -f /run/other.conf)"
check "... takes the rules out" absent "$(live)"
"$PFCTL" -f "$PF_CONF"
check "refused rule text" 1 \
  "$(status "$PFCTL" -a "$anchor" -f - <<<"block return out quick to 203.0.113.10 } ; flush ruleset")"
check "refused arguments" 1 "$(status "$PFCTL" -a "$anchor" -F all)"
check "refusals change nothing" "$blocked" "$(live)"

# Others change the nftables rule set behind the tool's back: the anchor's listing tells what is
# really in force, and loading the anchor again makes its rules live again.
listed="block return out quick to 203.0.113.10
block return out quick to 2001:db8::10"
check "anchor listing while live" "$listed" "$("$PFCTL" -a "$anchor" -sr)"
check "references listing names the token" 1 \
  "$("$PFCTL" -s References | grep -cx "$third")"
for change in "flush ruleset" "flush table inet kolvex_pf" "delete table inet kolvex_pf" \
  "flush chain inet kolvex_pf names"; do
  nft "$change"
  check "$change: nothing listed" "" "$("$PFCTL" -a "$anchor" -sr)"
  check "$change: the reference is still held" 1 "$("$PFCTL" -s References | grep -cx "$third")"
  "$PFCTL" -a "$anchor" -f - <<<"$rules"
  check "$change: live again after a reload" "$blocked" "$(live)"
  check "$change: listed again" "$listed" "$("$PFCTL" -a "$anchor" -sr)"
  check "$change: connections reach the name queue again" yes \
    "$(case $(queue_form) in native | xtables) echo yes ;; *) echo no ;; esac)"
done

# An established connection to an address is cut by -k.
cut=$(/usr/bin/python3 - "$PFCTL" <<'PY'
import socket, subprocess, sys
connection = socket.create_connection(("203.0.113.11", 80), timeout=2)
subprocess.run([sys.argv[1], "-k", "0.0.0.0/0", "-k", "203.0.113.11"], check=True)
try:
    connection.sendall(b"GET / HTTP/1.0\r\n\r\n")
    print("open" if connection.recv(100) else "closed")
except OSError:
    print("cut")
PY
)
check "-k cuts an established connection" cut "$cut"
check "-k with ::/0 for an IPv6 address" 0 "$(status "$PFCTL" -k ::/0 -k 2001:db8::10)"

# A block whose websites resolved to no address still has its connections decided by name.
check "empty anchor load" 0 "$(status "$PFCTL" -a "$anchor" -f - </dev/null)"
check "empty anchor: no address rejected" "" "$(live)"
check "empty anchor: connections still reach the name queue" yes \
  "$(case $(queue_form) in native | xtables) echo yes ;; *) echo no ;; esac)"
check "anchor flush" 0 "$(status "$PFCTL" -a "$anchor" -F rules)"
check "nothing left to block: no table" absent "$(live)"
check "nothing left to block: no queue" none "$(queue_form)"
check "-X third" 0 "$(status "$PFCTL" -X "$third")"
check "state directory is private" 700 "$(stat -c %a /run/kolvex-pf)"
check "state file is private" 600 "$(stat -c %a /run/kolvex-pf/state.json)"
check "references all given back" "[]" \
  "$(/usr/bin/python3 -c 'import json;print(json.load(open("/run/kolvex-pf/state.json"))["references"])')"

# /run is empty here, so no cache service answers: still a success.
check "dscacheutil -flushcache" 0 "$(status "$DSCACHEUTIL" -flushcache)"
check "dscacheutil with other arguments" 1 "$(status "$DSCACHEUTIL" -cachedump)"

echo "$failures failed"
[ "$failures" = 0 ]
