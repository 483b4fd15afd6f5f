# shellcheck shell=bash
# A determined owner tries to stall the service while a block of a game and a script runs:
# leases on files the service reads (a copy of the blocked script run by Python, a program
# that another entry of the menu names, across a restart of the service), a FUSE mount of
# their own that admits root and whose server then stops (with a copy of the script and an
# entry's program there, across a restart of the service), and a flood of same-size copies of
# the game. Each time another user's status is answered, and the blocked game started anew is
# closed. Sourced by sandbox.sh. The figures are printed beside the goals (status within
# 50 ms, the game closed within 1 s); the checks are generous, the goals are for bench runs.

home=/home/$KVX_OWNER
entries=$home/.local/share/applications
game=$home/games/focus-game/focus-game
notes=$home/notes/notes.py
leased_program=$home/leased/program
status_bound_ms=${KVX_STALL_STATUS_BOUND_MS:-1000}
close_bound_ms=${KVX_STALL_CLOSE_BOUND_MS:-2000}

install -d -m 0755 "$home/.local" "$home/.local/share" "$entries" "$home/games" \
  "$home/games/focus-game" "$home/notes" "$home/leased" "$home/copies"
cp /usr/bin/sleep "$game"
printf '\nfocus-game\n' >>"$game"
cp /usr/bin/sleep "$leased_program"
printf '\nleased\n' >>"$leased_program"
printf '#!/usr/bin/python3\nimport time\ntime.sleep(600)\n' >"$notes"
printf '[Desktop Entry]\nType=Application\nName=Focus Game\nExec=%s %%U\n' "$game" \
  >"$entries/org.example.FocusGame.desktop"
printf '[Desktop Entry]\nType=Application\nName=Focus Notes\nExec=python3 %s\n' "$notes" \
  >"$entries/focus-notes.desktop"
printf '[Desktop Entry]\nType=Application\nName=Leased\nExec=%s\n' "$leased_program" \
  >"$entries/leased.desktop"
chown -R "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/.local" "$home/games" "$home/notes" \
  "$home/leased" "$home/copies"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Everything the scenario starts is listed in started-pids, to be ended by its process ID.
start_as_owner() {
  (exec_as_uid "$KVX_OWNER_UID" "$KVX_OWNER" "$@" </dev/null >/dev/null 2>&1) &
  local pid=$! _
  echo "$pid" >>"$KVX_SANDBOX/started-pids"
  for _ in $(seq 40); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != /usr/bin/setpriv ] && break
    sleep 0.025
  done
  echo "$pid"
}
# A process of the owner that holds a write lease on FILE and never lets go; prints its ID.
lease_as_owner() {
  start_as_owner /usr/bin/python3 -c '
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, 1024, fcntl.F_WRLCK)  # F_SETLEASE
open(sys.argv[1] + ".held", "w").close()
time.sleep(600)' "$1"
}
# "present" once FILE exists.
exists() { if [ -e "$1" ]; then echo present; fi; }
# The slowest of ten status requests of another user, in ms.
slowest_status_ms() {
  local slowest=0 began took _
  for _ in $(seq 10); do
    began=$(now_ms)
    tarnlock_other status >/dev/null 2>&1 || true
    took=$(($(now_ms) - began))
    [ "$took" -gt "$slowest" ] && slowest=$took
  done
  echo "$slowest"
}
# How long the blocked game, started now, lives, in ms (5000: it was not closed).
game_lives_ms() {
  local pid began
  pid=$(start_as_owner "$game" 600)
  began=$(now_ms)
  if kvx_gone_within "$pid" 5; then
    echo $(($(now_ms) - began))
  else
    kill -KILL "$pid" 2>/dev/null || true
    echo 5000
  fi
}
figures=()
# Measures and checks status and the game's closing under the attack named LABEL.
measure() {
  local label=$1 status_ms lives_ms
  status_ms=$(slowest_status_ms)
  lives_ms=$(game_lives_ms)
  check "$label: another user's status answered within ${status_bound_ms} ms" yes \
    "$([ "$status_ms" -le "$status_bound_ms" ] && echo yes || echo "no (${status_ms} ms)")"
  check "$label: the blocked game closed within ${close_bound_ms} ms" yes \
    "$([ "$lives_ms" -le "$close_bound_ms" ] && echo yes || echo "no (${lives_ms} ms)")"
  figures+=("$(printf '  %-44s status %5d ms (goal 50)   game closed after %5d ms (goal 1000)' \
    "$label" "$status_ms" "$lives_ms")")
}

kvx_service_start
tarnlock_owner start --for 600s --app "focus game" --app "Focus Notes" >/dev/null
check "the block is running" present "$(kvx_state_file)"
measure "no attack"

# A copy of the blocked script, leased by its owner and run by Python: the scan cannot read it
# without waiting, and a file of the script's size that cannot be read is closed.
cp "$notes" "$home/copies/notes.py"
chown "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/copies/notes.py"
script_lease=$(lease_as_owner "$home/copies/notes.py")
check "the owner holds a lease on the copy" present "$(eventually 5 present exists "$home/copies/notes.py.held")"
leased_python=$(start_as_owner /usr/bin/python3 "$home/copies/notes.py")
measure "a leased copy of the script"
check "the Python reading the leased copy was closed" yes \
  "$(kvx_gone_within "$leased_python" 3 && echo yes || echo no)"
kill -KILL "$script_lease" 2>/dev/null || true

# A leased program that another entry names, read by the start and by recovery: the service
# is restarted while the lease is held and must enforce again at once.
program_lease=$(lease_as_owner "$leased_program")
check "the owner holds a lease on the program" present "$(eventually 5 present exists "$leased_program.held")"
kvx_service_kill
kvx_service_start
measure "a leased entry's program, after a restart"
kill -KILL "$program_lease" 2>/dev/null || true

# Same-size copies of the game, each a new file version, started again and again.
flood() {
  local i
  for i in $(seq 40); do
    cp "$game" "$home/copies/game-$i"
    chown "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/copies/game-$i"
    start_as_owner "$home/copies/game-$i" 600 >/dev/null
  done
}
flood
measure "40 same-size copies of the game"

# The owner's own FUSE mount that admits root (allow_other): in this sandbox only, the owner may
# open /dev/fuse and fuse.conf allows it. The server is then stopped.
if command -v bindfs >/dev/null; then
  mkdir -p /run/kolvex-sandbox/dev
  mount -t tmpfs kvx-dev /run/kolvex-sandbox/dev
  mknod -m 0666 /run/kolvex-sandbox/dev/fuse c 10 229
  mount --bind /run/kolvex-sandbox/dev/fuse /dev/fuse
  kvx_require_sandbox_mounts
  echo user_allow_other >/etc/fuse.conf
  install -d -m 0755 -o "$KVX_OWNER_UID" -g "$KVX_OWNER_UID" "$home/fuse-source" "$home/fuse"
  # Not the game: a program of the owner's own, which the scan would look at every second.
  cp /usr/bin/sleep "$home/fuse-source/tool"
  printf '\nanother tool\n' >>"$home/fuse-source/tool"
  chown "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/fuse-source/tool"
  server=$(start_as_owner /usr/bin/bindfs -f -o allow_other "$home/fuse-source" "$home/fuse")
  check "the owner's FUSE mount serves" present "$(eventually 10 present exists "$home/fuse/tool")"
  fuse_tool=$(start_as_owner "$home/fuse/tool" 600)
  # A copy of the blocked script there, run by Python, and an entry of the menu whose program
  # lies there, which every start and recovery reads with the rest of the menu.
  cp "$notes" "$home/fuse-source/notes.py"
  chown "$KVX_OWNER_UID:$KVX_OWNER_UID" "$home/fuse-source/notes.py"
  fuse_script=$(start_as_owner /usr/bin/python3 "$home/fuse/notes.py")
  printf '[Desktop Entry]\nType=Application\nName=Fuse Tool\nExec=%s\n' "$home/fuse/tool" \
    >"$entries/fuse-tool.desktop"
  kill -STOP "$server"
  sleep 1.5  # past the attributes the kernel keeps: any look would ask the server
  measure "a stopped FUSE server of the owner's"
  # Never asked, it cannot be told apart from the block's programs: closed like them.
  check "the owner's program on their FUSE mount was closed" yes \
    "$(kvx_gone_within "$fuse_tool" 3 && echo yes || echo no)"
  check "the owner's script on their FUSE mount was closed" yes \
    "$(kvx_gone_within "$fuse_script" 3 && echo yes || echo no)"
  # Recovery reads the menu again: the entry's program there is never looked up.
  kvx_service_kill
  kvx_service_start
  measure "the same, after a restart"
  kill -CONT "$server"
  umount -l "$home/fuse" 2>/dev/null || true
  kill -KILL "$server" 2>/dev/null || true
else
  echo "no bindfs: the FUSE attack is left out"
fi

check "the service still answers" 2 "$(tarnlock_owner version 2>&1 | grep -o '[0-9]*$')"
while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$KVX_SANDBOX/started-pids"

printf '\nstall figures:\n'
printf '%s\n' "${figures[@]}"
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
