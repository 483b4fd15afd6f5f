#!/usr/bin/env bash
# Runs a scenario against the real, signed service and client inside private mount, network
# and PID namespaces. /etc (hosts, resolv.conf, pf.conf, users), /var/lib (the service's state),
# /usr/libexec (the service and its tools), /run and /home come from a temporary directory, so
# nothing of the host changes; packet filtering happens in the sandbox's own nftables; the
# test website lives in a network namespace of its own on documentation addresses with no
# route out. Everything is gone when the scenario ends.
#
# Usage: sandbox.sh BUILD_DIR SCENARIO [ARGUMENTS...]
#   SCENARIO is a bash file, sourced inside the sandbox with the helpers of lib/sandbox-lib.sh;
#   its exit status is the sandbox's. KVX_SANDBOX_WEB=0 leaves out the website's HTTP server.
# Exit status 77 (skipped) when not run as root.
set -euo pipefail
export LC_ALL=C
# The system tools by their usual places, whatever PATH the caller had.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

if [ "${1:-}" != --inside ]; then
  if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SCENARIO [ARGUMENTS...]" >&2
    exit 2
  fi
  if [ "$(id -u)" != 0 ]; then
    echo "the sandbox needs root (namespaces, mounts): skipped" >&2
    exit 77
  fi
  build=$(cd "$1" && pwd)
  scenario=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  shift 2
  sandbox=$(mktemp -d /tmp/kolvex-sandbox.XXXXXX)
  chmod 0755 "$sandbox"
  trap 'rm -rf "$sandbox"' EXIT
  rc=0
  # Where the sandbox comes from: a test host that gates execs refuses to run in it.
  KVX_OUTER_MOUNT_NS=$(readlink /proc/self/ns/mnt)
  export KVX_OUTER_MOUNT_NS
  # The connector socket is opened and subscribed out here, in the initial namespaces.
  /usr/bin/python3 "$(dirname "$0")/lib/connector.py" \
    unshare --mount --net --pid --fork --mount-proc --propagation private -- \
    "$0" --inside "$sandbox" "$build" "$scenario" "$@" || rc=$?
  exit "$rc"
fi

shift
KVX_SANDBOX=$1
KVX_BUILD=$2
scenario=$3
shift 3
KVX_E2E_DIR=$(cd "$(dirname "$0")" && pwd)
KVX_SOURCE_DIR=$(cd "$KVX_E2E_DIR/../.." && pwd)
# shellcheck source=lib/website.sh
source "$KVX_E2E_DIR/lib/website.sh"
# shellcheck source=lib/sandbox-lib.sh
source "$KVX_E2E_DIR/lib/sandbox-lib.sh"

kvx_sandbox_mounts
kvx_sandbox_install
kvx_sandbox_users
kvx_sandbox_network
# shellcheck disable=SC1090
source "$scenario"
