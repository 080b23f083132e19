#!/usr/bin/env bash
# Round trips per second through the hardware link (broker and QEMU): the
# cost of one register access of a USB host program.
#   bench/hwlink-bench.sh
# Never fails on speed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/duplora-bench-XXXXXX)
broker_pid=
cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
ninja -C "$top/build/bench" hwbroker hwlinkbench >/dev/null
printf '[ehci]\nid=ehci\ncompanions=1\n' > "$work/machine.ini"
mkfifo "$work/ready"
"$top/build/bench/bin/hwbroker" "$work/machine.ini" "$work/link.sock" > "$work/ready" &
broker_pid=$!
read -r said < "$work/ready"
[ "$said" = READY ] || { echo "the broker did not start" >&2; exit 1; }
VELNAR_HWLINK="$work/link.sock" "$top/build/bench/bin/hwlinkbench"
