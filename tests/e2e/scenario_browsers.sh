# shellcheck shell=bash
# Real browsers against a block's browser policies, run as the blocking user in the sandbox:
# a headless Chromium that keeps running from before the block, and a headless Firefox ESR
# started during the block; both resolve over HTTPS through a responder of the test's own
# (Firefox so that it skips the hosts file too). Sourced by sandbox.sh.
#
# First both browsers load the website, which shows that the harness sees success. Then a
# block whose policy files the test writes by hand into the sandbox's /etc: the running
# Chromium refuses the site live and stops resolving over HTTPS, and a Firefox started then
# refuses it and does not resolve over HTTPS. Then the same through a real block of tarnlock, whose service writes the files:
# Chromium refuses within 10 s of the start, a Firefox started then fails to connect to the site
# (the name filter and the hosts section refuse it; Firefox gets no website filter of the
# service's, which would outlive the block), and after the deadline nothing
# is left in /etc and the administrator's policies.json is back byte for byte. A Firefox started
# in that block's first seconds stays open: it fails to connect to the site during the block,
# and after the deadline the same process loads it on a reload, with no table or queue rule of
# the filter left in the sandbox's ruleset. In both blocks
# the canary name that turns off Firefox's default DNS over HTTPS resolves to nothing usable,
# by the system's resolver and by Firefox's own check of it.
#
# KVX_BROWSER_POLICIES chooses who writes the files of the second block: "service" (the check
# fails when the service writes none), "test" (that block is left out), or "auto" (default):
# the service's block runs when the service's executable knows Chromium's DnsOverHttpsMode
# policy, and is skipped with a message while it does not. KVX_BLOCK_SECONDS sets that block's
# length (25 by default). Exit status 77 when a browser is not installed.

# shellcheck source=lib/browsers.sh
source "$KVX_E2E_DIR/lib/browsers.sh"
absent=$(browsers_missing)
if [ -n "$absent" ]; then
  echo "skipped: not installed: $absent (scripts/setup installs them)"
  exit 77
fi

block_seconds=${KVX_BLOCK_SECONDS:-25}
page="Hello from the test website."
site_url=http://$KVX_SITE/
# A name that only the DNS-over-HTTPS responder knows, at the website's second address:
# a browser that loads it resolved over HTTPS.
doh_only=doh-only.kvx-sandbox.test
doh_only_url=http://$doh_only/
unresolved="failed net::ERR_NAME_NOT_RESOLVED"
canary=use-application-dns.net
chromium_policy_dir=/etc/chromium/policies/managed
chromium_policy=$chromium_policy_dir/kvx-test-block.json
firefox_policies=/etc/firefox/policies/policies.json
firefox_esr_preferences=/etc/firefox-esr/kolvex-tarnlock.js
admin_policies=/run/kolvex-sandbox/admin-policies.json
# The administrator's own policy, which must survive every block.
admin_key=DisableTelemetry

scenario_began=$SECONDS
say() { printf '\n== [+%ss] %s\n' "$((SECONDS - scenario_began))" "$*"; }
now() { date +%s.%N; }
# Of "RESULT SECONDS" as chromium_look --until prints it.
seconds_of() { echo "${1##* }"; }
result_of() { echo "${1% *}"; }

# The addresses NAME resolves to that a program could connect to: not 0.0.0.0, ::, loopback.
usable_addresses() {
  getent ahosts "$1" | awk '{print $1}' | sort -u |
    grep -v -x -E '0\.0\.0\.0|::|::1|127\.[0-9.]+' | tr '\n' ' ' | sed 's/ $//'
}

# Every file the sandbox's /etc holds of its own (the overlay's upper layer), with mode, owner
# and content digest; the hosts file is left out, whose section other scenarios follow.
etc_files() {
  local file
  (cd "$KVX_SANDBOX/etc" && find . ! -type d ! -path ./hosts | sort | while read -r file; do
    printf '%s %s %s\n' "$file" "$(stat -c '%f %u:%g' "$file")" \
      "$([ -f "$file" ] && sha256sum <"$file" | cut -c1-16)"
  done)
}

# A new Firefox profile for each start, so that nothing comes from its cache. Its results go
# into the array seen, one a line.
firefox_fresh() {
  mapfile -t seen < <(firefox_look "$(firefox_profile)" "$@")
}

# --- who writes the block's browser policies ----------------------------------------------

# policies_begin WHO / policies_end WHO: "test" writes the files by hand into the sandbox's
# /etc and removes them again; "service" starts a real block with tarnlock and waits for its
# deadline, and the service writes and removes them.
policies_begin() {
  case $1 in
    test)
      # Firefox asks for the canary by its fully qualified name, which the hosts file
      # matches only when it is written so.
      printf '%s\n0.0.0.0 %s %s.\n' "$hosts" "$canary" "$canary" | kvx_etc_write /etc/hosts
      /usr/bin/python3 "$KVX_E2E_DIR/lib/browser_policies.py" chromium "$KVX_SITE" |
        kvx_etc_write "$chromium_policy"
      /usr/bin/python3 "$KVX_E2E_DIR/lib/browser_policies.py" firefox "$firefox_policies" \
        "$KVX_SITE" | kvx_etc_write "$firefox_policies"
      ;;
    service)
      local status=0
      service_started=$(date +%s)
      tarnlock_owner start --for "${block_seconds}s" --site "$KVX_SITE" \
        >"$KVX_LOGS/start.log" 2>&1 || status=$?
      check "tarnlock started the block" 0 "$status"
      ;;
  esac
}
policies_end() {
  case $1 in
    test)
      kvx_etc_remove "$chromium_policy"
      kvx_etc_write "$firefox_policies" <"$admin_policies"
      printf '%s\n' "$hosts" | kvx_etc_write /etc/hosts
      ;;
    service)
      local left=$((service_started + block_seconds - $(date +%s)))
      check "the block ended at its deadline" absent \
        "$(eventually $((left + 30)) absent kvx_state_file)"
      ;;
  esac
}

# One block: the running Chromium refuses the site live, a Firefox started now refuses it and
# does not resolve over HTTPS, the canary name resolves to nothing usable, for Firefox's own
# check too; afterwards Chromium loads the site again and /etc is as before.
block_with_browsers() {
  local who=$1 before began chromium_result seen
  before=$(etc_files)
  began=$(now)
  policies_begin "$who"
  [ "$who" = service ] && kept_firefox_open
  chromium_result=$(chromium_look "$site_url" "$page" --until blocked-by-policy --within 10 \
    --since "$began")
  check "the running Chromium refuses the site within 10 s" blocked-by-policy \
    "$(result_of "$chromium_result")"
  if [ "$(result_of "$chromium_result")" = blocked-by-policy ]; then
    echo "   measured: Chromium refused the site $(seconds_of "$chromium_result") s after the start"
  fi
  chromium_result=$(chromium_look "$doh_only_url" "$page" --until "$unresolved" --within 15 \
    --since "$began")
  check "... and stops resolving over HTTPS" "$unresolved" "$(result_of "$chromium_result")"
  if [ "$(result_of "$chromium_result")" = "$unresolved" ]; then
    echo "   measured: Chromium's DNS over HTTPS off $(seconds_of "$chromium_result") s after the start"
  fi
  firefox_fresh --canary "$site_url" "$page" "$doh_only_url" "$page"
  if [ "$who" = service ]; then
    check "a Firefox started now fails to connect to the site, no policy page" \
      "failed connectionFailure" "${seen[0]:-}"
  else
    check "a Firefox started now refuses the site by the test's policy" blocked-by-policy \
      "${seen[0]:-}"
  fi
  check "... and resolves nothing over HTTPS" "failed dnsNotFound" "${seen[1]:-}"
  check "the canary name resolves to nothing usable" "" "$(usable_addresses "$canary")"
  check "... nor by its fully qualified name, as Firefox asks" "" \
    "$(usable_addresses "$canary.")"
  check "... and Firefox's own check of it turns its DNS over HTTPS off" disable_doh \
    "${seen[2]:-}"
  [ "$who" = service ] && kept_firefox_during && during_service_block
  policies_end "$who"
  [ "$who" = service ] && kept_firefox_after
  check "the running Chromium loads the site again" loaded \
    "$(result_of "$(chromium_look "$site_url" "$page" --until loaded --within 5)")"
  check "... and resolves over HTTPS again" loaded \
    "$(result_of "$(chromium_look "$doh_only_url" "$page" --until loaded --within 5)")"
  check "/etc holds what it held before the block" "$before" "$(etc_files)"
  [ "$who" = service ] && check "Firefox ESR's preference file is gone" absent \
    "$([ -e "$firefox_esr_preferences" ] && echo present || echo absent)"
  check "the canary name resolves again" 203.0.113.12 "$(usable_addresses "$canary")"
}

# What only the service's block shows: the files it wrote.
during_service_block() {
  check "a Chromium policy of the service refuses the site" yes \
    "$(/usr/bin/python3 "$KVX_E2E_DIR/lib/browser_policies.py" chromium-blocks \
      "$chromium_policy_dir" "$KVX_SITE")"
  check "Firefox's policies turn DNS over HTTPS and ECH off and keep the administrator's" yes \
    "$(/usr/bin/python3 "$KVX_E2E_DIR/lib/browser_policies.py" firefox-off \
      "$firefox_policies" "$admin_key")"
  check "Firefox ESR's preference file locks its GREASE ECH off" yes \
    "$(/usr/bin/python3 "$KVX_E2E_DIR/lib/browser_policies.py" esr-grease-off \
      "$firefox_esr_preferences")"
  check "the block still ran during all of this" present "$(kvx_state_file)"
}

# --- a Firefox that stays open across the service's deadline ------------------------------

# Started once the service has written Firefox's policies, in the block's first seconds, so
# that it reads them; it is looked at before the deadline and again after it.
kept_firefox_open() {
  check "the service has written Firefox's policies" written \
    "$(eventually 5 written firefox_policies_written)"
  local profile
  profile=$(firefox_profile)
  # Firefox keeps a resolved address for 60 s by default, so after the end it would go on
  # connecting to the hosts section's 0.0.0.0 for up to a minute (seen: 42 s), which is no
  # part of the filter: a short cache keeps the wait for the site short and about the filter.
  printf '%s\n' 'user_pref("network.dnsCacheExpiration", 1);' \
    'user_pref("network.dnsCacheExpirationGracePeriod", 0);' |
    as_owner tee -a "$profile/user.js" >/dev/null
  firefox_open "$profile"
}

firefox_policies_written() {
  if cmp -s "$firefox_policies" "$admin_policies"; then echo unwritten; else echo written; fi
}

kept_firefox_during() {
  local process seconds result
  read -r process seconds result <<<"$(firefox_open_look "$site_url" "$page")"
  check "a Firefox kept open from the block's start fails to connect to the site" \
    "failed connectionFailure" "$result"
  kept_firefox_process=$process
  echo "   measured: looked $((service_started + block_seconds - $(date +%s))) s before the deadline"
  check "... and it is the Firefox that was started then" "$KVX_FIREFOX_PID" "$process"
  # So that the same look after the end can show them gone.
  check "the filter's table and its queue rule are there during the block" \
    "tables 1, queue rules 1" "$(filter_rules)"
}

# After the deadline the same Firefox process loads the site, within BOUND seconds of the
# state file's going, reloading as a user would; no rule or table of the filter is left.
kept_firefox_after() {
  local bound=20 ended process seconds result
  ended=$(now)
  read -r process seconds result <<<"$(firefox_open_look "$site_url" "$page" --until loaded \
    --within "$bound" --since "$ended")"
  check "after the deadline the Firefox kept open loads the site within $bound s" loaded \
    "$result"
  [ "$result" = loaded ] && echo "   measured: it loaded the site $seconds s after the end"
  check "... without a restart: the same Firefox process" "$kept_firefox_process" "$process"
  check "... which still runs" yes "$(kill -0 "$KVX_FIREFOX_PID" 2>/dev/null && echo yes)"
  firefox_close
  check "nothing of the filter is left: no table of the service's, no queue rule" \
    "tables 0, queue rules 0" "$(filter_rules)"
}

# The service's tables in the sandbox's whole ruleset, and the rules in it that send packets
# to a queue. The JSON listing, since the plain one may not print the xtables queue target.
filter_rules() {
  local listing
  listing=$(nft -j list ruleset 2>&1) || listing="unlisted: $listing"
  printf 'tables %s, queue rules %s\n' \
    "$(grep -o '"table": {"family": "[a-z0-9]*", "name": "kolvex[^"]*"' <<<"$listing" | wc -l)" \
    "$(grep -o -e NFQUEUE -e '"queue": {' <<<"$listing" | wc -l)"
}

# --- before any block ---------------------------------------------------------------------

say "The DNS-over-HTTPS responder answers; the blocking user's Chromium runs"
browsers_prepare
doh_up "$KVX_SITE" 203.0.113.10 2001:db8::10
doh_answers "$doh_only" 203.0.113.11
doh_answers "$KVX_DOH_NAME" "$KVX_DOH_ADDRESS"
# The canary as a name server outside answers it, the names Firefox's check of it needs to
# resolve first, and the responder's name for Chromium to reach it by; the sandbox's name
# server knows only its own names.
printf '%s\n' "203.0.113.12 $canary" "203.0.113.13 firefox.com" "203.0.113.13 mozilla.org" \
  "$KVX_DOH_ADDRESS $KVX_DOH_NAME" >>/run/kolvex-sandbox/dns-hosts
for job in $(jobs -p); do
  if [ "$(cat "/proc/$job/comm" 2>/dev/null)" = dnsmasq ]; then kill -HUP "$job"; fi
done
printf '{\n    "policies": {\n        "%s": true\n    }\n}' "$admin_key" >"$admin_policies"
kvx_etc_write "$firefox_policies" <"$admin_policies"

chromium_start
check "Chromium loads the site" loaded "$(chromium_look "$site_url" "$page")"
check "... and a name that only its DNS-over-HTTPS resolver knows" loaded \
  "$(chromium_look "$doh_only_url" "$page")"
hosts=$(cat /etc/hosts)
printf '%s\n0.0.0.0 %s\n' "$hosts" "$KVX_SITE" | kvx_etc_write /etc/hosts
firefox_fresh --canary "$site_url" "$page" "$doh_only_url" "$page"
check "a Firefox that resolves over HTTPS loads the site past the hosts file" loaded \
  "${seen[0]:-}"
check "... and a name that only its resolver knows" loaded "${seen[1]:-}"
canary_verdict=${seen[2]:-}
check "... having asked the responder for it" yes \
  "$([ "$(doh_questions "$KVX_SITE")" -gt 0 ] && echo yes)"
printf '%s\n' "$hosts" | kvx_etc_write /etc/hosts
check "the canary name resolves before a block" 203.0.113.12 "$(usable_addresses "$canary")"
check "... and Firefox's check of it leaves its DNS over HTTPS on" enable_doh "$canary_verdict"

# A user's browser has been running for a while when a block starts; this one has just
# started, and reads changed policies only once its start is over.
check "Chromium's start is over" started "$(chromium_started)"

say "A block whose policy files the test writes into the sandbox's /etc"
block_with_browsers test

say "A block of tarnlock, whose service writes the policy files"
case ${KVX_BROWSER_POLICIES:-auto} in
  service) service_block=yes ;;
  test) service_block=no ;;
  *) grep -q -a DnsOverHttpsMode "$KVX_LIBEXEC/KolvexBlocker" && service_block=yes ||
    service_block=no ;;
esac
if [ "$service_block" = yes ]; then
  kvx_service_start
  block_with_browsers service
else
  echo "SKIP the service does not write browser policies yet (no DnsOverHttpsMode in" \
    "KolvexBlocker); KVX_BROWSER_POLICIES=service runs this part regardless"
fi

chromium_stop
firefox_close
[ "$KVX_FAILURES" = 0 ] || tail -n 20 "$KVX_LOGS/browsers.log"
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
