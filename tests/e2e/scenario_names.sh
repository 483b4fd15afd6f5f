# shellcheck shell=bash
# Websites blocked by the name each connection carries. During a block of KVX_SITE, as its
# owner: a subdomain on another address and the site on an address no name server gave are
# refused (HTTP, and HTTPS with the test's own certificate authority); so is the site through a
# SOCKS5 proxy and an HTTP proxy of the test's own that reach it; a neighbour that shares the
# site's addresses loads; a namespace forwarded through the sandbox's (a container's stand-in) is
# refused the site by name and by address; a server of the machine's own on port 80 never sees
# the site's name. After the deadline nothing of the filter is left and everything loads again.
# Sourced by sandbox.sh. KVX_BLOCK_SECONDS sets the block's length (60 by default).

block_seconds=${KVX_BLOCK_SECONDS:-60}
names=/run/kolvex-sandbox/names
mkdir -p "$names"
servers() { /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" "$@"; }
subdomain=api.$KVX_SITE
neighbour=neighbour.example

# The certificate authority of the test and, signed by it, one certificate for every name here.
(
  cd "$names"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kolvex names test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout ca.key -out ca.pem
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$KVX_SITE" -keyout site.key -out site.csr
  printf 'subjectAltName=DNS:%s,DNS:*.%s,DNS:%s\n' "$KVX_SITE" "$KVX_SITE" "$neighbour" >san.ext
  openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile san.ext -out site.pem
  chmod 0644 ./*
) >"$KVX_LOGS/names-certificates.log" 2>&1

# The website over TLS as well, and a proxy beside it on an address of its own.
ip -n kvx-web addr add 203.0.113.12/24 dev kvx1
ip netns exec kvx-web /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" https :: 443 \
  "$names/site.pem" "$names/site.key" /run/kolvex-sandbox/www >"$KVX_LOGS/https.log" 2>&1 &
ip netns exec kvx-web /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" proxy 203.0.113.12 1080 \
  3128 "$KVX_SITE=203.0.113.10" "$neighbour=203.0.113.10" >"$KVX_LOGS/proxy.log" 2>&1 &
# The subdomain on the website's other address, the neighbour on the site's own.
printf '%s\n' "203.0.113.11 $subdomain" "203.0.113.10 $neighbour" "2001:db8::10 $neighbour" \
  >>/run/kolvex-sandbox/dns-hosts
kill -HUP "$KVX_DNS_PID"

# A server that resets each connection once it has answered.
ip netns exec kvx-web /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" resetting :: 9090 \
  >"$KVX_LOGS/resetting.log" 2>&1 &

# A server of this machine's own on port 80, on every address.
servers hostlog :: 80 "$names/local-hosts.log" >"$KVX_LOGS/hostlog.log" 2>&1 &

# A container's stand-in: a namespace whose traffic the sandbox's namespace forwards.
ip netns add kvx-box
ip link add kvxb0 type veth peer name kvxb1 netns kvx-box
ip link set kvxb0 up
ip addr add 198.51.100.1/24 dev kvxb0
ip -n kvx-box link set lo up
ip -n kvx-box link set kvxb1 up
ip -n kvx-box addr add 198.51.100.2/24 dev kvxb1
ip -n kvx-box route add default via 198.51.100.1
ip -n kvx-web route add 198.51.100.0/24 via 203.0.113.1
sysctl -qw net.ipv4.ip_forward=1
in_box() { ip netns exec kvx-box "$@"; }

# What a GET of URL gives: the HTTP status, or how the connection ended ("reset" when the
# filter refused it: a reset, during the request, the TLS handshake or a proxy's handshake).
fetch() {  # fetch [RUNNER] -- URL [CURL ARGUMENTS...]
  local runner=()
  while [ "$1" != -- ]; do
    runner+=("$1")
    shift
  done
  shift
  local rc=0 code errors=$names/curl-errors
  code=$("${runner[@]}" curl -sS -o /dev/null -m 8 -w '%{http_code}' --cacert "$names/ca.pem" \
    "$@" 2>"$errors") || rc=$?
  { echo "curl $* -> $rc $code"; cat "$errors"; } >>"$KVX_LOGS/curl.log"
  if [ "$rc" = 0 ]; then
    echo "$code"
  elif grep -q 'reset by peer' "$errors"; then
    echo reset
  else
    case $rc in
      7) echo refused ;;
      28) echo timeout ;;
      *) echo "curl $rc" ;;
    esac
  fi
}
owner() { fetch as_owner -- "$@"; }
late_name() { as_owner /usr/bin/python3 "$KVX_E2E_DIR/lib/late_name.py" "$@"; }
# What late_name prints where fetch expects EXPECTED.
late() { if [ "$1" = 200 ]; then echo answer; else echo reset; fi; }
local_names() { sort -u "$names/local-hosts.log" 2>/dev/null | tr '\n' ' ' | sed 's/ $//'; }
queue_rules() { nft list ruleset 2>/dev/null | grep -c -e NFQUEUE -e 'queue num' || true; }

# The same for every part of the block: first all of it loads, then (during the block) the
# listed ones are refused, then (after it) all of it loads again.
site_checks() {  # site_checks PHASE EXPECTED_FOR_BLOCKED
  local phase=$1 blocked=$2
  check "$phase: the site by name on its own address" "$blocked" \
    "$(owner --resolve "$KVX_SITE:80:203.0.113.10" "http://$KVX_SITE/")"
  check "$phase: subdomain on another address over HTTP" "$blocked" "$(owner "http://$subdomain/")"
  check "$phase: subdomain on another address over HTTPS" "$blocked" \
    "$(owner "https://$subdomain/")"
  check "$phase: --resolve to an address no name server gave (HTTP)" "$blocked" \
    "$(owner --resolve "$KVX_SITE:80:203.0.113.11" "http://$KVX_SITE/")"
  check "$phase: --resolve to an address no name server gave (HTTPS)" "$blocked" \
    "$(owner --resolve "$KVX_SITE:443:203.0.113.11" "https://$KVX_SITE/")"
  check "$phase: through a SOCKS5 proxy with the proxy's names" "$blocked" \
    "$(owner --socks5-hostname 203.0.113.12:1080 "http://$KVX_SITE/")"
  check "$phase: through an HTTP proxy" "$blocked" \
    "$(owner -x http://203.0.113.12:3128 "http://$KVX_SITE/")"
  check "$phase: through an HTTP proxy's CONNECT" "$blocked" \
    "$(owner -x http://203.0.113.12:3128 "https://$KVX_SITE/")"
  check "$phase: forwarded, by name" "$blocked" \
    "$(fetch in_box -- --resolve "$KVX_SITE:80:203.0.113.10" "http://$KVX_SITE/")"
  check "$phase: forwarded, by name over HTTPS" "$blocked" \
    "$(fetch in_box -- --resolve "$KVX_SITE:443:203.0.113.10" "https://$KVX_SITE/")"
  # The name beyond the first segment: one large packet here, segment by segment forwarded.
  check "$phase: the name after 3,000 bytes of the request" "$(late "$blocked")" \
    "$(late_name 203.0.113.11 80 "$KVX_SITE" 3000)"
  check "$phase: forwarded, the name after 3,000 bytes of the request" "$(late "$blocked")" \
    "$(in_box /usr/bin/python3 "$KVX_E2E_DIR/lib/late_name.py" 203.0.113.11 80 "$KVX_SITE" 3000)"
  check "$phase: the neighbour's name after 3,000 bytes" answer \
    "$(late_name 203.0.113.10 80 "$neighbour" 3000)"
  check "$phase: forwarded, the neighbour's name after 3,000 bytes" answer \
    "$(in_box /usr/bin/python3 "$KVX_E2E_DIR/lib/late_name.py" 203.0.113.10 80 "$neighbour" 3000)"
  check "$phase: the neighbour's name after 3,000 bytes in two writes" answer \
    "$(late_name 203.0.113.10 80 "$neighbour" 3000 two)"
  check "$phase: forwarded, the neighbour's name after 3,000 bytes in two writes" answer \
    "$(in_box /usr/bin/python3 "$KVX_E2E_DIR/lib/late_name.py" 203.0.113.10 80 "$neighbour" 3000 \
      two)"
  check "$phase: the name after 3,000 bytes in two writes" "$(late "$blocked")" \
    "$(late_name 203.0.113.11 80 "$KVX_SITE" 3000 two)"
  # Those that stay reachable all along: the neighbour on the blocked site's addresses.
  check "$phase: neighbour on the site's address over HTTP" 200 "$(owner "http://$neighbour/")"
  check "$phase: neighbour on the site's address over HTTPS" 200 \
    "$(owner "https://$neighbour/")"
  check "$phase: neighbour over IPv6" 200 "$(owner -6 "http://$neighbour/")"
  check "$phase: neighbour through the SOCKS5 proxy" 200 \
    "$(owner --socks5-hostname 203.0.113.12:1080 "http://$neighbour/")"
  check "$phase: forwarded neighbour" 200 \
    "$(fetch in_box -- --resolve "$neighbour:80:203.0.113.10" "http://$neighbour/")"
  check "$phase: a server of this machine's own" 200 "$(owner http://localhost/)"
}

kvx_service_start
for _ in $(seq 50); do [ "$(kvx_resolve "$subdomain")" = 203.0.113.11 ] && break; sleep 0.1; done
site_checks before 200
check "before: the site's other port" connected "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "before: forwarded, by address" connected \
  "$(in_box /usr/bin/python3 "$KVX_E2E_DIR/lib/probe.py" 203.0.113.10 "$KVX_OTHER_PORT")"
check "before: no queue rule" 0 "$(queue_rules)"

started=$(date +%s)
kvx_start_site_block "$block_seconds"
site_checks during reset
check "during: the site by its name (hosts section)" reset "$(owner "http://$KVX_SITE/")"
check "during: the site's other port stays refused" refused \
  "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"
check "during: forwarded, by address" refused \
  "$(in_box /usr/bin/python3 "$KVX_E2E_DIR/lib/probe.py" 203.0.113.10 "$KVX_OTHER_PORT")"
check "during: the site's name mapped to this machine, over IPv6" reset \
  "$(owner -6 "http://$KVX_SITE/")"
check "during: the site's name sent to this machine's own address" reset \
  "$(owner --resolve "$KVX_SITE:80:127.0.0.1" "http://$KVX_SITE/")"
check "during: the machine's own server never saw the site's name" localhost "$(local_names)"
# The kernel keeps the tracking entry of a connection the server reset for the next one on the
# same ports: the new one must be judged on its own.
check "during: a connection on the ports of one the server reset is judged anew" "answer reset" \
  "$(/usr/bin/python3 "$KVX_E2E_DIR/lib/reopen.py" 203.0.113.11 9090 "$neighbour" "$KVX_SITE")"
# The guard puts the queue back when something takes it away.
queue_target() { nft -j list table inet kolvex_pf 2>/dev/null | grep -c -e NFQUEUE -e '"queue"'; }
nft flush chain inet kolvex_pf names
check "during: a lost name queue is put back by the guard within 3 s" 1 \
  "$(eventually 3 1 queue_target)"
check "during: and the subdomain is refused again" reset "$(owner "http://$subdomain/")"

left=$((started + block_seconds - $(date +%s)))
echo "-- waiting for the deadline (about ${left}s) and the clean-up"
kvx_check_block_removed "$left"
check "after: no queue rule anywhere" 0 "$(queue_rules)"
site_checks after 200
check "after: the site's other port" connected "$(probe 203.0.113.10 "$KVX_OTHER_PORT")"

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
