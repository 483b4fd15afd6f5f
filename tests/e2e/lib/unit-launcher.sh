#!/usr/bin/env bash
# Runs COMMAND confined as the [Service] section of a systemd unit file confines the service:
# its capability bounding set, no new privileges, umask, and the file-system, device, proc and
# host-name views, built with setpriv and private mount and UTS namespaces. The settings are
# read from the unit file at every start, so a changed unit is what gets tested.
#
# Every setting is either applied here, or named on standard error as left to the test in a
# booted systemd (those that need a seccomp or BPF filter), or refused: an unknown setting stops
# the launch, so that nothing is skipped without notice.
#
# Usage: unit-launcher.sh UNIT_FILE COMMAND [ARGUMENTS...]   (as root; COMMAND keeps this PID)
set -euo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

say() { echo "unit-launcher: $*" >&2; }
refuse() {
  say "$*"
  exit 1
}

# Settings that only a seccomp or BPF filter of the service manager can apply.
seccomp_settings=(SystemCallFilter SystemCallArchitectures SystemCallErrorNumber
  RestrictAddressFamilies RestrictNamespaces RestrictRealtime RestrictSUIDSGID LockPersonality
  MemoryDenyWriteExecute IPAddressDeny IPAddressAllow SocketBindDeny SocketBindAllow)
# Settings of the service manager's handling of the process, no confinement.
manager_settings=(Type ExecStart ExecReload Restart RestartSec TimeoutStartSec TimeoutStopSec
  KillMode KillSignal NotifyAccess WatchdogSec WatchdogSignal RuntimeDirectoryPreserve CPUWeight)
listed() {  # listed WORD LIST...
  local word=$1
  shift
  case " $* " in *" $word "*) return 0 ;; esac
  return 1
}

yes_value() {
  case $1 in yes | true | on | 1) return 0 ;; no | false | off | 0) return 1 ;; esac
  refuse "not a boolean: $1"
}

# The KEY=VALUE lines of the [Service] section, in order.
service_settings() {
  awk '/^\[/ { inside = ($0 == "[Service]"); next }
       inside && !/^[ \t]*([#;]|$)/ { print }' "$1"
}

# --- outside: read and check every setting, then enter the namespaces ---------------------

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || refuse "usage: $0 UNIT_FILE COMMAND [ARGUMENTS...]"
  [ "$(id -u)" = 0 ] || refuse "needs root"
  unit=$1
  [ -r "$unit" ] || refuse "cannot read $unit"
  left=()
  namespaces=(--mount --uts)
  while IFS= read -r line; do
    key=${line%%=*}
    value=${line#*=}
    [[ $line == *=* ]] || refuse "not a setting in $unit: $line"
    if listed "$key" "${seccomp_settings[@]}"; then
      left+=("$key")
      continue
    fi
    listed "$key" "${manager_settings[@]}" && continue
    case $key in
      User) [ "$value" = root ] || refuse "User=$value: only root is supported" ;;
      UMask) [[ $value =~ ^[0-7]{1,4}$ ]] || refuse "UMask=$value is not octal" ;;
      Nice) [[ $value =~ ^-?[0-9]+$ ]] || refuse "Nice=$value is not a number" ;;
      IOSchedulingClass)
        case $value in realtime | best-effort | idle | [0-3]) ;; *) refuse "IOSchedulingClass=$value is not known" ;; esac
        ;;
      IOSchedulingPriority) [[ $value =~ ^[0-7]$ ]] || refuse "IOSchedulingPriority=$value is not 0 to 7" ;;
      CapabilityBoundingSet | NoNewPrivileges | PrivateTmp | PrivateDevices | ProtectHome | \
        ProtectSystem | ReadWritePaths | ReadOnlyPaths | StateDirectory | StateDirectoryMode | \
        RuntimeDirectory | RuntimeDirectoryMode | PrivateMounts | \
        ProtectKernelTunables | ProtectKernelModules | ProtectKernelLogs | \
        ProtectControlGroups | ProtectHostname | ProtectProc | ProcSubset) ;;
      PrivateIPC)
        if yes_value "$value"; then namespaces+=(--ipc); fi
        ;;
      ProtectClock)
        # Its capability part is applied; the filter of clock calls is not.
        left+=("ProtectClock(system calls)")
        ;;
      *) refuse "does not know how to apply $key=$value from $unit: stopping" ;;
    esac
  done < <(service_settings "$unit")
  [ ${#left[@]} -eq 0 ] ||
    say "applied every setting of $unit but these, which need the service manager's" \
      "seccomp/BPF filters and are covered by the test in a booted systemd only: ${left[*]}"
  # Mount and UTS namespaces need no new process: COMMAND keeps this process ID.
  exec unshare "${namespaces[@]}" --propagation private -- "$0" --inside "$@"
fi

# --- inside the new namespaces: apply, then become COMMAND ---------------------------------

shift
unit=$1
shift

# Read-only remounts of PATH and of everything mounted below it, but for the kernel's own file
# systems under "/" (the settings below narrow those).
read_only() {
  local path=$1 mountpoint
  [ -e "$path" ] || return 0
  [ "$path" = / ] || mount --rbind "$path" "$path"
  while IFS= read -r mountpoint; do
    [[ $path == / && $mountpoint =~ ^/(dev|proc|sys)(/|$) ]] && continue
    [[ $private_tmp == 1 && $mountpoint =~ ^/(var/)?tmp$ ]] && continue
    mount -o remount,bind,ro "$mountpoint" 2>/dev/null ||
      refuse "cannot make $mountpoint read-only"
  done < <(findmnt -R -l -n -o TARGET "$path")
}
writable() {  # a path given back to writing below a read-only one ("-" first: may be missing)
  local path=${1#-}
  if [ ! -e "$path" ]; then
    [[ $1 == -* ]] && return 0
    refuse "ReadWritePaths: $path does not exist"
  fi
  mount --bind "$path" "$path"
  mount -o remount,bind,rw "$path"
}
read_only_again() {  # a path made read-only below a writable one ("-" first: may be missing)
  local path=${1#-}
  if [ ! -e "$path" ]; then
    [[ $1 == -* ]] && return 0
    refuse "ReadOnlyPaths: $path does not exist"
  fi
  read_only "$path"
}
inaccessible() {
  local path=$1
  [ -e "$path" ] || return 0
  if [ -d "$path" ]; then
    mount -t tmpfs -o ro,mode=000,nosuid,nodev,noexec kvx-inaccessible "$path"
  else
    local empty
    empty=$(mktemp /tmp/.kvx-inaccessible.XXXXXX)
    chmod 000 "$empty"
    mount --bind -o ro "$empty" "$path"
    rm -f "$empty"
  fi
}

private_devices() {
  local dev node
  dev=$(mktemp -d /tmp/.kvx-dev.XXXXXX)
  mount -t tmpfs -o mode=0755,nosuid,noexec kvx-dev "$dev"
  for node in null zero full random urandom tty; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
  done
  mkdir -p "$dev/shm" "$dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev kvx-shm "$dev/shm"
  ln -s /proc/self/fd "$dev/fd"
  ln -s /proc/self/fd/0 "$dev/stdin"
  ln -s /proc/self/fd/1 "$dev/stdout"
  ln -s /proc/self/fd/2 "$dev/stderr"
  # -n: /run, where mount keeps its own records, may be read-only by now.
  mount -n --move "$dev" /dev
  rmdir "$dev"
}

nice_value="" io_class="" io_priority=""
bounding="" no_new_privs=0 umask_value=0022 protect_system="" home=""
private_tmp=0 devices=0 clock=0 tunables=0 modules=0 logs=0 cgroups=0 hidepid="" subset=""
state_directories=() state_mode=0755 runtime_directories=() runtime_mode=0755 writable_paths=()
read_only_paths=()
while IFS= read -r line; do
  key=${line%%=*}
  value=${line#*=}
  case $key in
    UMask) umask_value=$value ;;
    Nice) nice_value=$value ;;
    IOSchedulingClass) io_class=$value ;;
    IOSchedulingPriority) io_priority=$value ;;
    CapabilityBoundingSet) bounding+=" $value" ;;
    NoNewPrivileges) yes_value "$value" && no_new_privs=1 ;;
    ProtectSystem) protect_system=$value ;;
    ProtectHome) home=$value ;;
    ReadWritePaths) read -ra more <<<"$value" && writable_paths+=("${more[@]}") ;;
    ReadOnlyPaths) read -ra more <<<"$value" && read_only_paths+=("${more[@]}") ;;
    StateDirectory) read -ra more <<<"$value" && state_directories+=("${more[@]}") ;;
    StateDirectoryMode) state_mode=$value ;;
    RuntimeDirectory) read -ra more <<<"$value" && runtime_directories+=("${more[@]}") ;;
    RuntimeDirectoryMode) runtime_mode=$value ;;
    PrivateMounts) ;;  # the mount namespace is always private here
    PrivateTmp) yes_value "$value" && private_tmp=1 ;;
    PrivateDevices) yes_value "$value" && devices=1 ;;
    ProtectKernelTunables) yes_value "$value" && tunables=1 ;;
    ProtectKernelModules) yes_value "$value" && modules=1 ;;
    ProtectKernelLogs) yes_value "$value" && logs=1 ;;
    ProtectControlGroups) yes_value "$value" && cgroups=1 ;;
    ProtectHostname) yes_value "$value" || true ;;  # the UTS namespace is always private here
    ProtectClock) yes_value "$value" && clock=1 ;;
    ProtectProc) hidepid=$value ;;
    ProcSubset) subset=$value ;;
  esac
done < <(service_settings "$unit")

mount --make-rprivate /
if [ -n "$hidepid" ] || [ -n "$subset" ]; then
  options=""
  [ -z "$hidepid" ] || [ "$hidepid" = default ] || options+="hidepid=$hidepid,"
  [ -z "$subset" ] || [ "$subset" = all ] || options+="subset=$subset,"
  mount -t proc -o "${options%,}" kvx-proc /proc
fi
for directory in "${state_directories[@]}"; do
  install -d -m "$state_mode" "/var/lib/$directory"
  writable_paths+=("/var/lib/$directory")
done
# Not the unit's: the crash-point harness records the tool runs it stages from inside the
# service's view, in its own directory, which the sandbox names here.
for path in ${KVX_HARNESS_WRITABLE:-}; do writable_paths+=("$path"); done
for directory in "${runtime_directories[@]}"; do
  install -d -m "$runtime_mode" "/run/$directory"
  writable_paths+=("/run/$directory")
done
# The private /tmp comes first: it stays writable under a read-only tree, as systemd keeps it,
# and the staging files of the settings below go there.
if [ "$private_tmp" = 1 ]; then
  for path in /tmp /var/tmp; do mount -t tmpfs -o mode=1777,nosuid,nodev kvx-tmp "$path"; done
elif [ "$protect_system" = strict ]; then
  refuse "ProtectSystem=strict without PrivateTmp=yes leaves no place to stage mounts"
fi
case $protect_system in
  "" | no | false) ;;
  yes | true) for path in /usr /boot /efi; do read_only "$path"; done ;;
  full) for path in /usr /boot /efi /etc; do read_only "$path"; done ;;
  strict)
    read_only /
    # The kernel's own file systems stay as they were; the settings below narrow them.
    for path in /dev /proc /sys; do mount --rbind "$path" "$path"; done
    ;;
  *) refuse "ProtectSystem=$protect_system is not known" ;;
esac
case $home in
  "" | no | false) ;;
  read-only) for path in /home /root /run/user; do read_only "$path"; done ;;
  yes | true) for path in /home /root /run/user; do inaccessible "$path"; done ;;
  tmpfs) for path in /home /root /run/user; do
    [ -d "$path" ] && mount -t tmpfs -o ro,mode=0755 kvx-home "$path"
  done ;;
  *) refuse "ProtectHome=$home is not known" ;;
esac
for path in "${writable_paths[@]}"; do writable "$path"; done
# The unit's read-only paths lie below its writable ones (files of /etc), so they come after.
for path in "${read_only_paths[@]}"; do read_only_again "$path"; done
[ "$devices" = 0 ] || private_devices
if [ "$tunables" = 1 ]; then
  for path in /proc/sys /proc/sysrq-trigger /proc/latency_stats /proc/fs /proc/irq /proc/acpi \
    /proc/bus /sys; do read_only "$path"; done
fi
[ "$modules" = 0 ] || for path in /usr/lib/modules /lib/modules; do inaccessible "$path"; done
[ "$logs" = 0 ] || for path in /proc/kmsg /dev/kmsg; do inaccessible "$path"; done
[ "$cgroups" = 0 ] || read_only /sys/fs/cgroup

# What systemd takes from the bounding set for these settings.
drop=()
[ "$devices" = 0 ] || drop+=(CAP_MKNOD CAP_SYS_RAWIO)
[ "$modules" = 0 ] || drop+=(CAP_SYS_MODULE)
[ "$logs" = 0 ] || drop+=(CAP_SYSLOG)
[ "$clock" = 0 ] || drop+=(CAP_SYS_TIME CAP_WAKE_ALARM)
# What the test harness takes away on top (space-separated names).
# shellcheck disable=SC2206
drop+=(${KVX_HARNESS_DROP:-})
capabilities=""
for capability in $bounding; do
  case " ${drop[*]} " in *" $capability "*) continue ;; esac
  capabilities+=",+${capability#CAP_}"
done
setpriv_options=(--inh-caps=-all --ambient-caps=-all)
[ -z "$bounding" ] || setpriv_options+=(--bounding-set="-all${capabilities,,}")
[ "$no_new_privs" = 0 ] || setpriv_options+=(--no-new-privs)
umask "$umask_value"
# Scheduling priorities are kept across exec, as the service manager's are.
[ -z "$nice_value" ] || renice -n "$nice_value" -p $$ >/dev/null
if [ -n "$io_class" ]; then
  io_options=(-c "$io_class")
  [ -z "$io_priority" ] || io_options+=(-n "$io_priority")
  ionice "${io_options[@]}" -p $$
fi
exec setpriv "${setpriv_options[@]}" -- "$@"
