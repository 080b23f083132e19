#!/usr/bin/env bash
# 64 MiB through our EHCI host and QEMU's usb-storage: a raw bulk read, then a
# write through the mass-storage service as a copy onto a stick makes it; MB/s,
# and the time in our code against the time waiting on the controller.
#   bench/ehci-bench.sh
# Never fails on speed.
set -euo pipefail
source "$(dirname "$0")/broker-lib.sh"
broker_init ehcibench benchservice usbstorage
truncate -s 64M "$work/stick.img"
printf '[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=%s\n' "$work/stick.img" > "$work/machine.ini"
printf '[CLASS]\n08:50:06=benchservice\n' > "$work/raw.inf"
printf '[CLASS]\n08:50:06=usbstorage\n' > "$work/storage.inf"
broker_start "$work/machine.ini"
VELNAR_ROOT="$work/root" "$bin/ehcibench" "$work/raw.inf"
VELNAR_ROOT="$work/root" "$bin/ehcibench" "$work/storage.inf" storage
