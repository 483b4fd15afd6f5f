# shellcheck shell=bash
# Real browsers against websites blocked by name, run as the blocking user in the sandbox: a
# headless Chromium kept running from before the block and a headless Firefox ESR started for
# each look. Before the block both load the blocked site and a neighbour that shares its
# addresses; during a block of tarnlock both still load the neighbour and neither loads the
# site. The same through a SOCKS5 proxy with the proxy's names and through an HTTP proxy (its
# CONNECT for HTTPS), both in the website's namespace, which reaches the site: a Chromium and a
# Firefox of their own for each proxy and each phase, so that no connection to a proxy outlives
# the phase. Sourced by sandbox.sh; KVX_BLOCK_SECONDS sets the block's length (60 by default).
# Exit status 77 when a browser is not installed.

# shellcheck source=lib/browsers.sh
source "$KVX_E2E_DIR/lib/browsers.sh"
absent=$(browsers_missing)
if [ -n "$absent" ]; then
  echo "skipped: not installed: $absent (scripts/setup installs them)"
  exit 77
fi

block_seconds=${KVX_BLOCK_SECONDS:-60}
page="Hello from the test website."
neighbour=neighbour.example
site_url=http://$KVX_SITE/
neighbour_url=http://$neighbour/

printf '%s\n' "203.0.113.10 $neighbour" "$KVX_DOH_ADDRESS $KVX_DOH_NAME" \
  >>/run/kolvex-sandbox/dns-hosts
kill -HUP "$KVX_DNS_PID"
browsers_prepare
doh_up "$KVX_SITE" 203.0.113.10 2001:db8::10
doh_answers "$neighbour" 203.0.113.10
doh_answers "$KVX_DOH_NAME" "$KVX_DOH_ADDRESS"

# The website over TLS too, its certificate signed by the authority both browsers trust.
(
  cd "$KVX_DOH" || exit 1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$KVX_SITE" -keyout site.key -out site.csr
  printf 'subjectAltName=DNS:%s,DNS:%s\nextendedKeyUsage=serverAuth\n' "$KVX_SITE" "$neighbour" \
    >site.ext
  openssl x509 -req -in site.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile site.ext -out site.pem
  chmod 0644 site.pem site.key
) >>"$KVX_LOGS/doh-certificates.log" 2>&1
ip netns exec kvx-web /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" https :: 443 \
  "$KVX_DOH/site.pem" "$KVX_DOH/site.key" /run/kolvex-sandbox/www >"$KVX_LOGS/https.log" 2>&1 &
# The proxies on an address of their own, beside the website: they know both names.
proxy=203.0.113.12
ip -n kvx-web addr add "$proxy/24" dev kvx1
ip netns exec kvx-web /usr/bin/python3 "$KVX_E2E_DIR/lib/name_servers.py" proxy "$proxy" 1080 \
  3128 "$KVX_SITE=203.0.113.10" "$neighbour=203.0.113.10" >"$KVX_LOGS/proxy.log" 2>&1 &
for _ in $(seq 100); do
  [ "$(probe 203.0.113.10 443)" = connected ] && [ "$(probe "$proxy" 1080)" = connected ] &&
    [ "$(probe "$proxy" 3128)" = connected ] && break
  sleep 0.1
done

# "loaded", or "refused" for anything else the user saw (the filter's reset, a policy).
seen_as() { if [ "$1" = loaded ]; then echo loaded; else echo "refused"; fi; }
# The same where only the name filter may refuse: a policy's refusal is told apart.
filtered_as() { if [ "$1" = blocked-by-policy ]; then echo "$1"; else seen_as "$1"; fi; }

# The site, then the neighbour, in the running Chromium and in a Firefox started now.
round() {  # round PHASE SITE_EXPECTED
  local phase=$1 expected=$2 results
  check "$phase: Chromium and the site" "$expected" "$(seen_as "$(chromium_look "$site_url" "$page")")"
  check "$phase: Chromium and the neighbour on the site's address" loaded \
    "$(seen_as "$(chromium_look "$neighbour_url" "$page")")"
  mapfile -t results < <(firefox_look "$(firefox_profile)" "$site_url" "$page" "$neighbour_url" \
    "$page")
  check "$phase: Firefox and the site" "$expected" "$(seen_as "${results[0]:-}")"
  check "$phase: Firefox and the neighbour on the site's address" loaded "$(seen_as "${results[1]:-}")"
}

# Firefox's preferences for each proxy. The proxy resolves every name, so Firefox resolves none.
proxy_prefs() {  # proxy_prefs socks|http
  printf 'user_pref("%s", %s);\n' network.proxy.type 1 network.trr.mode 5
  if [ "$1" = socks ]; then
    printf 'user_pref("%s", %s);\n' network.proxy.socks "\"$proxy\"" network.proxy.socks_port 1080 \
      network.proxy.socks_version 5 network.proxy.socks_remote_dns true \
      network.proxy.socks5_remote_dns true
  else
    printf 'user_pref("%s", %s);\n' network.proxy.http "\"$proxy\"" network.proxy.http_port 3128 \
      network.proxy.ssl "\"$proxy\"" network.proxy.ssl_port 3128
  fi
}

# The site over HTTP and HTTPS, then the neighbour, through one proxy. The site comes first, so
# that no browser holds a connection to the proxy that was let through for the neighbour.
proxy_round() {  # proxy_round PHASE SITE_EXPECTED socks|http
  local phase=$1 expected=$2 kind=$3 main=$KVX_CHROMIUM_PID profile results i
  local urls=("$site_url" "https://$KVX_SITE/" "$neighbour_url" "https://$neighbour/")
  local what=("the site" "the site over HTTPS" "the neighbour" "the neighbour over HTTPS")
  local flag=--proxy-server=socks5://$proxy:1080
  [ "$kind" = http ] && flag=--proxy-server=http://$proxy:3128
  KVX_CHROMIUM_PROFILE=$KVX_BROWSERS/chromium-$kind-$phase KVX_CHROMIUM_POLICIES=hidden
  chromium_start "$flag"
  for i in 0 1 2 3; do
    check "$phase: Chromium without policies through the $kind proxy and ${what[i]}" \
      "$([ "$i" -lt 2 ] && echo "$expected" || echo loaded)" \
      "$(filtered_as "$(chromium_look "${urls[i]}" "$page")")"
  done
  chromium_stop
  KVX_CHROMIUM_PROFILE=$KVX_BROWSERS/chromium KVX_CHROMIUM_POLICIES=
  KVX_CHROMIUM_PID=$main
  profile=$(firefox_profile)
  proxy_prefs "$kind" | as_owner tee -a "$profile/user.js" >/dev/null
  mapfile -t results < <(firefox_look "$profile" "${urls[0]}" "$page" "${urls[1]}" "$page" \
    "${urls[2]}" "$page" "${urls[3]}" "$page")
  for i in 0 1 2 3; do
    check "$phase: Firefox through the $kind proxy and ${what[i]}" \
      "$([ "$i" -lt 2 ] && echo "$expected" || echo loaded)" "$(filtered_as "${results[i]:-}")"
  done
}

chromium_start
round before loaded
proxy_round before loaded socks
proxy_round before loaded http
kvx_service_start
started=$(date +%s)
kvx_start_site_block "$block_seconds"
round during refused
proxy_round during refused socks
proxy_round during refused http
chromium_stop
check "the block still ran during all of this" present "$(kvx_state_file)"
left=$((started + block_seconds - $(date +%s)))
echo "-- waiting for the deadline (about ${left}s) and the clean-up"
kvx_check_block_removed "$left"

[ "$KVX_FAILURES" = 0 ] || tail -n 30 "$KVX_LOGS/browsers.log"
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
