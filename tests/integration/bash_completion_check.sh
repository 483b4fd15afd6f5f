#!/usr/bin/env bash
# Checks tarnlock's bash completion against a stand-in tarnlock whose catalogue is fixed: the
# commands, the options of each, and --app completed with the catalogue's names and IDs.
# Usage: bash_completion_check.sh COMPLETION_FILE. Exit 77 (skipped) without bash-completion.
set -uo pipefail
export LC_ALL=C.UTF-8
completion=$1
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || {
  echo "bash-completion is not installed (scripts/setup installs it): skipped"
  exit 77
}
stand_in=$(mktemp -d)
trap 'rm -rf "$stand_in"' EXIT
# What "tarnlock apps --json" prints, with a quote and a non-ASCII letter in the names, a
# backslash before a "u", and a name escaped as a non-UTF-8 locale escapes it.
cat >"$stand_in/tarnlock" <<'STANDIN'
#!/bin/sh
if [ "$1 $2 $3" = "plan list --json" ]; then
  printf '%s\n' '{"ok":true,"plans":[{"next":null,"plan":{"applications":[{"bundleIdentifier":"a.desktop","name":"Not a plan","path":"/a.desktop"}],"days":["mon"],"domains":[],"id":"X","lengthMinutes":60,"name":"Deep work","startMinute":540,"timeZone":"UTC"}},{"next":null,"plan":{"applications":[],"days":["sat"],"domains":["example.com"],"id":"Y","lengthMinutes":90,"name":"Weekend","startMinute":600,"timeZone":"UTC"}}]}'
  exit 0
fi
[ "$1 $2" = "apps --json" ] || exit 1
printf '%s\n' '{"applications":[{"bundleIdentifier":"org.example.FocusNotes.desktop","kind":"desktop","name":"Focus Notes","path":"/usr/share/applications/org.example.FocusNotes.desktop","protected":false},{"bundleIdentifier":"com.example.focustest","kind":"bundle","name":"Focus Test","path":"/home/u/Applications/Focus Test.app","protected":false},{"bundleIdentifier":"org.example.Quote.desktop","kind":"desktop","name":"The \"Q\" Café","path":"/usr/share/applications/org.example.Quote.desktop","protected":false},{"bundleIdentifier":"org.example.Bar","kind":"desktop","name":"Caf\u00e9 Bar","path":"/usr/share/applications/org.example.Bar.desktop","protected":false},{"bundleIdentifier":"org.example.Backup","kind":"desktop","name":"Back\\up","path":"/usr/share/applications/org.example.Backup.desktop","protected":false}],"ok":true}'
STANDIN
chmod +x "$stand_in/tarnlock"
export PATH="$stand_in:$PATH"

# shellcheck disable=SC1090
source "$library"
# shellcheck disable=SC1090
source "$completion"

failures=0
# check WHAT EXPECTED WORD...: completes the last WORD of "tarnlock WORD..." and compares the
# candidates, sorted, one a line, with EXPECTED.
check() {
  local what=$1 expected=$2
  shift 2
  COMP_WORDS=(tarnlock "$@")
  COMP_CWORD=$#
  # As bash splits "--for=4": three words, "--for", "=" and "4", with no space between them.
  local word previous="" line=tarnlock
  for word in "$@"; do
    if [[ $word == = || $previous == = ]]; then line+=$word; else line+=" $word"; fi
    previous=$word
  done
  COMP_LINE=$line
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarnlock
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | sed '/^$/d')
  if [ "$actual" = "$expected" ]; then
    echo "ok   $what"
  else
    echo "FAIL $what: expected"
    printf "       %s\n" "$expected"
    echo "     got"
    printf "       %s\n" "$actual"
    failures=$((failures + 1))
  fi
}

check "every command" $'--help\nadd\napps\nextend\nplan\nstart\nstatus\nversion' ""
check "the plan commands" $'--help\nadd\nchange\nkeep\nlist\nremove' plan ""
check "the options of plan add" \
  $'--app\n--at\n--days\n--for\n--help\n--json\n--name\n--site\n--sites-file\n--socket\n--time-zone' \
  plan add -
check "the options of plan list" $'--help\n--json\n--socket' plan list -
check "plan change: the plans by name" $'Deep work\nWeekend' plan change ""
check "plan remove: a plan by its start" "Weekend" plan remove We
check "plan add --days" $'weekdays\nweekends' plan add --days wee
check "plan add --app: the catalogue" $'Focus Notes\nFocus Test' plan add --app Fo
check "apps by its first letters" "apps" "ap"
check "the options of apps" $'--help\n--json\n--socket' apps -
check "the options of status" $'--help\n--json\n--socket' status -
check "the options of start" $'--app\n--for\n--help\n--json\n--site\n--sites-file\n--socket' \
  start -
# A name escaped as \u00e9 can't be typed where it is escaped: only its ID is offered.
check "--app: every name and ID" \
  $'Back\\up\nFocus Notes\nFocus Test\nThe "Q" Café\ncom.example.focustest\norg.example.Backup\norg.example.Bar\norg.example.FocusNotes.desktop\norg.example.Quote.desktop' \
  start --for 45m --app ""
check "the options of extend" $'--for\n--help\n--json\n--socket' extend -
check "the options of add" $'--app\n--help\n--json\n--site\n--sites-file\n--socket' add -
check "--app after add" $'Focus Notes\nFocus Test' add --app Fo
check "--for after extend" "45m" extend --for 4
check "--app is no option of extend" "" extend --app Fo
check "--for=: the same lengths" "45m" start --for = 4
check "--app=: names by their start" $'Focus Notes\nFocus Test' start --app = Fo
check "an option of another command after =" "" status --for = 4
check "--app: names by their start" $'Focus Notes\nFocus Test' start --app Fo
check "--app: an escaped space" "Focus Test" start --app 'Focus\ T'
check "--app: an open quote" "Focus Notes" start --app '"Focus N'
check "--app: a name with a quote" 'The "Q" Café' start --app The
check "--app: an ID" "org.example.FocusNotes.desktop" start --app org.example.F
check "--app: nothing matches" "" start --app Zz

echo "$failures checks failed"
[ "$failures" = 0 ]
