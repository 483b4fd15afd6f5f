#!/usr/bin/env bash
# Checks lib/unit-launcher.sh against the shipped unit: the confined process has exactly the
# unit's capability bounding set and no new privileges, /usr is read-only and /tmp private when
# the unit says so; and a setting the launcher does not know stops it before anything runs.
# Usage: unit_launcher_check.sh UNIT_FILE. Exit 77 (skipped) without root.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
launcher=$here/lib/unit-launcher.sh
unit=$1
[ "$(id -u)" = 0 ] || {
  echo "needs root: skipped"
  exit 77
}
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

# The capability names, lower case without "CAP_", sorted, on one line.
names() { tr -s ", " "\n" | sed -n "s/^cap_//I; /./p" | tr "[:upper:]" "[:lower:]" | sort | tr "\n" " "; }
# shellcheck disable=SC2016 # expanded by the confined shell
report=$("$launcher" "$unit" sh -c '
  printf "%s " "$(setpriv -d | sed -n "s/^Capability bounding set: //p")"
  printf "%s " "$(sed -n "s/^NoNewPrivs:\t//p" /proc/self/status)"
  if touch /usr/.kvx-probe 2>/dev/null; then rm -f /usr/.kvx-probe; echo -n "usr-writable "; else echo -n "usr-read-only "; fi
  for path in /etc /etc/systemd; do if [ -w "$path" ]; then echo -n "writable "; else echo -n "read-only "; fi; done
  echo -n "$(readlink /proc/self/ns/ipc) "
  echo -n "$(sed "s/.*) //" /proc/self/stat | cut -d" " -f17) "
  echo -n "$(ionice | tr -d " :") "
  find /tmp -mindepth 1 -maxdepth 1 | wc -l' 2>/dev/null)
read -r bounding no_new_privs usr etc etc_systemd ipc nice io tmp_entries <<<"$report"
check "bounding set is the unit's" "$(setting CapabilityBoundingSet | names)" "$(names <<<"$bounding")"
[ "$(setting NoNewPrivileges)" != yes ] || check "no new privileges" 1 "$no_new_privs"
[ -z "$(setting ProtectSystem)" ] || check "/usr read-only" usr-read-only "$usr"
[ "$(setting PrivateTmp)" != yes ] || check "a private, empty /tmp" 0 "$tmp_entries"
# All ReadOnlyPaths= lines, since the unit spreads them over several.
read_only_paths=$(sed -n "s/^ReadOnlyPaths=//p" "$unit" | tr '\n' ' ')
if [ "$(setting ReadWritePaths)" = /etc ] && [[ " $read_only_paths " == *" -/etc/systemd "* ]]; then
  check "/etc writable, /etc/systemd below it read-only" "writable read-only" "$etc $etc_systemd"
fi
[ -z "$(setting Nice)" ] || check "the unit's nice value" "$(setting Nice)" "$nice"
[ -z "$(setting IOSchedulingClass)" ] ||
  check "the unit's I/O class and priority" \
    "$(setting IOSchedulingClass)prio$(setting IOSchedulingPriority)" "$io"
[ "$(setting PrivateIPC)" != yes ] ||
  check "a private IPC namespace" yes "$([ "$ipc" != "$(readlink /proc/self/ns/ipc)" ] && echo yes)"

unknown=$(mktemp)
trap 'rm -f "$unknown"' EXIT
printf '[Service]\nUser=root\nSomeNewSetting=yes\n' >"$unknown"
rc=0
message=$("$launcher" "$unknown" sh -c 'echo ran' 2>&1) || rc=$?
check "an unknown setting stops the launch" "1" "$rc"
check "... saying which" 1 "$(grep -c 'does not know how to apply SomeNewSetting=yes' <<<"$message")"
check "... before the command ran" 0 "$(grep -c '^ran$' <<<"$message" || true)"

echo "$failures checks failed"
[ "$failures" = 0 ]
