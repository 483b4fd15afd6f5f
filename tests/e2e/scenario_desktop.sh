# shellcheck shell=bash
# Desktop applications as a Linux user has them: a game started in the application scope a
# desktop gives it, and a Python script application. Both are blocked by the names the menu
# shows, closed within the tick while the block runs, and left alone after the deadline.
# Sourced by sandbox.sh. KVX_BLOCK_SECONDS sets the length of the block (20 by default).

block_seconds=${KVX_BLOCK_SECONDS:-20}
scenario_began=$SECONDS
say() { printf '\n== [+%ss] %s\n' "$((SECONDS - scenario_began))" "$*"; }
show() {
  printf '   %s$ %s\n' "$KVX_OWNER" "$*"
  as_owner "$@" 2>&1 | sed 's/^/     /' || true
}

home=/home/$KVX_OWNER
entries=$home/.local/share/applications
game=$home/games/focus-game/focus-game
notes=$home/notes/notes.py
other_script=$home/notes/other.py

# The owner's own entries and programs, as a user installs them.
install -d -m 0755 "$home/.local" "$home/.local/share" "$entries" "$home/games" \
  "$home/games/focus-game" "$home/notes"
# A program of its own: sleep with bytes of its own after it, so that its content is not that
# of /usr/bin/sleep, which a block closes wherever it finds it.
cp /usr/bin/sleep "$game"
printf '\nfocus-game\n' >>"$game"
printf '#!/usr/bin/python3\nimport time\ntime.sleep(600)\n' >"$notes"
printf 'import time\ntime.sleep(600)\n' >"$other_script"
printf '[Desktop Entry]\nType=Application\nName=Focus Game\nExec=%s %%U\n' "$game" \
  >"$entries/org.example.FocusGame.desktop"
printf '[Desktop Entry]\nType=Application\nName=Focus Notes\nExec=python3 %s\n' "$notes" \
  >"$entries/focus-notes.desktop"
chown -R "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/.local" "$home/games" "$home/notes"

# The unified control group hierarchy, where a desktop puts each application it starts.
cgroup_root=$(findmnt -n -t cgroup2 -o TARGET | head -n 1)
# Named after the sandbox: inside its PID namespace every scenario is process 1.
scopes=$cgroup_root/$(basename "$KVX_SANDBOX")
mkdir -p "$scopes"
scope_count=0
cleanup_scopes() {
  local scope
  for scope in "$scopes"/*/; do
    [ -d "$scope" ] || continue
    while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$scope/cgroup.procs"
    for _ in $(seq 50); do rmdir "$scope" 2>/dev/null && break; sleep 0.05; done
  done
  rmdir "$scopes" 2>/dev/null || true
}
trap cleanup_scopes EXIT

# Starts PROGRAM ARGUMENTS... as the owner; prints its process ID once it runs.
start_as_owner() {
  (exec_as_uid "$KVX_OWNER_UID" "$KVX_OWNER" "$@" </dev/null >/dev/null 2>&1) &
  local pid=$! _
  for _ in $(seq 40); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != /usr/bin/setpriv ] && break
    sleep 0.025
  done
  echo "$pid"
}
# Starts the game in a scope of its own, as a desktop does, with a helper beside it that
# runs a shared program (as browsers' content processes do); prints both process IDs.
start_game() {
  scope_count=$((scope_count + 1))
  local scope=$scopes/app-gnome-org.example.FocusGame-$scope_count.scope
  mkdir -p "$scope"
  local game_pid helper_pid
  game_pid=$(start_as_owner "$game" 600)
  helper_pid=$(start_as_owner /usr/bin/sleep 600)
  echo "$game_pid" >"$scope/cgroup.procs"
  echo "$helper_pid" >"$scope/cgroup.procs"
  echo "$game_pid $helper_pid"
}
all_gone_within() {
  local seconds=$1 pid
  shift
  for pid in "$@"; do kvx_gone_within "$pid" "$seconds" || return 1; done
}
none_gone_within() {
  local seconds=$1 pid
  shift
  sleep "$seconds"
  for pid in "$@"; do kvx_gone_within "$pid" 0 && return 1; done
  return 0
}

kvx_service_start

say "The owner's menu: the apps tarnlock can block"
show "$KVX_LIBEXEC/tarnlock" apps focus

say "Before the block: the game (in its desktop scope, with a helper) and the notes script run"
read -r game_pid helper_pid <<<"$(start_game)"
notes_pid=$(start_as_owner /usr/bin/python3 "$notes")
other_pid=$(start_as_owner /usr/bin/python3 "$other_script")
sleep_pid=$(start_as_owner /usr/bin/sleep 600)
show cat "/proc/$game_pid/cgroup"
check "all run" yes "$(none_gone_within 1 "$game_pid" "$helper_pid" "$notes_pid" && echo yes)"

say "$KVX_OWNER blocks both by name for ${block_seconds}s"
started=$(date +%s)
show "$KVX_LIBEXEC/tarnlock" start --for "${block_seconds}s" --app "focus game" --app "Focus Notes"
check "the block is running" present "$(kvx_state_file)"
check "the game and its helper were closed" yes \
  "$(all_gone_within 2 "$game_pid" "$helper_pid" && echo yes)"
check "the notes script was closed" yes "$(all_gone_within 2 "$notes_pid" && echo yes)"
check "another Python script and a program in /usr/bin still run" yes \
  "$(none_gone_within 2 "$other_pid" "$sleep_pid" && echo yes)"

say "Started again during the block, they are closed within the tick"
read -r game_pid helper_pid <<<"$(start_game)"
notes_pid=$(start_as_owner /usr/bin/python3 "$notes")
check "the game and its helper closed again" yes \
  "$(all_gone_within 2 "$game_pid" "$helper_pid" && echo yes)"
check "the notes script closed again" yes "$(all_gone_within 2 "$notes_pid" && echo yes)"
show "$KVX_LIBEXEC/tarnlock" status

left=$((started + block_seconds - $(date +%s)))
say "Waiting for the deadline (about ${left}s)"
check "state file removed at the deadline" absent \
  "$(eventually $((left + 30)) absent kvx_state_file)"
read -r game_pid helper_pid <<<"$(start_game)"
notes_pid=$(start_as_owner /usr/bin/python3 "$notes")
check "after the deadline the game, its helper and the script run untouched" yes \
  "$(none_gone_within 3 "$game_pid" "$helper_pid" "$notes_pid" && echo yes)"
kill "$game_pid" "$helper_pid" "$notes_pid" "$other_pid" "$sleep_pid" 2>/dev/null || true

printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
