#!/usr/bin/env bash
# rootfs.sh PACKAGE...: prints the path of a cached tarball of a minimal Debian root file system
# with systemd, dbus, the tools the system test drives and the given packages. The first run
# builds it with debootstrap (a few minutes); later runs with the same package list reuse it.
# The cache lives outside the source tree, in KVX_SYSTEM_CACHE.
set -euo pipefail

cache=${KVX_SYSTEM_CACHE:-/var/cache/kolvex-system-test}

# What the test itself runs inside: a name server, a web server, a TCP probe, the live nftables
# rules, users and their processes.
base=(systemd systemd-sysv dbus init-system-helpers dnsmasq-base python3 curl iproute2 nftables
  procps passwd)
mapfile -t packages < <(printf '%s\n' "${base[@]}" "$@" | sort -u)

# The host's own release and mirror: the container runs the same Debian as the build.
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
  2>/dev/null | grep -v security | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $0 !~ /security/ {print $2; exit}' \
  /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || {
  echo "rootfs: no Debian mirror in the host's apt sources" >&2
  exit 1
}

key=$(printf '%s\n' "$suite" "${packages[@]}" | sha256sum | cut -c1-16)
tarball="$cache/rootfs-$suite-$key.tar"
if [ -s "$tarball" ]; then
  echo "$tarball"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
include=$(
  IFS=,
  echo "${packages[*]}"
)
echo "rootfs: debootstrap $suite with ${packages[*]} (once; cached as $tarball)" >&2
debootstrap --variant=minbase --include="$include" "$suite" "$work/root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log" >&2
  exit 1
}
# No downloads happen inside: the container has no network.
rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*_Packages
echo kolvex-test >"$work/root/etc/hostname"
tar -C "$work/root" --numeric-owner -cf "$work/rootfs.tar" .
mv "$work/rootfs.tar" "$tarball"
echo "$tarball"
