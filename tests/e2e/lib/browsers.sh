# shellcheck shell=bash
# Real browsers in the sandbox, run as the blocking user: headless Chromium kept running and
# asked through its DevTools port, headless Firefox ESR through Marionette, started for one
# look or kept open across several, and the DNS-over-HTTPS responder with its own certificate
# authority that such a Firefox resolves through. Sourced by a scenario after sandbox-lib.sh. Writes to /etc go
# through kvx_etc_write and kvx_etc_remove, which refuse any path outside the sandbox's overlay.

KVX_BROWSERS=/home/$KVX_OWNER/browsers
KVX_DOH=/run/kolvex-sandbox/doh
# On loopback of the sandbox's own network namespace, apart from the name server on 127.0.0.1.
KVX_DOH_ADDRESS=127.0.0.2
KVX_DOH_NAME=doh.kvx-sandbox.test
KVX_CHROMIUM_PID=
# The user-data-dir of the Chromium that chromium_start starts and the others ask.
KVX_CHROMIUM_PROFILE=$KVX_BROWSERS/chromium
# "hidden": chromium_start starts a Chromium that sees no managed policies.
KVX_CHROMIUM_POLICIES=

browsers_missing() {
  local missing=()
  command -v chromium >/dev/null || missing+=(chromium)
  command -v firefox-esr >/dev/null || missing+=(firefox-esr)
  command -v certutil >/dev/null || missing+=(libnss3-tools)
  command -v openssl >/dev/null || missing+=(openssl)
  echo "${missing[*]}"
}

# --- /etc of the sandbox only -------------------------------------------------------------

# Stops the scenario unless PATH is a plain name under /etc whose nearest existing directory,
# links resolved, lies on the sandbox's overlay of /etc.
kvx_etc_guard() {
  local path=$1 directory real source
  if [[ $path != /etc/* || $path == *..* || $path == *//* ]]; then
    echo "refusing to write $path: not a plain path under /etc" >&2
    exit 1
  fi
  kvx_require_sandbox_mounts
  directory=$(dirname "$path")
  while [ ! -d "$directory" ]; do directory=$(dirname "$directory"); done
  if [ -L "$path" ]; then
    echo "refusing to write $path: it is a link" >&2
    exit 1
  fi
  real=$(realpath -e "$directory")
  source=$(findmnt -n -T "$real" -o SOURCE)
  if [[ $real != /etc && $real != /etc/* ]] || [ "$source" != kvx-etc ]; then
    echo "refusing to write $path: $real is on '$source', not the sandbox's /etc" >&2
    exit 1
  fi
}

# kvx_etc_write PATH < CONTENT: the file, mode 0644, root's; checked where it landed.
kvx_etc_write() {
  local path=$1
  kvx_etc_guard "$path"
  mkdir -p "$(dirname "$path")"
  kvx_etc_guard "$path"
  install -m 0644 -o root -g root /dev/stdin "$path"
  if ! cmp -s "$path" "$KVX_SANDBOX/etc/${path#/etc/}"; then
    echo "$path did not land in the sandbox's overlay" >&2
    exit 1
  fi
}

kvx_etc_remove() {
  kvx_etc_guard "$1"
  rm -f "$1"
}

# --- the DNS-over-HTTPS responder -------------------------------------------------------

# A certificate authority of the test's own and, signed by it, the responder's certificate.
doh_certificates() {
  mkdir -p "$KVX_DOH"
  (
    cd "$KVX_DOH" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kolvex sandbox test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca.key -out ca.pem
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$KVX_DOH_NAME" -keyout server.key \
      -out server.csr
    printf 'subjectAltName=DNS:%s,IP:%s\nextendedKeyUsage=serverAuth\n' "$KVX_DOH_NAME" \
      "$KVX_DOH_ADDRESS" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem
  ) >"$KVX_LOGS/doh-certificates.log" 2>&1
}

# doh_up NAME ADDRESS...: the responder on port 443, answering NAME with the ADDRESSES.
doh_up() {
  local name=$1 address _
  shift
  doh_certificates
  : >"$KVX_DOH/table"
  for address in "$@"; do echo "$name $address" >>"$KVX_DOH/table"; done
  : >"$KVX_DOH/questions"
  /usr/bin/python3 "$KVX_E2E_DIR/lib/doh_responder.py" "$KVX_DOH_ADDRESS" 443 \
    "$KVX_DOH/server.pem" "$KVX_DOH/server.key" "$KVX_DOH/table" "$KVX_DOH/questions" \
    >>"$KVX_LOGS/doh.log" 2>&1 &
  for _ in $(seq 100); do
    [ "$(probe "$KVX_DOH_ADDRESS" 443 1)" = connected ] && return 0
    sleep 0.05
  done
  echo "the DNS-over-HTTPS responder did not come up" >&2
  return 1
}

doh_answers() {  # doh_answers NAME ADDRESS: one more name in the responder's table
  echo "$1 $2" >>"$KVX_DOH/table"
}

# How often the responder was asked for an address of NAME (A or AAAA).
doh_questions() {
  grep -c -E "^$1 (1|28)\$" "$KVX_DOH/questions" || true
}

# --- running browsers as the blocking user ------------------------------------------------

browser_user() {
  as_owner env TMPDIR="$KVX_BROWSERS/tmp" XDG_RUNTIME_DIR="$KVX_BROWSERS/run" "$@"
}
# The same in place of the calling shell, so that a background job's process ID is the
# browser's.
browser_exec() {
  exec_as_uid "$KVX_OWNER_UID" "$KVX_OWNER" env TMPDIR="$KVX_BROWSERS/tmp" \
    XDG_RUNTIME_DIR="$KVX_BROWSERS/run" "$@"
}

browsers_prepare() {
  install -d -m 0700 -o "$KVX_OWNER_UID" -g "$KVX_OWNER_UID" "$KVX_BROWSERS" \
    "$KVX_BROWSERS/tmp" "$KVX_BROWSERS/run"
}

# Starts headless Chromium with a fresh profile; it keeps running for later looks. Addresses
# load as typed, over plain HTTP, which is all the test website serves: no try of HTTPS first.
# Its secure DNS is on, strict, through the responder (doh_up first), whose authority the
# user's certificate database trusts; the responder's name must resolve through the system.
# FLAGS are added to Chromium's own (a proxy's, for one).
chromium_start() {  # chromium_start [FLAG...]
  local profile=$KVX_CHROMIUM_PROFILE nssdb=/home/$KVX_OWNER/.pki/nssdb
  local flags=(--headless --disable-gpu --no-first-run --no-default-browser-check
    --disable-background-networking --disable-component-update --disable-sync --disable-quic
    "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"
    --remote-debugging-address=127.0.0.1 --remote-debugging-port=0
    "--user-data-dir=$profile" "$@" about:blank)
  browser_user mkdir -p "$profile" "$nssdb"
  # A second Chromium shares the user's database.
  [ -e "$nssdb/cert9.db" ] || browser_user certutil -N -d "sql:$nssdb" --empty-password </dev/null
  browser_user certutil -A -d "sql:$nssdb" -n "Kolvex sandbox test CA" -t C,, \
    -i "$KVX_DOH/ca.pem" </dev/null
  printf '{"dns_over_https": {"mode": "secure", "templates": "https://%s/dns-query{?dns}"}}\n' \
    "$KVX_DOH_NAME" | as_owner tee "$profile/Local State" >/dev/null
  # Running as the test user, Chromium keeps its own sandbox.
  if [ "$KVX_CHROMIUM_POLICIES" = hidden ]; then
    (browser_exec_without_policies chromium "${flags[@]}" </dev/null >>"$KVX_LOGS/chromium.log" \
      2>&1) &
  else
    (browser_exec chromium "${flags[@]}" </dev/null >>"$KVX_LOGS/chromium.log" 2>&1) &
  fi
  KVX_CHROMIUM_PID=$!
}

# browser_exec in a mount namespace of its own where /etc/chromium is empty, as a Chromium
# that does not see the machine's managed policies (a Flatpak's) has it: what refuses a site
# there is the block's name filter alone. The empty folder is private to that namespace.
browser_exec_without_policies() {
  exec unshare -m --propagation private -- /bin/sh -c \
    'mount -t tmpfs -o mode=0755,size=1m kvx-no-policies /etc/chromium && exec "$@"' sh \
    env -i PATH=/usr/bin:/bin HOME="/home/$KVX_OWNER" USER="$KVX_OWNER" LOGNAME="$KVX_OWNER" \
    LANG=C.UTF-8 TERM=dumb TMPDIR="$KVX_BROWSERS/tmp" XDG_RUNTIME_DIR="$KVX_BROWSERS/run" \
    setpriv --reuid="$KVX_OWNER_UID" --regid="$KVX_OWNER_UID" --init-groups -- "$@"
}

# chromium_look URL TEXT [--until RESULT --within SECONDS --since EPOCH]
chromium_look() {
  /usr/bin/python3 -B "$KVX_E2E_DIR/lib/browsers.py" chromium "$KVX_CHROMIUM_PROFILE" "$@" \
    2>>"$KVX_LOGS/browsers.log"
}

# Waits until Chromium counts its start as over; prints "started", or "starting" after 30 s.
# Until then it holds back its background work, and a policy file that changes meanwhile
# is read only later: a Chromium kept loading pages from its first moments was seen to
# go on past 30 s with the old policy.
chromium_started() {
  /usr/bin/python3 -B "$KVX_E2E_DIR/lib/browsers.py" chromium-started "$KVX_CHROMIUM_PROFILE" \
    2>>"$KVX_LOGS/browsers.log"
}

chromium_stop() {
  [ -n "$KVX_CHROMIUM_PID" ] || return 0
  kill "$KVX_CHROMIUM_PID" 2>/dev/null || true
  wait "$KVX_CHROMIUM_PID" 2>/dev/null || true
  KVX_CHROMIUM_PID=
}

# A new Firefox profile of its own that resolves every name over HTTPS through the responder
# and skips the hosts file, as a user who turned on strict DNS over HTTPS has it; the
# responder's authority trusted in its certificate database. Prints its folder.
firefox_profile() {
  local profile
  profile=$(browser_user mktemp -d "$KVX_BROWSERS/firefox.XXXXXX")
  # No terminal to ask for a password on: certutil would ask again and again.
  browser_user certutil -N -d "sql:$profile" --empty-password </dev/null
  browser_user certutil -A -d "sql:$profile" -n "Kolvex sandbox test CA" -t C,, \
    -i "$KVX_DOH/ca.pem" </dev/null
  as_owner tee "$profile/user.js" >/dev/null <<PREFS
user_pref("marionette.port", 0);
user_pref("network.trr.mode", 3);
user_pref("network.trr.uri", "https://$KVX_DOH_NAME/dns-query");
user_pref("network.trr.bootstrapAddr", "$KVX_DOH_ADDRESS");
user_pref("network.trr.exclude-etc-hosts", false);
user_pref("network.trr.confirmationNS", "skip");
user_pref("network.dns.disablePrefetch", true);
user_pref("dom.security.https_first", false);
user_pref("dom.security.https_only_mode", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.page", 0);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.normandy.enabled", false);
user_pref("app.update.auto", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.update.enabled", false);
PREFS
  echo "$profile"
}

# Firefox on PROFILE in place of the calling shell, so that a background job's process ID is
# Firefox's. Remove the profile's MarionetteActivePort first, since the looks wait for it.
firefox_exec() {  # firefox_exec PROFILE
  browser_exec env MOZ_HEADLESS=1 MOZ_CRASHREPORTER_DISABLE=1 firefox-esr --headless \
    --marionette --remote-allow-system-access --no-remote --profile "$1" about:blank \
    </dev/null >>"$KVX_LOGS/firefox.log" 2>&1
}

# firefox_look PROFILE [--canary] URL TEXT [URL TEXT]...: starts Firefox on PROFILE, one
# result per address (and the canary check's), and waits for it to end. System access lets
# Marionette run the canary check of Firefox's own code.
firefox_look() {
  local profile=$1 pid _
  shift
  rm -f "$profile/MarionetteActivePort"
  (firefox_exec "$profile") &
  pid=$!
  /usr/bin/python3 -B "$KVX_E2E_DIR/lib/browsers.py" firefox "$profile" "$@" \
    2>>"$KVX_LOGS/browsers.log" || echo "failed no answer from Firefox"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# One Firefox that keeps running across looks, as a user's does: firefox_open PROFILE starts
# it, firefox_open_look asks it, firefox_close ends it.
KVX_FIREFOX_PID=
KVX_FIREFOX_PROFILE=
firefox_open() {  # firefox_open PROFILE
  KVX_FIREFOX_PROFILE=$1
  rm -f "$KVX_FIREFOX_PROFILE/MarionetteActivePort"
  (firefox_exec "$KVX_FIREFOX_PROFILE") &
  KVX_FIREFOX_PID=$!
}

# firefox_open_look URL TEXT [--until RESULT --within SECONDS --since EPOCH]: prints
# "PROCESS SECONDS RESULT" (browsers.py firefox-open), or "none 0 failed ..." when Firefox
# did not answer.
firefox_open_look() {
  /usr/bin/python3 -B "$KVX_E2E_DIR/lib/browsers.py" firefox-open "$KVX_FIREFOX_PROFILE" "$@" \
    2>>"$KVX_LOGS/browsers.log" || echo "none 0 failed no answer from Firefox"
}

firefox_close() {
  [ -n "$KVX_FIREFOX_PID" ] || return 0
  kill "$KVX_FIREFOX_PID" 2>/dev/null || true
  local _
  for _ in $(seq 100); do
    kill -0 "$KVX_FIREFOX_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$KVX_FIREFOX_PID" 2>/dev/null || true
  wait "$KVX_FIREFOX_PID" 2>/dev/null || true
  KVX_FIREFOX_PID=
}
