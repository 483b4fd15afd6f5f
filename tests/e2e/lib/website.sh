# shellcheck shell=bash
# The test website: an HTTP server in a network namespace of its own, "kvx-web", reached from
# the calling namespace over a veth pair. Every address is from the documentation ranges and
# there is no route anywhere else, so no packet can leave. Source it as root inside a private
# mount and network namespace whose /run is private too (ip netns keeps its handles there).

KVX_LOCAL_ADDRESSES=(203.0.113.1/24 2001:db8::1/64)
KVX_OTHER_PORT=8080

# website_up DOCROOT LOGFILE [SERVE]: brings the link up and, unless SERVE is 0, starts the
# server on port 80, and on port 8080 (KVX_OTHER_PORT: not a web port, where a block's address
# stays refused whatever name a connection carries).
website_up() {
  local docroot=$1 log=$2 serve=${3:-1}
  ip link set lo up
  ip netns add kvx-web
  ip link add kvx0 type veth peer name kvx1 netns kvx-web
  ip link set kvx0 up
  ip addr add "${KVX_LOCAL_ADDRESSES[0]}" dev kvx0
  ip -6 addr add "${KVX_LOCAL_ADDRESSES[1]}" dev kvx0 nodad
  ip -n kvx-web link set lo up
  ip -n kvx-web link set kvx1 up
  ip -n kvx-web addr add 203.0.113.10/24 dev kvx1
  ip -n kvx-web addr add 203.0.113.11/24 dev kvx1
  ip -n kvx-web -6 addr add 2001:db8::10/64 dev kvx1 nodad
  [ "$serve" = 0 ] && return 0
  # "::" takes IPv4 connections too.
  ip netns exec kvx-web /usr/bin/python3 -m http.server 80 --bind :: --directory "$docroot" \
    >"$log" 2>&1 &
  ip netns exec kvx-web /usr/bin/python3 -m http.server "$KVX_OTHER_PORT" --bind :: \
    --directory "$docroot" >>"$log" 2>&1 &
  local _
  for _ in $(seq 100); do
    [ "$(probe 203.0.113.10 80)" = connected ] && [ "$(probe 2001:db8::10 80)" = connected ] &&
      [ "$(probe 203.0.113.10 "$KVX_OTHER_PORT")" = connected ] && return 0
    sleep 0.1
  done
  echo "website did not come up" >&2
  return 1
}

# probe HOST PORT: connected, refused or timeout.
probe() {
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/probe.py" "$@"
}
