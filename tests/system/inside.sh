#!/bin/bash
# inside.sh COMMAND [ARG...]: the system test's helpers, run inside the container through
# systemd-run. Each command prints one short answer for the driver to compare.
set -euo pipefail

site=focus-test.example
owner=kvxowner
app="/home/$owner/Applications/Focus Test.app"
desktop_program=/usr/local/bin/focus-notes
state=/var/lib/KolvexTarnlock/state.json

case $1 in
  prepare)
    # Once per copy: the ordinary user, their application and the name server's records.
    # debootstrap leaves no hosts file; an installed Debian has this one.
    [ -e /etc/hosts ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >/etc/hosts
    id "$owner" >/dev/null 2>&1 || useradd --create-home --uid 1000 --shell /bin/bash "$owner"
    mkdir -p "$app/Contents/MacOS"
    cat >"$app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.focustest</string>
  <key>CFBundleName</key><string>Focus Test</string>
  <key>CFBundleExecutable</key><string>FocusTest</string>
</dict>
</plist>
PLIST
    cp /usr/bin/sleep "$app/Contents/MacOS/FocusTest"
    # A desktop application as a distribution installs one, blocked by the name its menu shows.
    cp /usr/bin/sleep "$desktop_program"
    mkdir -p /usr/share/applications
    printf '[Desktop Entry]\nType=Application\nName=Focus Notes\nExec=%s 600\n' "$desktop_program" \
      >/usr/share/applications/org.example.FocusNotes.desktop
    chown -R "$owner:$owner" "/home/$owner/Applications"
    mkdir -p /srv/www
    echo "focus test page" >/srv/www/index.html
    printf '203.0.113.10 %s\n2001:db8::10 %s\n' "$site" "$site" >/etc/kvx-dns-hosts
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:2\n' >/etc/resolv.conf
    ;;
  network)
    # After each boot: the website in a network namespace of its own behind a veth pair, on
    # documentation addresses, as the container's other hosts would be; a name server on the
    # loopback device. Both run as transient services.
    if [ ! -e /run/netns/kvx-web ]; then
      ip netns add kvx-web
      ip link add kvx0 type veth peer name kvx1 netns kvx-web
      ip link set kvx0 up
      ip addr add 203.0.113.1/24 dev kvx0
      ip -6 addr add 2001:db8::1/64 dev kvx0 nodad
      ip -n kvx-web link set lo up
      ip -n kvx-web link set kvx1 up
      ip -n kvx-web addr add 203.0.113.10/24 dev kvx1
      ip -n kvx-web -6 addr add 2001:db8::10/64 dev kvx1 nodad
    fi
    systemd-run --unit=kvx-dns --quiet /usr/sbin/dnsmasq --conf-file=/dev/null --no-hosts \
      --no-resolv --keep-in-foreground --user=root --listen-address=127.0.0.1 --bind-interfaces \
      --addn-hosts=/etc/kvx-dns-hosts
    systemd-run --unit=kvx-web --quiet -p NetworkNamespacePath=/run/netns/kvx-web \
      /usr/bin/python3 -m http.server 80 --bind :: --directory /srv/www
    for _ in $(seq 100); do
      # Asked from the website's own namespace: a running block refuses it everywhere else.
      if ip netns exec kvx-web curl -s -o /dev/null -m 2 http://203.0.113.10/ 2>/dev/null; then
        echo ready
        exit 0
      fi
      sleep 0.1
    done
    echo "not ready"
    ;;
  http) curl -s -o /dev/null -m 5 -w '%{http_code}' "$2" || true ;;
  resolve) getent ahosts "$2" | awk '{print $1}' | sort -u | tr '\n' ' ' | sed 's/ $//' ;;
  probe)
    python3 - "$2" "$3" <<'PY'
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in host else socket.AF_INET
with socket.socket(family, socket.SOCK_STREAM) as connection:
    connection.settimeout(5.0)
    try:
        connection.connect((host, port))
        print("connected")
    except ConnectionRefusedError:
        print("refused")
    except OSError as error:
        print("error", error.errno)
PY
    ;;
  hosts-section)
    if grep -q '^# BEGIN KOLVEX TARNLOCK$' /etc/hosts; then echo present; else echo absent; fi
    ;;
  hosts-mode) stat -c '%a %U' /etc/hosts ;;
  live-addresses)
    listing=$(nft list table inet kolvex_pf 2>/dev/null) || {
      echo absent
      exit 0
    }
    sed -n 's/.*daddr \(.*\) meta l4proto \(tcp\|6\) reject.*/\1/p' <<<"$listing" | tr -d '{},' |
      tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ' | sed 's/ $//'
    ;;
  pf-references)
    python3 - <<'PY'
import json
try:
    print(len(json.load(open("/run/kolvex-pf/state.json"))["references"]))
except FileNotFoundError:
    print(0)
PY
    ;;
  state)
    # A member of the service's state file, or "absent" without one.
    [ -e "$state" ] || {
      echo absent
      exit 0
    }
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]))' "$state" "$2"
    ;;
  state-until)
    # The stored deadline as the removal refusal words it: whole seconds, rounded up.
    python3 - "$state" <<'PY' | xargs -I{} date -d @{} '+%Y-%m-%d %H:%M:%S %Z'
import json, math, sys
print(math.ceil(json.load(open(sys.argv[1]))["commitment"]["until"]) + 978307200)
PY
    ;;
  package-status)
    dpkg-query -s kolvex-blocker 2>/dev/null | sed -n 's/^Status: //p' | grep . || echo "not installed"
    ;;
  boot-id) cat /proc/sys/kernel/random/boot_id ;;
  app-start)
    # The application as its user, in a unit of its own; prints the unit's main PID.
    unit=kvx-app-$(date +%s%N)
    systemd-run --unit="$unit" --uid="$owner" --quiet "$app/Contents/MacOS/FocusTest" 600
    for _ in $(seq 50); do
      pid=$(systemctl show -P MainPID "$unit")
      [ "$pid" != 0 ] && [ "$(readlink "/proc/$pid/exe" || true)" = "$app/Contents/MacOS/FocusTest" ] &&
        break
      sleep 0.05
    done
    echo "$pid"
    ;;
  desktop-app-lifetime)
    # Starts the desktop application as its user and waits until it ends, at most SECONDS;
    # prints how long it lived in milliseconds, or "running".
    started=$(date +%s%N)
    setpriv --reuid="$owner" --regid="$owner" --init-groups "$desktop_program" 600 &
    pid=$!
    limit=$((started + $2 * 1000000000))
    while [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null || echo Z)" != Z ]; do
      [ "$(date +%s%N)" -lt "$limit" ] || {
        kill -KILL "$pid"
        echo running
        exit 0
      }
      sleep 0.002
    done
    echo "$((($(date +%s%N) - started) / 1000000))"
    ;;
  gone-within)
    # gone-within PID SECONDS: "gone" when the process ends in time, else "running".
    for _ in $(seq $(($3 * 20))); do
      [ -e "/proc/$2" ] || {
        echo gone
        exit 0
      }
      sleep 0.05
    done
    echo running
    ;;
  *)
    echo "inside.sh: unknown command $1" >&2
    exit 2
    ;;
esac
