#!/usr/bin/env bash
# Kills the service with SIGKILL at every tool run of a block's start, of the guard's repair
# of a lost enable reference (which takes a new one and stores its token), and of a running
# block's growth by a website (after which the block must be the old or the grown one whole),
# once before and once
# after the real tool ran, and at every change of a browser policy file of a block, each time in
# a fresh sandbox, and checks that the block still ends at its deadline without a trace.
# Sandboxes run a few at a time: they mostly wait for deadlines.
# Usage: crash_points.sh BUILD_DIR [PARALLEL]. Exit 77 (skipped) without root.
#
# One trace is expected at one point only and reported apart: an enable reference taken by
# "pfctl -E" whose token the service had not saved yet when it died (the service stores the
# token right after that run), once for the start and once for the repair. Nothing can give it
# back (its token is known to nobody); the filter then stays enabled, with no rules, until
# reboot. More such points fail the test.
set -euo pipefail
export LC_ALL=C
# The system tools by their usual places, whatever PATH the caller had.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
here=$(cd "$(dirname "$0")" && pwd)
build=$1
parallel=${2:-6}
[ "$(id -u)" = 0 ] || {
  echo "needs root: skipped"
  exit 77
}
export KVX_SANDBOX_WEB=0

# The changes of browser policy files and their record, from the start to the end of a block,
# are points too: the service is killed as it enters each (strace's fault injection). Traced,
# the service cannot run confined (its system-call filter refuses ptrace), so only unconfined.
file_points=""
if [ "${KVX_CONFINED:-0}" = 0 ]; then
  file_points=$("$here/sandbox.sh" "$build" "$here/scenario_crash.sh" file-count |
    sed -n 's/^RUN //p')
  echo "A block makes $(wc -l <<<"$file_points") changes of browser policy files:"
  while IFS= read -r change; do echo "  $change"; done <<<"$file_points"
  [ -n "$file_points" ]
else
  echo "Confined: the changes of browser policy files are not taken as points."
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for phase in start repair extend; do
  runs=$("$here/sandbox.sh" "$build" "$here/scenario_crash.sh" count 0 "$phase" |
    sed -n 's/^RUN //p')
  total=$(wc -l <<<"$runs")
  echo "A $phase runs $total tools:"
  while IFS= read -r run; do echo "  $run"; done <<<"$runs"
  [ "$total" -gt 0 ]
  for point in $(seq "$total"); do
    for mode in before after; do
      while [ "$(jobs -r | wc -l)" -ge "$parallel" ]; do wait -n || true; done
      ("$here/sandbox.sh" "$build" "$here/scenario_crash.sh" "$mode" "$point" "$phase" \
        >"$results/$phase-$(printf %02d "$point")-$mode" 2>&1 || true) &
    done
  done
done
mapfile -t changes < <(cut -d' ' -f1 <<<"$file_points" | grep -v '^$' || true)
for point in "${changes[@]}"; do
  while [ "$(jobs -r | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  ("$here/sandbox.sh" "$build" "$here/scenario_crash.sh" file "$point" \
    >"$results/file-$point" 2>&1 || true) &
done
wait

failed=0
phases=(start repair extend)
[ ${#changes[@]} = 0 ] || phases+=(file)
for phase in "${phases[@]}"; do
  tried=0 clean=0 leaked=0 other=0
  for file in "$results/$phase"-*; do
    tried=$((tried + 1))
    line=$(grep '^RESULT ' "$file" || echo "RESULT $(basename "$file"): no result")
    echo "$line"
    case $line in
      *": clean") clean=$((clean + 1)) ;;
      *": TRACE LEFT: enable-reference(1)") leaked=$((leaked + 1)) ;;
      *)
        other=$((other + 1))
        sed 's/^/    /' "$file"
        ;;
    esac
  done
  echo "$phase: crash points tried: $tried, ended clean: $clean, only an unsaved enable reference left: $leaked, other traces: $other"
  if [ "$leaked" -le 1 ]; then
    echo "$phase: leaking points: $leaked (at most 1 allowed: after \"pfctl -E\", before its token is saved)"
  else
    echo "$phase: leaking points: $leaked, more than the 1 allowed: a token is saved too late"
  fi
  [ "$other" = 0 ] && [ "$leaked" -le 1 ] || failed=1
done
[ "$failed" = 0 ]
