#!/bin/bash
# inside.sh COMMAND [ARG...]: the system test's helpers, run inside the container through
# systemd-run. Each command prints one short answer for the driver to compare.
set -euo pipefail

site=focus-test.example
owner=kvxowner
app="/home/$owner/Applications/Focus Test.app"
desktop_program=/usr/local/bin/focus-notes
# Where each start of the test application leaves its marker, named after its unit.
markers=/home/$owner/.kvx-markers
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
    cp /var/tmp/focus-app "$app/Contents/MacOS/FocusTest"
    mkdir -p "$markers"
    chown "$owner:$owner" "$markers"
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
    # The application as its user, in a unit of its own that stays loaded after it ends, so
    # that how it ended can be read; prints the unit's name once the program has run.
    unit=kvx-app-$(date +%s%N)
    systemd-run --unit="$unit" --uid="$owner" -p RemainAfterExit=yes --quiet \
      "$app/Contents/MacOS/FocusTest" "$markers/$unit" 600
    for _ in $(seq 100); do
      [ -e "$markers/$unit" ] && break
      [ "$(systemctl show -P ExecMainExitTimestampMonotonic "$unit")" = 0 ] || break
      sleep 0.05
    done
    echo "$unit"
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
    # gone-within UNIT SECONDS: "gone" when the application of UNIT ran (its marker is there)
    # and was ended by a signal in time; "running" while it still runs after SECONDS; otherwise
    # what happened instead.
    for _ in $(seq $(($3 * 20))); do
      if [ "$(systemctl show -P ExecMainExitTimestampMonotonic "$2")" != 0 ]; then
        ran=no
        [ -s "$markers/$2" ] && ran=yes
        # ExecMainCode: 1 exited, 2 killed by a signal, 3 dumped core.
        code=$(systemctl show -P ExecMainCode "$2")
        if [ "$ran" = yes ] && [ "$code" = 2 ]; then
          echo gone
        else
          echo "ended without being closed: ran=$ran code=$code status=$(systemctl show -P ExecMainStatus "$2")"
        fi
        exit 0
      fi
      sleep 0.05
    done
    if [ -s "$markers/$2" ]; then echo running; else echo "never ran"; fi
    ;;
  connection-open)
    # Opens a connection to each address of the website and holds it without sending, in a
    # unit of its own; /run/kvx-conn/4 and 6 say "open", then "cut" once the connection is
    # aborted under it. Prints both states once both are open.
    rm -rf /run/kvx-conn
    mkdir -p /run/kvx-conn
    systemd-run --unit="kvx-conn-$(date +%s%N)" --quiet /usr/bin/python3 -c '
import socket, time
held = {}
for name, family, host in (("4", socket.AF_INET, "203.0.113.10"), ("6", socket.AF_INET6, "2001:db8::10")):
    connection = socket.socket(family, socket.SOCK_STREAM)
    connection.settimeout(5.0)
    connection.connect((host, 80))
    held[name] = connection
    open("/run/kvx-conn/" + name, "w").write("open")
while held:
    for name, connection in list(held.items()):
        try:
            data = connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
            state = "closed by the server" if data == b"" else None
        except BlockingIOError:
            state = None
        except OSError as error:
            state = "cut"
        if state:
            open("/run/kvx-conn/" + name, "w").write(state)
            del held[name]
    time.sleep(0.05)
'
    for _ in $(seq 100); do
      [ -e /run/kvx-conn/4 ] && [ -e /run/kvx-conn/6 ] && break
      sleep 0.05
    done
    echo "$(cat /run/kvx-conn/4 2>/dev/null || echo none) $(cat /run/kvx-conn/6 2>/dev/null || echo none)"
    ;;
  connection-state)
    # connection-state SECONDS: the held connections' states once both are cut, or after
    # SECONDS.
    for _ in $(seq $(($2 * 20))); do
      [ "$(cat /run/kvx-conn/4 /run/kvx-conn/6 2>/dev/null | tr -d '\n')" = cutcut ] && break
      sleep 0.05
    done
    echo "$(cat /run/kvx-conn/4 2>/dev/null || echo none) $(cat /run/kvx-conn/6 2>/dev/null || echo none)"
    ;;
  crash-storm)
    # crash-storm COUNT: crashes the running service (SIGSEGV) as soon as it is back, COUNT
    # times; prints how many times it came back. Run in here, so that the crashes come as
    # quickly as systemd restarts it.
    back=0
    for _ in $(seq "$2"); do
      old=$(systemctl show -P MainPID kolvex-blocker.service)
      [ "$old" != 0 ] || break
      kill -SEGV "$old"
      for _ in $(seq 200); do
        pid=$(systemctl show -P MainPID kolvex-blocker.service)
        state=$(systemctl show -P ActiveState kolvex-blocker.service)
        [ "$pid" != 0 ] && [ "$pid" != "$old" ] && [ "$state" = active ] && break
        [ "$state" = failed ] && break
        sleep 0.05
      done
      if [ "$pid" = 0 ] || [ "$pid" = "$old" ] || [ "$state" != active ]; then break; fi
      back=$((back + 1))
    done
    echo "$back"
    ;;
  unit-writes)
    # unit-writes PID PATH...: of the PATHs that exist, those that the process PID's mount
    # namespace lets root write: a new file in a directory, an append of nothing to a file.
    # shellcheck disable=SC2016
    nsenter -t "$2" -m -- /bin/sh -c '
      for path; do
        if [ -d "$path" ]; then
          probe="$path/.kvx-write-probe"
          if : 2>/dev/null >"$probe"; then rm -f "$probe"; printf "%s " "$path"; fi
        elif [ -e "$path" ]; then
          if : 2>/dev/null >>"$path"; then printf "%s " "$path"; fi
        fi
      done' sh "${@:3}" | sed 's/ $//'
    echo
    ;;
  state-rewrite)
    # state-rewrite spaced | boot VALUE: rewrites the service's state file in place (its owner
    # and mode stay): with a space after every colon and comma, across lines, or with another
    # boot identifier.
    python3 - "$state" "$2" "${3:-}" <<'PY'
import json, sys
path, how, value = sys.argv[1:4]
with open(path, "r+") as file:
    state = json.load(file)
    if how == "boot":
        state["boot"] = int(value)
    file.seek(0)
    file.truncate()
    json.dump(state, file, indent=2)
PY
    ;;
  gate-prepare)
    # The image container's extras: another user, and the owner's game, a desktop application
    # of the owner's home with a program of its own, copied by the owner before any block.
    id kvxother >/dev/null 2>&1 || useradd --create-home --uid 1001 --shell /bin/bash kvxother
    install -o "$owner" -g "$owner" -m 0755 /var/tmp/focus-app "/home/$owner/game"
    printf 'game of its own' >>"/home/$owner/game"
    entries=/home/$owner/.local/share/applications
    mkdir -p "$entries"
    printf '[Desktop Entry]\nType=Application\nName=Focus Game\nExec=/home/%s/game\n' "$owner" \
      >"$entries/org.example.FocusGame.desktop"
    chown -R "$owner:$owner" "/home/$owner/.local"
    for copy in /var/tmp/kvx-game /dev/shm/kvx-game; do
      setpriv --reuid="$owner" --regid="$owner" --init-groups cp "/home/$owner/game" "$copy"
    done
    echo ready
    ;;
  gate-run)
    # gate-run USER PROGRAM...: runs PROGRAM as USER (or root) with a marker file and 0 seconds
    # as its arguments; prints "ran" if it started and ended well, or else what was said.
    mkdir -p /run/kvx-gate
    chmod 1777 /run/kvx-gate
    marker=/run/kvx-gate/marker-$$
    as=()
    [ "$2" = root ] || as=(setpriv --reuid="$2" --regid="$2" --init-groups)
    status=0
    said=$("${as[@]}" "${@:3}" "$marker" 0 2>&1) || status=$?
    if [ "$status" = 0 ] && [ -s "$marker" ]; then echo ran; else echo "status $status: ${said//$'\n'/ }"; fi
    rm -f "$marker"
    ;;
  gate-mount)
    # A tmpfs mounted now, with a copy of the game on it; prints its device.
    mkdir -p /mnt/kvx-late
    mount -t tmpfs -o mode=0755 kvx-late /mnt/kvx-late
    cp "/home/$owner/game" /mnt/kvx-late/game
    mountpoint -d /mnt/kvx-late
    ;;
  stop-bound)
    # stop-bound SECONDS: stops the service for SECONDS and meanwhile runs a program no one ran
    # before; prints how long that exec took, in ms. While the service is stopped only builtins
    # and forks of this shell run, so nothing but that one exec can wait for it, and the
    # service is continued after SECONDS even if that exec never returns.
    pid=$(systemctl show -P MainPID kolvex-blocker.service)
    fresh=/usr/local/bin/kvx-fresh-$$
    cp /usr/bin/true "$fresh"
    pause=/run/kvx-pause-$$
    mkfifo "$pause"
    exec 3<>"$pause"
    rm "$pause"
    kill -STOP "$pid"
    stopped=$EPOCHREALTIME
    (
      read -r -t "$2" -u 3 || true
      kill -CONT "$pid" 2>/dev/null || true
    ) &
    "$fresh"
    ran=$EPOCHREALTIME
    wait
    rm -f "$fresh"
    echo "$(((${ran/./} - ${stopped/./}) / 1000))"
    ;;
  *)
    echo "inside.sh: unknown command $1" >&2
    exit 2
    ;;
esac
