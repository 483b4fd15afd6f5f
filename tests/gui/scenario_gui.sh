# shellcheck shell=bash
# The desktop window against the real service: sourced by tests/e2e/sandbox.sh with the case
# ("block", "planning", "plans", "other", or "unreachable", where the service is not started) and the directory for
# the screenshots. The window and its display stack
# run as the sandbox's users; kolvex_gui.py drives it and checks the machine as the e2e block
# scenario does.

gui_case=$1
gui_artifacts=$2
gui_seconds=${KVX_BLOCK_SECONDS:-30}
gui_source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
gui_work=$KVX_SANDBOX/gui

if [ ! -x "$KVX_BUILD/tools/kolvexapp/kolvex" ]; then
  echo "the desktop window is not built in $KVX_BUILD: skipped"
  exit 77
fi

# The window as an installation puts it, so that its path passes the service's peer check.
install -m 0755 -o root -g root "$KVX_BUILD/tools/kolvexapp/kolvex" "$KVX_LIBEXEC/"
# The test's scripts and its screenshots, where the sandbox's users may read and write.
install -d -m 0755 "$gui_work"
install -m 0644 "$gui_source"/*.py "$gui_work/"
install -d -m 0777 "$gui_work/artifacts"
# The X server's socket directory of this sandbox alone; only the empty standard directory is
# made on the host where it is missing, as X does at its first start.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777,size=1m kvx-x11 /tmp/.X11-unix

# The window lists the sandbox's test application, a bundle in the owner's ~/Applications.

gui_copy_artifacts() {
  mkdir -p "$gui_artifacts"
  cp -a "$gui_work/artifacts/." "$gui_artifacts/" 2>/dev/null || true
  cp "$KVX_LOGS/service.log" "$gui_artifacts/$gui_case-service.log" 2>/dev/null || true
}
trap gui_copy_artifacts EXIT

[ "$gui_case" = unreachable ] || kvx_service_start
gui_rc=0
case $gui_case in
  block)
    as_owner /usr/bin/python3 "$gui_work/kolvex_gui.py" block --app "$KVX_LIBEXEC/kolvex" \
      --artifacts "$gui_work/artifacts" --site "$KVX_SITE" --application "Focus Test" \
      --program "$KVX_APP/Contents/MacOS/FocusTest" --seconds "$gui_seconds" || gui_rc=$?
    ;;
  planning)
    as_owner /usr/bin/python3 "$gui_work/kolvex_gui.py" planning --app "$KVX_LIBEXEC/kolvex" \
      --artifacts "$gui_work/artifacts" --site "$KVX_SITE" || gui_rc=$?
    ;;
  plans)
    as_owner /usr/bin/python3 "$gui_work/kolvex_gui.py" plans --app "$KVX_LIBEXEC/kolvex" \
      --artifacts "$gui_work/artifacts" --site "$KVX_SITE" --application "Focus Test" || gui_rc=$?
    ;;
  unreachable)
    as_owner /usr/bin/python3 "$gui_work/kolvex_gui.py" unreachable --app "$KVX_LIBEXEC/kolvex" \
      --artifacts "$gui_work/artifacts" || gui_rc=$?
    ;;
  other)
    tarnlock_owner start --for 2m --site "$KVX_SITE" >/dev/null
    as_other /usr/bin/python3 "$gui_work/kolvex_gui.py" other --app "$KVX_LIBEXEC/kolvex" \
      --artifacts "$gui_work/artifacts" || gui_rc=$?
    ;;
esac
exit "$gui_rc"
