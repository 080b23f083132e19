#!/usr/bin/env bash
# A bulk read of 64 MiB from QEMU's usb-storage through our EHCI host: MB/s,
# and the time in our code against the time waiting on the controller.
#   bench/ehci-bench.sh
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
ninja -C "$top/build/bench" hwbroker ehcibench benchservice >/dev/null
truncate -s 64M "$work/stick.img"
printf '[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=%s\n' "$work/stick.img" > "$work/machine.ini"
printf '[CLASS]\n08:50:06=benchservice\n' > "$work/usb.inf"
mkfifo "$work/ready"
"$top/build/bench/bin/hwbroker" "$work/machine.ini" "$work/link.sock" > "$work/ready" &
broker_pid=$!
read -r said < "$work/ready"
[ "$said" = READY ] || { echo "the broker did not start" >&2; exit 1; }
VELNAR_ROOT="$work/root" VELNAR_HWLINK="$work/link.sock" "$top/build/bench/bin/ehcibench" "$work/usb.inf"
