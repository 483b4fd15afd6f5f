#!/usr/bin/env bash
# Runs the hosts-file tests confined as the service's unit file says. The unit gives the
# service a private /tmp, so a checkout below /tmp cannot be seen from inside: skipped there.
#   hosts_file_confined.sh UNIT_FILE HOSTS_FILE_TEST
set -euo pipefail
unit=$1 test=$2
for path in "$unit" "$test"; do
  case $path in
    /tmp/* | /var/tmp/*)
      echo "skipped: $path lies below /tmp, which the unit makes private to the service"
      exit 77 ;;
  esac
done
exec "$(dirname "$0")/lib/unit-launcher.sh" "$unit" "$test"
