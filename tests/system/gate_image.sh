# shellcheck shell=bash
# shellcheck disable=SC2154 # work, root, deb, here, cgroup_root and the counters are the caller's
# gate_image.sh: sourced by system_test.sh. The exec gate as shipped (the service keeps
# CAP_SYS_ADMIN and marks whole file systems), in a second container booted from an ext4 image
# of its own, so that every mark the service makes can reach only that image and the
# container's own memory file systems, never a file system of the machine that runs the test.
#
# - The image is made from the pristine root by mkfs.ext4 -d and loop-mounted in a mount
#   namespace of nspawn's own, so the host's mount table never shows it.
# - nspawn's /run holds binds of host files (/run/host/os-release, /run/host/incoming) that sit
#   on the host's disk: the container's first process replaces /run with a tmpfs of its own
#   before it starts systemd, and files are handed in through a pipe, never bound in.
# - Before the package goes in, and again before the block, the mount tables of the container
#   and of the service are checked: every disk file system must be the image's loop device and
#   every other file system the gate could mark one that the host does not have. Otherwise the
#   phase stops there.
# - A watchdog of the test's own asks the container to run a program every second and ends it
#   if two of those go unanswered for 10 s, or when the phase runs past its time.

gate_block_seconds=${KVX_GATE_BLOCK_SECONDS:-75}
image_init=
image_nspawn_pid=
image_watchdog_pid=
image_loop=
image_work="$work/image"
image_root="$image_work/root"
image="$image_work/root.ext4"
image_cgroup="$cgroup_root/kolvex-gate-image-$$"

# image_make: the image, from the root file system as unpacked, before anything changed it.
image_make() {
  mkdir -p "$image_root"
  mkfs.ext4 -q -F -L kvx-gate -d "$root" "$image" 1G >/dev/null
}

image_cleanup() {
  local pid
  [ -z "$image_init" ] || kill -KILL "$image_init" 2>/dev/null || true
  for pid in $image_watchdog_pid $image_nspawn_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -d "$image_cgroup" ]; then
    for _ in $(seq 50); do
      find "$image_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [ -d "$image_cgroup" ] || break
      sleep 0.1
    done
  fi
}

# image_boot: nspawn on the loop-mounted image, its first process a shell that gives the
# container a /run of its own and then becomes systemd; waits until that systemd takes commands.
image_boot() {
  mkdir -p "$image_cgroup"
  (
    echo "$BASHPID" >"$image_cgroup/cgroup.procs"
    # shellcheck disable=SC2031
    export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
    # shellcheck disable=SC2016
    exec unshare --mount --propagation private /bin/sh -c 'mount -o loop "$1" "$2" && shift 2 &&
      exec "$@"' sh "$image" "$image_root" \
      systemd-nspawn --quiet -D "$image_root" --register=no --keep-unit --private-network \
      --resolv-conf=off --timezone=off --link-journal=no \
      --system-call-filter="fanotify_init fanotify_mark" \
      /bin/sh -c 'umount -R -l /run && mount -t tmpfs -o mode=0755,nosuid,nodev,size=20% tmpfs /run &&
        exec /lib/systemd/systemd'
  ) </dev/null >>"$image_work/console.log" 2>&1 &
  image_nspawn_pid=$!
  # Ended by a kill, which the shell would otherwise report.
  disown "$image_nspawn_pid"
  local _ pid
  for _ in $(seq 300); do
    kill -0 "$image_nspawn_pid" 2>/dev/null || break
    if [ -z "$image_init" ]; then
      while read -r pid; do
        grep -q $'^NSpid:\t[0-9]*\t1$' "/proc/$pid/status" 2>/dev/null &&
          [ "$(cat "/proc/$pid/comm")" = systemd ] && image_init=$pid && break
      done < <(find "$image_cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null)
    fi
    if [ -n "$image_init" ] &&
      timeout 10 nsenter -t "$image_init" -a systemd-run --wait --pipe --quiet true >/dev/null 2>&1; then
      image_loop=$(losetup -j "$image" -n -O NAME | head -n 1)
      return 0
    fi
    sleep 0.1
  done
  echo "   the image container did not boot; its console:"
  tail -n 30 "$image_work/console.log" | sed 's/^/     /'
  return 1
}

# image_watchdog: ends the container when it stops answering or the phase outlives its time.
# Each probe runs a program written just before, which the gate has never allowed, so that it
# waits for an answer as any new program would.
image_watchdog() {
  local misses=0 ends=$((SECONDS + 900))
  while kill -0 "$image_nspawn_pid" 2>/dev/null; do
    if timeout -k 1 10 nsenter -t "$image_init" -a systemd-run --wait --pipe --quiet --collect \
      /bin/sh -c 'cp /usr/bin/true /run/kvx-probe && /run/kvx-probe' </dev/null >/dev/null 2>&1; then
      misses=0
    else
      misses=$((misses + 1))
    fi
    if [ "$misses" -ge 2 ] || [ "$SECONDS" -ge "$ends" ]; then
      echo "   host watchdog: the image container stopped answering or ran too long; ending it"
      kill -KILL "$image_init" "$image_nspawn_pid" 2>/dev/null
      return
    fi
    sleep 1
  done
}

# foreign_mounts PID: the lines of PID's mount table that a mark could carry out of the
# container: a disk file system other than the image, or any other file system but the
# kernel's views (proc, sysfs, cgroups, ...) that the host has too. Nothing when all is well.
foreign_mounts() {
  local image_device host_devices
  image_device=$(stat -L -c '%t:%T' "$image_loop" 2>/dev/null) || {
    echo "no loop device for the image"
    return
  }
  image_device=$((16#${image_device%:*})):$((16#${image_device#*:}))
  host_devices=$(awk '{print $3}' /proc/1/mountinfo /proc/self/mountinfo | sort -u | tr '\n' ' ')
  awk -v image="$image_device" -v host=" $host_devices" '
    BEGIN {
      split("proc sysfs cgroup cgroup2 devpts mqueue hugetlbfs debugfs tracefs securityfs " \
        "bpf pstore configfs fusectl binfmt_misc autofs efivarfs nsfs", views, " ")
      for (i in views) view[views[i]] = 1
    }
    {
      for (i = 7; i <= NF && $i != "-"; i++) {}
      type = $(i + 1)
      split($3, device, ":")
      if (device[1] != 0) { if ($3 != image) print; next }
      if (!(type in view) && index(host, " " $3 " ")) print
    }' "/proc/$1/mountinfo"
}

# gate_marks PID: the fanotify marks that the process PID holds, one a line: "fs MAJ:MIN" for
# a whole file system, "file MAJ:MIN" for one file on it, "mount ID" for one mount.
gate_marks() {
  local fd tag field key value kind device
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "anon_inode:[fanotify]" ] || continue
    while read -r tag rest; do
      # The group's own line ("fanotify flags:... event-flags:...") is no mark.
      if [ "$tag" != fanotify ] || [[ $rest == flags:* ]]; then continue; fi
      kind=fs device=
      for field in $rest; do
        key=${field%%:*} value=${field#*:}
        case $key in
          ino) kind="file" ;;
          mnt_id) kind=mount device=$((16#$value)) ;;
          sdev) device=$((16#$value >> 20)):$((16#$value & 0xfffff)) ;;
        esac
      done
      echo "$kind $device"
    done <"/proc/$1/fdinfo/${fd##*/}"
  done
}

# service_pid: the service's process ID on the host (the one of its unit whose parent is not
# of the unit: the tools it runs are its children), or nothing while it does not run.
service_pid() {
  local procs pid
  procs=" $({ tr '\n' ' ' <"$image_cgroup"/payload/system.slice/kolvex-blocker.service/cgroup.procs; } \
    2>/dev/null) "
  for pid in $procs; do
    [[ $procs == *" $(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null) "* ]] || {
      echo "$pid"
      return
    }
  done
}

# marks_outside PID: the marks of PID that reach a file system that is not the container's own
# (or one that PID's mount table does not show).
marks_outside() {
  local foreign kind id device
  foreign=$(foreign_mounts "$1")
  gate_marks "$1" | while read -r kind id; do
    device=$id
    [ "$kind" != mount ] || device=$(awk -v id="$id" '$1 == id {print $3}' "/proc/$1/mountinfo")
    if [ -z "$device" ] || ! awk -v d="$device" '$3 == d {n++} END {exit !n}' "/proc/$1/mountinfo" ||
      awk -v d="$device" '$3 == d {n++} END {exit !n}' <<<"$foreign"; then
      echo "$kind $id"
    fi
  done
}

# hand_in FILE PATH: FILE from the host into the container as PATH, through a pipe.
hand_in() {
  # shellcheck disable=SC2016
  nsenter -t "$init_pid" -a systemd-run --wait --pipe --quiet --collect -- \
    /bin/sh -c 'cat >"$1" && chmod 0755 "$1"' sh "$2" <"$1"
}

# has_fs_mark PID [DEVICE]: whether PID holds a mark of the whole file system DEVICE (of any
# file system without one).
has_fs_mark() {
  local marks
  marks=$(gate_marks "$1")
  if [ -n "${2:-}" ]; then grep -qx "fs $2" <<<"$marks"; else grep -q "^fs [0-9]" <<<"$marks"; fi
}

# wait_marks PID LIMIT_MS [DEVICE]: milliseconds until PID holds a mark of the whole file system
# DEVICE (of any without one), or "none" after LIMIT_MS.
wait_marks() {
  local from=$EPOCHREALTIME now
  while :; do
    if has_fs_mark "$1" "${3:-}"; then
      now=$EPOCHREALTIME
      echo $(((${now/./} - ${from/./}) / 1000))
      return
    fi
    now=$EPOCHREALTIME
    (((${now/./} - ${from/./}) / 1000 < $2)) || break
    sleep 0.02
  done
  echo none
}

# storm USER MODE: an exec storm of USER inside the container, 4 processes for 4 s, of
# /usr/bin/true as it is (MODE plain) or rewritten before every exec (MODE fresh).
storm() {
  local fresh=()
  [ "$2" = plain ] || fresh=(fresh)
  run --uid="$1" /var/tmp/exec-storm 4 4 /usr/bin/true "${fresh[@]}" 2>&1
}

# exec_figures LABEL: one line of the storm figures, plain and fresh, as another user.
exec_figures() {
  local plain fresh
  plain=$(storm kvxother plain)
  fresh=$(storm kvxother fresh)
  printf '   storm of another user, %s: as is %s; rewritten before each exec %s\n' "$1" \
    "$(awk '{printf "%d execs/s, p50 %s ms, p99 %s ms, max %s ms", $2, $3, $4, $5}' <<<"$plain")" \
    "$(awk '{printf "%d execs/s, p50 %s ms, p99 %s ms, max %s ms", $2, $3, $4, $5}' <<<"$fresh")"
}

# gate_refused PREFIX: the owner's game, its copies and the loader are refused.
gate_refused() {
  local refused="Operation not permitted"
  check_contains "$1the owner's game is refused at exec" "$refused" \
    "$(inside gate-run kvxowner /home/kvxowner/game)"
  check_contains "$1the owner's copy in /var/tmp is refused" "$refused" \
    "$(inside gate-run kvxowner /var/tmp/kvx-game)"
  check_contains "$1the owner's copy in /dev/shm is refused" "$refused" \
    "$(inside gate-run kvxowner /dev/shm/kvx-game)"
}

image_phase() {
  local first_init=$init_pid failures_before=$failures
  step "10. the exec gate as shipped, in a container booted from an ext4 image of its own"
  mkdir -p "$image_work"
  boot_started=$SECONDS
  if ! image_boot; then
    check "the image container boots" booted "not booted"
    return
  fi
  echo "   booted in $((SECONDS - boot_started))s from $image on $image_loop; init is PID $image_init"
  image_watchdog &
  image_watchdog_pid=$!
  disown "$image_watchdog_pid"
  foreign=$(foreign_mounts "$image_init")
  check "only the image and the container's own file systems in its mount table" "" "$foreign"
  if [ -n "$foreign" ]; then
    echo "   the package is not installed there: a mark could reach the host"
    image_cleanup
    return
  fi
  init_pid=$image_init
  hand_in "$deb" /var/tmp/kolvex-blocker.deb
  hand_in "$here/inside.sh" /var/tmp/inside.sh
  hand_in "$work/focus-app" /var/tmp/focus-app
  hand_in "$work/exec-storm" /var/tmp/exec-storm
  inside prepare
  check "the owner's game and another user" ready "$(inside gate-prepare)"
  run apt-get install -y -q /var/tmp/kolvex-blocker.deb 2>&1 | tail -n 1 | sed 's/^/     /' || true
  check "package installed" "install ok installed" "$(inside package-status)"
  check_contains "the service keeps CAP_SYS_ADMIN" cap_sys_admin \
    "$(run systemctl show -P CapabilityBoundingSet kolvex-blocker.service)"
  check_contains "version reported" 2 "$(run --user tarnlock version 2>&1)"
  service=$(service_pid)
  check "the service's own mount table: only the container's file systems" "" \
    "$(if [ -n "$service" ]; then foreign_mounts "$service"; else echo "no service"; fi)"
  if [ -z "$service" ] || [ -n "$(foreign_mounts "$service")" ]; then
    echo "   no block is started there: a mark could reach the host"
    image_cleanup
    init_pid=$first_init
    return
  fi
  exec_figures "no block"
  check "the game runs before the block" ran "$(inside gate-run kvxowner /home/kvxowner/game)"

  step "10a. a block of ${gate_block_seconds}s of the owner's game: exec denial"
  run --user tarnlock start --for "${gate_block_seconds}s" --app "focus game" 2>&1 |
    sed 's/^/     /' || true
  deadline=$(($(date +%s) + gate_block_seconds))
  service=$(service_pid)
  check "file systems marked" yes "$([ "$(wait_marks "$service" 3000)" != none ] && echo yes)"
  echo "   marks: $(gate_marks "$service" | sort | uniq -c | awk '{printf "%s %s %s; ", $1, $2, $3}')"
  check "no mark outside the container" "" "$(marks_outside "$service")"
  check_contains "exec denial in force" '"execDenial":"in force"' \
    "$(run --user tarnlock status --json 2>&1)"
  gate_refused ""
  check_contains "a copy made by the owner during the block is refused" "Operation not permitted" \
    "$(run --user cp /home/kvxowner/game /var/tmp/kvx-game-late 2>&1)"
  check_contains "the loader cannot start the game" "status 127" \
    "$(inside gate-run kvxowner /lib64/ld-linux-x86-64.so.2 /home/kvxowner/game)"
  inside gate-run kvxowner /lib64/ld-linux-x86-64.so.2 /home/kvxowner/game | sed 's/^/     /'
  check "another user runs the game" ran "$(inside gate-run kvxother /var/tmp/kvx-game)"
  check "root runs the game" ran "$(inside gate-run root /home/kvxowner/game)"
  check_contains "the journal names the refusal" "refused to run /home/kvxowner/game for uid 1000" \
    "$(run journalctl -u kolvex-blocker.service --no-pager -o cat 2>&1)"
  exec_figures "during the block"

  step "10b. a tmpfs mounted during the block is marked"
  device=$(inside gate-mount)
  took=$(wait_marks "$service" 1000 "$device")
  check "the new tmpfs ($device) is marked within 1 s" yes "$([ "$took" != none ] && echo yes)"
  echo "   marked after $took ms; marks: $(gate_marks "$service" | sort | uniq -c |
    awk '{printf "%s %s %s; ", $1, $2, $3}')"
  check_contains "the owner's game on it is refused" "Operation not permitted" \
    "$(inside gate-run kvxowner /mnt/kvx-late/game)"
  check "no mark outside the container" "" "$(marks_outside "$service")"

  step "10c. kill -9 of the service during another user's exec storm"
  # The storm kills the service itself, 1.5 s in, and tells how long the execs under way at
  # that moment, or begun within 20 ms after it, took: those are the ones the service may have
  # held.
  old_service=$service
  run /var/tmp/exec-storm 4 4 /usr/bin/true fresh uid=1001 \
    "kill=$(run systemctl show -P MainPID kolvex-blocker.service)@1500" >"$image_work/storm" 2>&1 &
  storm_pid=$!
  for _ in $(seq 300); do
    service=$(service_pid)
    [ -n "$service" ] && [ "$service" != "$old_service" ] && break
    sleep 0.02
  done
  took=$(wait_marks "$service" 3000)
  wait "$storm_pid" || true
  echo "   storm: $(awk '{printf "%d execs/s, p50 %s ms, p99 %s ms, max %s ms; ", $2, $3, $4, $5
    printf "under way at the kill or within 20 ms after it: %s ms", $6}' "$image_work/storm")"
  check "no exec under way at the kill (or 20 ms after) held longer than 15 ms" yes \
    "$(awk 'NF == 6 && $6 <= 15 {print "yes"}' "$image_work/storm")"
  echo "   the restarted service marked $took ms after it appeared"
  check "the restarted service marks within 3 s" yes "$([ "$took" != none ] && echo yes)"
  gate_refused "after the restart: "
  check "no mark outside the container" "" "$(marks_outside "$service")"

  step "10d. kill -STOP of the service for 10 s: the manager's watchdog bounds it"
  old_service=$service
  took=$(inside stop-bound 10)
  echo "   a fresh exec waited $took ms"
  check "a fresh exec waited less than 3 s" yes "$([ "$took" -lt 3000 ] && echo yes)"
  check_contains "the manager killed the stopped service" "Watchdog timeout" \
    "$(run journalctl -u kolvex-blocker.service --no-pager -o cat 2>&1)"
  for _ in $(seq 100); do
    service=$(service_pid)
    [ -n "$service" ] && [ "$service" != "$old_service" ] && break
    sleep 0.05
  done
  check "a new service process" yes "$([ -n "$service" ] && [ "$service" != "$old_service" ] && echo yes)"
  took=$(wait_marks "$service" 3000)
  check "the restarted service marks within 3 s" yes "$([ "$took" != none ] && echo yes)"
  gate_refused "after the watchdog's restart: "
  check "no mark outside the container" "" "$(marks_outside "$service")"

  step "10e. at the deadline every mark is gone"
  sleep $((deadline - $(date +%s) + 1 > 0 ? deadline - $(date +%s) + 1 : 0))
  for _ in $(seq 100); do
    [ "$(inside state commitment)" = absent ] && break
    sleep 0.1
  done
  service=$(service_pid)
  check "the block ended" absent "$(inside state commitment)"
  check "no fanotify mark held by the service" "" "$(gate_marks "$service")"
  check "the owner's game runs again" ran "$(inside gate-run kvxowner /home/kvxowner/game)"
  check "its copy runs again" ran "$(inside gate-run kvxowner /dev/shm/kvx-game)"
  check_contains "the journal says denial ended" "exec denial ended" \
    "$(run journalctl -u kolvex-blocker.service --no-pager -o cat 2>&1)"
  if [ "$failures" -gt "$failures_before" ]; then
    echo "   the image container's service journal:"
    run journalctl -u kolvex-blocker.service --no-pager -n 40 2>&1 | sed 's/^/     /' || true
  fi
  image_cleanup
  image_init='' image_nspawn_pid='' image_watchdog_pid=
  init_pid=$first_init
}
