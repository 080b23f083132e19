#!/usr/bin/env bash
# Round trips per second through the hardware link (broker and QEMU): the
# cost of one register access of a USB host program.
#   bench/hwlink-bench.sh
# Never fails on speed.
set -euo pipefail
source "$(dirname "$0")/broker-lib.sh"
broker_init hwlinkbench
printf '[ehci]\nid=ehci\ncompanions=1\n' > "$work/machine.ini"
broker_start "$work/machine.ini"
"$bin/hwlinkbench"
