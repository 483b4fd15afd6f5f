#!/bin/bash
# Stands in the sandbox for a system tool the service runs (installed under the tool's name;
# the real tool is in /run/kolvex-sandbox/real/). While /run/kolvex-sandbox/crash/counting
# exists it numbers the runs and records them; the run whose number is in "pause-at" stops,
# before or after the real tool ran (as "mode" says), until the test has killed the service.
ctl=/run/kolvex-sandbox/crash
real=/run/kolvex-sandbox/real/$(basename "$0")

pause() {
  echo $$ >"$ctl/paused.tmp" && mv "$ctl/paused.tmp" "$ctl/paused"
  while [ ! -e "$ctl/resume" ]; do sleep 0.05; done
}

if [ -e "$ctl/counting" ]; then
  exec 9>>"$ctl/lock"
  flock 9
  number=$(($(cat "$ctl/count" 2>/dev/null || echo 0) + 1))
  echo "$number" >"$ctl/count"
  echo "$number $(basename "$0") $*" >>"$ctl/runs"
  exec 9>&-
  if [ "$number" = "$(cat "$ctl/pause-at" 2>/dev/null)" ]; then
    mode=$(cat "$ctl/mode")
    [ "$mode" = before ] && pause
    status=0
    "$real" "$@" || status=$?
    [ "$mode" = after ] && pause
    exit "$status"
  fi
fi
exec "$real" "$@"
