# shellcheck shell=bash
# Real browsers against websites blocked by name, run as the blocking user in the sandbox: a
# headless Chromium kept running from before the block and a headless Firefox ESR started for
# each look. Before the block both load the blocked site and a neighbour that shares its
# addresses; during a block of tarnlock both still load the neighbour and neither loads the
# site. Sourced by sandbox.sh; KVX_BLOCK_SECONDS sets the block's length (60 by default). Exit
# status 77 when a browser is not installed.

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

# "loaded", or "refused" for anything else the user saw (the filter's reset, a policy).
seen_as() { if [ "$1" = loaded ]; then echo loaded; else echo "refused"; fi; }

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

chromium_start
round before loaded
kvx_service_start
started=$(date +%s)
kvx_start_site_block "$block_seconds"
round during refused
chromium_stop
check "the block still ran during all of this" present "$(kvx_state_file)"
left=$((started + block_seconds - $(date +%s)))
echo "-- waiting for the deadline (about ${left}s) and the clean-up"
kvx_check_block_removed "$left"

[ "$KVX_FAILURES" = 0 ] || tail -n 30 "$KVX_LOGS/browsers.log"
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
