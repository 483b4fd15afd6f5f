# shellcheck shell=bash
# A short block over a hosts file of the given mode and owner (MODE as stat prints it, and a
# user ID): the section is written and removed again, and the file keeps its mode and owner.
# Arguments: MODE OWNER_UID. Sourced by sandbox.sh.

mode=$1
owner=$2
block_seconds=${KVX_BLOCK_SECONDS:-6}
chown "$owner:$owner" /etc/hosts
chmod "$mode" /etc/hosts
attributes() { stat -c '%a %u:%g' /etc/hosts; }

kvx_service_start
started=$(date +%s)
kvx_start_site_block "$block_seconds"
check "hosts section written" present "$(kvx_hosts_section)"
check "the name resolves to 0.0.0.0 and :: only" "0.0.0.0 ::" "$(kvx_resolve "$KVX_SITE")"
check "mode and owner kept while blocked" "$mode $owner:$owner" "$(attributes)"

left=$((started + block_seconds - $(date +%s)))
check "state file removed at the deadline" absent \
  "$(eventually $((left + 30)) absent kvx_state_file)"
check "hosts section removed" absent "$(kvx_hosts_section)"
check "mode and owner kept after the block" "$mode $owner:$owner" "$(attributes)"
check "no temporary files left in /etc" 0 "$(kvx_stray_files)"
[ "$KVX_FAILURES" = 0 ] || {
  echo "service log:"
  cat "$KVX_LOGS/service.log"
}
printf '\n%s\n' "$KVX_FAILURES checks failed"
[ "$KVX_FAILURES" = 0 ]
