#!/usr/bin/env bash
# Website address resolution for 100 websites, one lookup after another and concurrently,
# against a resolver that answers every query after 50 ms; prints both figures side by side.
#
# Everything runs in a private network and mount namespace that holds only loopback, with its
# own resolv.conf, nsswitch.conf and hosts bound over the machine's, so no query leaves the
# machine and nothing outside the namespace changes. Needs root.
#
# Usage: bench/resolver-bench.sh [AddressResolutionBench executable] [benchmark options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside-namespace" ]; then
  bench=${1:-$root/build/bench/AddressResolutionBench}
  [ "$#" -gt 0 ] && shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "resolver-bench: needs root for its private namespaces" >&2
    exit 1
  fi
  if [ ! -x "$bench" ]; then
    echo "resolver-bench: build $bench first (cmake --build build --target AddressResolutionBench)" >&2
    exit 1
  fi
  exec unshare --net --mount --propagation private -- "$0" --inside-namespace "$bench" "$@"
fi

shift
bench=$1
shift
scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

ip link set lo up
printf 'nameserver 127.0.0.1\n' >"$scratch/resolv.conf"
printf 'hosts: files dns\n' >"$scratch/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$scratch/hosts"
for file in resolv.conf nsswitch.conf hosts; do
  mount --bind "$scratch/$file" "/etc/$file"
done

python3 "$root/bench/slow-resolver.py" --address 127.0.0.1 --port 53 --delay-ms 50 \
  --ready "$scratch/ready" &
server=$!
for _ in $(seq 100); do
  [ -e "$scratch/ready" ] && break
  sleep 0.05
done
if [ ! -e "$scratch/ready" ]; then
  echo "resolver-bench: the loopback resolver did not start" >&2
  exit 1
fi

"$bench" --benchmark_out="$scratch/result.json" --benchmark_out_format=json "$@"

python3 - "$scratch/result.json" <<'SUMMARY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")}
one, many = runs.get("OneAfterAnother"), runs.get("Concurrent")
if not one or not many:
    sys.exit("resolver-bench: a measurement is missing")
seconds = lambda b: b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
print()
print(f"{'websites':>9} {'one after another':>18} {'concurrent':>11} {'speed-up':>9} {'addresses':>10}")
print(f"{100:>9} {seconds(one):>16.3f} s {seconds(many):>9.3f} s {seconds(one) / seconds(many):>8.1f}x "
      f"{int(many['addresses']):>10}")
SUMMARY
