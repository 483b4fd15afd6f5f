# shellcheck shell=bash
# Helpers of the end-to-end sandbox (sourced by sandbox.sh inside the namespaces, then by the
# scenario). Everything here acts on the sandbox only: its mounts hide the host's files.

KVX_LIBEXEC=/usr/libexec/kolvex
KVX_SOCKET=/run/com.orvane.kolvexapp.blocker
KVX_STATE=/var/lib/KolvexTarnlock/state.json
KVX_PF_STATE=/run/kolvex-pf/state.json
KVX_SITE=focus-test.example
# The website under an international name, as a user types it; name servers know it only in
# its ASCII form, and the sandbox's gives it the website's addresses.
KVX_IDN_SITE=bücher.example
KVX_IDN_ASCII=xn--bcher-kva.example
KVX_OWNER=kvxowner
KVX_OWNER_UID=4711
KVX_OTHER=kvxother
KVX_OTHER_UID=4712
KVX_APP="/home/$KVX_OWNER/Applications/Focus Test.app"
KVX_APP_ID=com.example.focustest
KVX_LOGS=$KVX_SANDBOX/logs
KVX_SERVICE_PID=

# An overlay of DIRECTORY whose changes (and the files put there first) stay in the sandbox.
kvx_overlay() {
  local directory=$1 name=$2
  mkdir -p "$KVX_SANDBOX/$name" "$KVX_SANDBOX/work/$name"
  mount -t overlay "kvx-$name" \
    -o "lowerdir=$directory,upperdir=$KVX_SANDBOX/$name,workdir=$KVX_SANDBOX/work/$name" "$directory"
}

kvx_sandbox_mounts() {
  mount --make-rprivate /
  mkdir -p "$KVX_LOGS" "$KVX_SANDBOX/etc" "$KVX_SANDBOX/run" "$KVX_SANDBOX/home"
  # The sandbox's own name service files: localhost only in hosts, the website through DNS.
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$KVX_SANDBOX/etc/hosts"
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:2\n' >"$KVX_SANDBOX/etc/resolv.conf"
  install -m 0644 "$KVX_SOURCE_DIR/tools/pfctl/pf.conf" "$KVX_SANDBOX/etc/pf.conf"
  kvx_overlay /etc etc
  kvx_overlay /var/lib var-lib
  kvx_overlay /usr/libexec libexec
  mount --bind "$KVX_SANDBOX/run" /run
  mount --bind "$KVX_SANDBOX/home" /home
  # libfaketime keeps a file per process here: the sandbox's own, not the machine's.
  mount -t tmpfs -o mode=1777 kvx-shm /dev/shm
  kvx_require_sandbox_mounts
  mkdir -p /run/kolvex-sandbox
}

# Nothing below writes to /etc, /var/lib, /usr/libexec, /run or /home unless each of them is
# this sandbox's mount.
kvx_require_sandbox_mounts() {
  local mount directory expected source
  for mount in "/etc kvx-etc" "/var/lib kvx-var-lib" "/usr/libexec kvx-libexec" \
    "/run [$KVX_SANDBOX/run]" "/home [$KVX_SANDBOX/home]"; do
    directory=${mount%% *}
    expected=${mount#* }
    # The last line is the mount on top, the one that paths reach.
    source=$(findmnt -n --mountpoint "$directory" -o SOURCE | tail -n 1)
    if [[ $source != *"$expected" ]]; then
      echo "$directory is not the sandbox's own mount ($source): stopping" >&2
      exit 1
    fi
  done
}

# Copies of the built executables, root-owned in root-owned directories, as an installation
# puts them: the client's path passes the service's check of its peer.
kvx_sandbox_install() {
  local file
  install -d -m 0755 -o root -g root "$KVX_LIBEXEC"
  for file in src/service/KolvexBlocker tools/tarnlock/tarnlock tools/pfctl/pfctl \
    tools/dscacheutil/dscacheutil; do
    install -m 0755 -o root -g root "$KVX_BUILD/$file" "$KVX_LIBEXEC/"
  done
}

# Two ordinary users who exist only in the sandbox, and the owner's test application.
kvx_sandbox_users() {
  echo "$KVX_OWNER:x:$KVX_OWNER_UID:$KVX_OWNER_UID:Focus owner:/home/$KVX_OWNER:/bin/sh" >>/etc/passwd
  echo "$KVX_OTHER:x:$KVX_OTHER_UID:$KVX_OTHER_UID:Other user:/home/$KVX_OTHER:/bin/sh" >>/etc/passwd
  echo "$KVX_OWNER:x:$KVX_OWNER_UID:" >>/etc/group
  echo "$KVX_OTHER:x:$KVX_OTHER_UID:" >>/etc/group
  install -d -m 0755 -o "$KVX_OWNER_UID" -g "$KVX_OWNER_UID" "/home/$KVX_OWNER"
  install -d -m 0755 -o "$KVX_OTHER_UID" -g "$KVX_OTHER_UID" "/home/$KVX_OTHER"
  # The application: an Info.plist and a copy of sleep as its executable.
  local contents="$KVX_APP/Contents"
  mkdir -p "$contents/MacOS"
  cat >"$contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>$KVX_APP_ID</string>
  <key>CFBundleName</key><string>Focus Test</string>
  <key>CFBundleExecutable</key><string>FocusTest</string>
</dict>
</plist>
PLIST
  cp /usr/bin/sleep "$contents/MacOS/FocusTest"
  chown -R "$KVX_OWNER_UID:$KVX_OWNER_UID" "/home/$KVX_OWNER/Applications"
}

# Loopback, the website's namespace and a DNS server on 127.0.0.1 that names the website, so
# that the hosts file holds only what the service writes.
kvx_sandbox_network() {
  mkdir -p /run/kolvex-sandbox/www
  echo "Hello from the test website." >/run/kolvex-sandbox/www/index.html
  website_up /run/kolvex-sandbox/www "$KVX_LOGS/website.log" "${KVX_SANDBOX_WEB:-1}"
  printf '%s\n' "203.0.113.10 $KVX_SITE www.$KVX_SITE" "2001:db8::10 $KVX_SITE www.$KVX_SITE" \
    "203.0.113.10 $KVX_IDN_ASCII" "2001:db8::10 $KVX_IDN_ASCII" >/run/kolvex-sandbox/dns-hosts
  dnsmasq --conf-file=/dev/null --no-hosts --no-resolv --keep-in-foreground --user=root \
    --listen-address=127.0.0.1 --bind-interfaces \
    --addn-hosts=/run/kolvex-sandbox/dns-hosts --log-facility="$KVX_LOGS/dnsmasq.log" &
  # A scenario that changes the name server's answers sends it SIGHUP to read them again.
  KVX_DNS_PID=$!
  local _
  for _ in $(seq 100); do
    getent ahostsv4 "$KVX_SITE" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the sandbox's DNS server did not answer" >&2
  return 1
}

# --- the service -------------------------------------------------------------------------

# Starts the service as root, as its socket units would, and waits until it answers. The
# connector socket of lib/connector.py is handed in as activation does, with the handle on the
# PID namespace its reports name processes in; KVX_EXEC_EVENTS=0 leaves both out, and the
# service then has the scan alone. With KVX_CONFINED=1 it runs confined as its unit file says
# (lib/unit-launcher.sh, which keeps the process ID); /run is then read-only for it, so the
# client socket is bound here and handed in as the client socket unit does.
#
# The service never gets CAP_SYS_ADMIN here, so it cannot gate execs: a mark on a file system
# reaches every mount of it, the host's included, and the sandbox shares the host's disks.
# The gate is tested in a tmpfs of a test's own (tests/integration/FanotifyExecGateTest.cpp).
# KVX_SERVICE_WRAPPER, an array, goes between the launcher and the service (a tracer that keeps
# the service's process ID, as "strace -D" does).
# libfaketime works only as the first of the preloaded libraries, and AddressSanitizer's runtime
# refuses to start unless it comes first: a scenario that moves the service's clock runs in the
# builds without it, and is skipped (77) in the sanitizer build.
kvx_require_preloadable_service() {
  if ldd "$KVX_LIBEXEC/KolvexBlocker" 2>/dev/null | grep -q 'libasan'; then
    echo "the service is built with AddressSanitizer, which libfaketime cannot run beside: skipped"
    exit 77
  fi
}

KVX_SERVICE_WRAPPER=()
kvx_service_start() {
  local activation=() launcher=(setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin --)
  local tries=600
  [ "${KVX_EXEC_EVENTS:-1}" = 0 ] || activation+=(--connector)
  if [ "${KVX_CONFINED:-0}" != 0 ]; then
    activation+=(--client "$KVX_SOCKET")
    launcher=(env KVX_HARNESS_WRITABLE="-$KVX_CRASH" KVX_HARNESS_DROP=CAP_SYS_ADMIN
      "$KVX_E2E_DIR/lib/unit-launcher.sh" "$KVX_SOURCE_DIR/packaging/kolvex-blocker.service")
    # Its many mounts take seconds on a slow virtual machine.
    tries=1800
  fi
  "$KVX_E2E_DIR/lib/activate.py" "${activation[@]}" -- "${launcher[@]}" \
    "${KVX_SERVICE_WRAPPER[@]}" "$KVX_LIBEXEC/KolvexBlocker" >>"$KVX_LOGS/service.log" 2>&1 &
  KVX_SERVICE_PID=$!
  local _
  for _ in $(seq "$tries"); do
    [ -S "$KVX_SOCKET" ] && as_owner "$KVX_LIBEXEC/tarnlock" version >/dev/null 2>&1 && return 0
    kill -0 "$KVX_SERVICE_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the service did not start; its log:" >&2
  cat "$KVX_LOGS/service.log" >&2
  return 1
}

kvx_service_kill() {
  kill -KILL "$KVX_SERVICE_PID"
  wait "$KVX_SERVICE_PID" 2>/dev/null || true
  KVX_SERVICE_PID=
}

# --- users -------------------------------------------------------------------------------

as_uid() {
  local uid=$1 name=$2
  shift 2
  env -i PATH=/usr/libexec/kolvex:/usr/bin:/bin HOME="/home/$name" USER="$name" LOGNAME="$name" LANG=C.UTF-8 \
    TERM=dumb setpriv --reuid="$uid" --regid="$uid" --init-groups -- "$@"
}
# The user's environment and identity, then COMMAND in place of the calling shell.
exec_as_uid() {
  local uid=$1 name=$2
  shift 2
  exec env -i PATH=/usr/libexec/kolvex:/usr/bin:/bin HOME="/home/$name" USER="$name" LOGNAME="$name" \
    LANG=C.UTF-8 TERM=dumb setpriv --reuid="$uid" --regid="$uid" --init-groups -- "$@"
}
as_owner() { as_uid "$KVX_OWNER_UID" "$KVX_OWNER" "$@"; }
as_other() { as_uid "$KVX_OTHER_UID" "$KVX_OTHER" "$@"; }
tarnlock_owner() { as_owner "$KVX_LIBEXEC/tarnlock" "$@"; }
tarnlock_other() { as_other "$KVX_LIBEXEC/tarnlock" "$@"; }

# Starts the test application as its owner; prints its process ID.
kvx_app_start() {
  (exec_as_uid "$KVX_OWNER_UID" "$KVX_OWNER" "$KVX_APP/Contents/MacOS/FocusTest" 600 \
    </dev/null >/dev/null 2>&1) &
  local pid=$! _
  # Running once its executable is the application's (setpriv execs it).
  for _ in $(seq 40); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$KVX_APP/Contents/MacOS/FocusTest" ] && break
    sleep 0.025
  done
  echo "$pid"
}

# Whether process PID is gone (or a zombie) within SECONDS.
kvx_gone_within() {
  local pid=$1 seconds=$2 _
  for _ in $(seq $((seconds * 20))); do
    [ -e "/proc/$pid/exe" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] ||
      return 0
    sleep 0.05
  done
  return 1
}

# --- what the machine shows -------------------------------------------------------------

# The addresses the sandbox's name service gives for NAME, sorted, on one line.
kvx_resolve() {
  getent ahosts "$1" | awk '{print $1}' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# The HTTP status of a GET of URL, 000 when no connection was made.
kvx_http() {
  curl -s -o /dev/null -m 5 -w '%{http_code}' "$1" || true
}

# The addresses the packet filter rejects, sorted, or "absent" when it has no table.
kvx_live_addresses() {
  local listing
  listing=$(nft list table inet kolvex_pf 2>/dev/null) || {
    echo absent
    return
  }
  sed -n 's/.*daddr \(.*\) meta l4proto tcp reject.*/\1/p' <<<"$listing" | tr -d '{},' |
    tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# A member of the packet-filter tool's state, as JSON: references or the service's anchor.
kvx_pf_state() {
  /usr/bin/python3 - "$1" "$KVX_PF_STATE" <<'PY'
import json, sys
try:
    state = json.load(open(sys.argv[2]))
except FileNotFoundError:
    state = {"references": [], "anchors": {}}
if sys.argv[1] == "references":
    print(len(state["references"]))
else:
    print(" ".join(sorted(state["anchors"].get("com.apple/kolvex-tarnlock", ["(none)"]))))
PY
}

# "whole" when the hosts section, the anchor's rules and the stored block agree: the section
# names the stored websites and no other of the sandbox's, the anchor holds the stored
# addresses; otherwise what disagrees.
kvx_block_whole() {
  /usr/bin/python3 - "$KVX_STATE" "$KVX_PF_STATE" "$KVX_SITE" "$KVX_IDN_ASCII" <<'PY'
import json, re, sys
state_file, pf_file, *websites = sys.argv[1:]
try:
    block = json.load(open(state_file))
    anchors = json.load(open(pf_file))["anchors"]
except (OSError, ValueError) as error:
    print(f"unreadable: {error}")
    sys.exit()
hosts = open("/etc/hosts").read()
section = re.search(r"^# BEGIN KOLVEX TARNLOCK$(.*?)^# END KOLVEX TARNLOCK$", hosts, re.M | re.S)
named = set(section.group(1).split()) if section else set()
stored = set(block["commitment"]["domains"])
wrong = [w for w in websites if (w in named) != (w in stored)]
if sorted(anchors.get("com.apple/kolvex-tarnlock", [])) != sorted(block["addresses"]):
    wrong.append("anchor")
print(" ".join(wrong) if wrong else "whole")
PY
}

kvx_hosts_section() {
  if grep -q '^# BEGIN KOLVEX TARNLOCK$' /etc/hosts; then echo present; else echo absent; fi
}

kvx_state_file() {
  if [ -e "$KVX_STATE" ]; then echo present; else echo absent; fi
}

# Leftovers that a clean end must not leave: temporary hosts files of the service.
kvx_stray_files() {
  find /etc -maxdepth 1 -name '.kolvex-hosts-*' | wc -l
}

# --- checks ------------------------------------------------------------------------------

KVX_FAILURES=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected '$2', got '$3'"
    KVX_FAILURES=$((KVX_FAILURES + 1))
  fi
}

# Waits up to SECONDS for COMMAND... to print EXPECTED; prints what it printed last.
eventually() {
  local seconds=$1 expected=$2 actual _
  shift 2
  actual=$("$@")
  for _ in $(seq $((seconds * 10))); do
    [ "$actual" == "$expected" ] && break
    sleep 0.1
    actual=$("$@")
  done
  echo "$actual"
}

# Starts a block of KVX_SITE for SECONDS as the owner and checks that it started; tarnlock's
# words are shown when it did not.
kvx_start_site_block() {  # kvx_start_site_block SECONDS
  local status=0
  tarnlock_owner start --for "${1}s" --site "$KVX_SITE" >"$KVX_LOGS/start.log" 2>&1 || status=$?
  check "the block started" 0 "$status"
  [ "$status" = 0 ] || cat "$KVX_LOGS/start.log"
}

# Once the block's deadline has come, within SECONDS_LEFT and half a minute: the service has
# removed all of the block, and left nothing of its own behind.
kvx_check_block_removed() {  # kvx_check_block_removed SECONDS_LEFT
  local left=$1
  check "state file removed at the deadline" absent \
    "$(eventually $((left + 30)) absent kvx_state_file)"
  check "hosts section removed" absent "$(kvx_hosts_section)"
  check "anchor rules flushed" "(none)" "$(kvx_pf_state anchor)"
  check "enable reference given back" 0 "$(kvx_pf_state references)"
  check "no filter table left" absent "$(kvx_live_addresses)"
  check "no temporary files left in /etc" 0 "$(kvx_stray_files)"
}

# --- crash points ------------------------------------------------------------------------

KVX_CRASH=/run/kolvex-sandbox/crash

# Puts lib/pause-tool.sh in front of every tool the service runs.
kvx_install_pause_wrappers() {
  local real=/run/kolvex-sandbox/real tool
  mkdir -p "$real" "$KVX_CRASH"
  for tool in pfctl dscacheutil; do
    mv "$KVX_LIBEXEC/$tool" "$real/$tool"
    install -m 0755 "$KVX_E2E_DIR/lib/pause-tool.sh" "$KVX_LIBEXEC/$tool"
  done
  cp /usr/bin/killall "$real/killall"
  install -m 0755 "$KVX_E2E_DIR/lib/pause-tool.sh" /run/kolvex-sandbox/killall
  mount --bind /run/kolvex-sandbox/killall /usr/bin/killall
}

# --- exec timing ------------------------------------------------------------------------

KVX_TIMER=/run/kolvex-sandbox/exec-timer
KVX_BARE_TRUE=/run/kolvex-sandbox/bare-true
KVX_TIMER_APP="/home/$KVX_OWNER/Applications/Timer Test.app"

# A second copy of the blocked application (same identifier) whose executable records how
# long after its exec SIGTERM came, and the launcher that starts it (tests/e2e/lib/ExecTimer);
# beside them the cheapest program to start, for exec storms (tests/e2e/lib/BareTrue).
kvx_timer_install() {
  install -m 0755 "$KVX_BUILD/tests/e2e/exec-timer" "$KVX_TIMER"
  install -m 0755 "$KVX_BUILD/tests/e2e/bare-true" "$KVX_BARE_TRUE"
  local contents="$KVX_TIMER_APP/Contents"
  mkdir -p "$contents/MacOS"
  sed 's/>FocusTest</>TimerTest</; s/>Focus Test</>Timer Test</' "$KVX_APP/Contents/Info.plist" \
    >"$contents/Info.plist"
  cp "$KVX_TIMER" "$contents/MacOS/TimerTest"
  chown -R "$KVX_OWNER_UID:$KVX_OWNER_UID" "$KVX_TIMER_APP"
}

# Starts the timing application COUNT times in a row as its owner; prints the launcher's lines.
kvx_timer_launch() {
  as_owner "$KVX_TIMER" launch "$1" "$KVX_TIMER_APP/Contents/MacOS/TimerTest"
}

# The value after WORD in the launcher's summary line.
kvx_summary_value() {
  sed -n "s/.*summary.* $1 \([0-9.]*\).*/\1/p"
}
