#!/usr/bin/env bash
# USB on QEMU's controllers, in one run, with the machine's load beside the
# figures. For each controller kind (EHCI, OHCI, UHCI), two controllers of
# that kind, each with a stick on its first root port (one bus each: on one
# controller the two sticks would share its bandwidth, and QEMU's OHCI serves
# one outstanding packet per controller, which two busy sticks run into):
#   - the raw bulk-in rate of the source stick and the raw bulk-out rate of
#     the target stick (64 KiB READ (10) and WRITE (10) commands through our
#     host, polled and with interrupts),
#   - the target's write and read rates through the mass-storage service,
#   - the booted drive copy (VELNAR_MACHINE duplora-cl -mode:d2d
#     -freespace:on) from the source stick onto the target stick: its copy
#     phase (from leancopy.log) against the lower of the two raw polled rates
#     (goal: at least 80 %), the copy checked with cmp;
# then how long the set-up of a stick and a two-unit usb-bot behind a
# usb-hub takes, on OHCI and on EHCI's UHCI companion.
#   bench/ehci-bench.sh [KINDS (default "ehci ohci uhci")]
#   EHCI_BENCH_MIB, OHCI_BENCH_MIB, UHCI_BENCH_MIB: the sticks' size (128, 32, 8)
#   DUPLORA_BENCH_BUILD: where it builds (see bench/broker-lib.sh)
# Never fails on speed; it exits non-zero only when a transfer or the copy
# goes wrong.
set -euo pipefail
source "$(dirname "$0")/broker-lib.sh"
broker_init usbbench benchservice usbstorage duplora ehcihost ohcihost uhcihost blocksvc
kinds=${1:-ehci ohci uhci}
# The services' names live in a run folder of the benchmark's own.
export XDG_RUNTIME_DIR="$work" VELNAR_ROOT="$work/root"
printf '[CLASS]\n08:50:06=benchservice\n' > "$work/raw.inf"
printf '[CLASS]\n08:50:06=usbstorage\n' > "$work/storage.inf"

load() { printf 'load %s (1, 5, 15 min) on %s cores' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"; }
echo "ehci-bench: $(load)"

# The MB/s figure of a usbbench line.
rate() { sed -n 's/.* = \([0-9.]*\) MB\/s$/\1/p' <<<"$1"; }
# Runs usbbench; its figure line is shown and kept in $work/last; a failure ends the benchmark.
usbbench() {
  "$bin/usbbench" "$@" > "$work/last" || { echo "ehci-bench: usbbench $* failed" >&2; exit 1; }
  sed 's/^/  /' "$work/last"
}

# The copy phase of a leancopy.log: MB/s from "Copying..." to the end of the
# pass (the error counts, or the verify pass). The logger writes a line's
# tick in the number base the line before it left, here hexadecimal (the
# plan's sector counts).
copy_phase() {
  local t0 t1 tick='s/^\[\([0-9A-Fa-f]*\) .*/\1/'
  t0=$(grep -m1 '\] Copying\.\.\.' "$1" | sed "$tick")
  t1=$(sed -n '/\] Copying\.\.\./,$p' "$1" | grep -m1 -E '\] (Read errors: |Verifying\.\.\.)' | sed "$tick")
  if [ -z "$t0" ] || [ -z "$t1" ] || [ $((16#$t1)) -le $((16#$t0)) ]; then echo 0; return; fi
  echo "$2 * 512 / ($((16#$t1 - 16#$t0)) / 1000) / 1000000" | bc -l | xargs printf '%.1f'
}

bench_kind() {
  local kind=$1 mib=$2 up
  up=$(tr a-z A-Z <<<"$kind")
  local src="$work/$kind-src.img" dst="$work/$kind-dst.img" root="$work/root-$kind"
  head -c "$((mib << 20))" /dev/urandom > "$src"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$src"
  truncate -s "$((mib << 20))" "$dst"
  printf '[%s]\nid=a\n[%s]\nid=b\n[usb-storage]\nid=src\nbus=a\nport=1\nimage=%s\n[usb-storage]\nid=dst\nbus=b\nport=1\nimage=%s\n' \
    "$kind" "$kind" "$src" "$dst" > "$work/$kind.ini"

  broker_start "$work/$kind.ini"
  local in_poll out_poll
  usbbench "$kind" "$work/raw.inf" in 0 "$mib" poll
  in_poll=$(rate "$(cat "$work/last")")
  usbbench "$kind" "$work/raw.inf" out 1 "$mib" poll
  out_poll=$(rate "$(cat "$work/last")")
  usbbench "$kind" "$work/raw.inf" in 0 "$mib"
  usbbench "$kind" "$work/raw.inf" out 1 "$mib"
  usbbench "$kind" "$work/storage.inf" storage "USB${up}1BD10" "$mib"
  broker_stop

  # The booted copy brings up a machine of its own.
  truncate -s 0 "$dst"
  truncate -s "$((mib << 20))" "$dst"
  mkdir -p "$root"
  local sectors=$(((mib << 20) / 512)) phase floor
  if ! VELNAR_MACHINE="$work/$kind.ini" VELNAR_ROOT="$root" \
    "$bin/duplora-cl" -mode:d2d -srcdrv:0 -dstdrv:1 -freespace:on > "$work/$kind-copy.log" 2>&1; then
    echo "ehci-bench: the $kind copy failed" >&2
    tail -n 20 "$work/$kind-copy.log" >&2
    exit 1
  fi
  # The copy gives the drive a new disk signature in its first sector.
  cmp -i 512 "$src" "$dst"
  phase=$(copy_phase "$root/logs/leancopy.log" "$sectors")
  floor=$(printf '%s\n%s\n' "$in_poll" "$out_poll" | sort -g | head -n 1)
  printf '%s booted d2d copy phase: %s MB/s = %.0f %% of %s MB/s (the lower raw polled rate; goal at least 80 %%: %s); %s\n' \
    "$kind" "$phase" "$(echo "100 * $phase / $floor" | bc -l)" "$floor" \
    "$([ "$(echo "$phase >= 0.8 * $floor" | bc -l)" = 1 ] && echo met || echo not met)" "$(load)"
  rm -f "$src" "$dst"
}

# Seconds from the hub driver's start to each device's set-up end behind it.
bench_hub() {
  local label=$1 controllers=$2 bus=$3 program=$4 log=$5
  local root="$work/hub-$program" t0 now line
  mkdir -p "$root/logs"
  for n in s b0 b1; do truncate -s 1M "$work/hub-$n.img"; done
  printf '%b[usb-hub]\nid=hub\nbus=%s\nport=1\n[usb-storage]\nid=stick\nbus=%s\nport=1.1\nimage=%s\n[usb-bot]\nid=bot\nbus=%s\nport=1.2\nimage=%s\nimage1=%s\n' \
    "$controllers" "$bus" "$bus" "$work/hub-s.img" "$bus" "$work/hub-b0.img" "$work/hub-b1.img" > "$work/hub.ini"
  broker_start "$work/hub.ini"
  VELNAR_ROOT="$root" "$bin/$program" > "$root/out.txt" 2>&1 &
  local host=$!
  local hub="" stick="" bot="" deadline=$((SECONDS + 60))
  while [ -z "$bot" ] && [ $SECONDS -lt $deadline ]; do
    now=$(date +%s.%N)
    [ -z "$hub" ] && grep -q "PORTS STARTED ON DEVICE 1" "$root/logs/$log" 2>/dev/null && hub=$now
    [ -z "$stick" ] && grep -q "DEVICE ON HUB PORT 0: number 2, init" "$root/logs/$log" 2>/dev/null && stick=$now
    [ -z "$bot" ] && grep -q "DEVICE ON HUB PORT 1: number 3, init" "$root/logs/$log" 2>/dev/null && bot=$now
    sleep 0.05
  done
  kill "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  broker_stop
  if [ -z "$hub" ] || [ -z "$stick" ] || [ -z "$bot" ]; then
    echo "ehci-bench: the devices behind the hub were not set up ($label)" >&2
    exit 1
  fi
  line=$(grep -o "DEVICE ON HUB PORT [01]: number [23], init -*[0-9]*" "$root/logs/$log" | tr '\n' ';')
  printf '%s: behind a usb-hub, the stick set up %.1f s after the hub, the two-unit usb-bot %.1f s after the stick (%s); %s\n' \
    "$label" "$(echo "$stick - $hub" | bc -l)" "$(echo "$bot - $stick" | bc -l)" "$line" "$(load)"
}

for kind in $kinds; do
  case $kind in
    ehci) bench_kind ehci "${EHCI_BENCH_MIB:-128}" ;;
    ohci) bench_kind ohci "${OHCI_BENCH_MIB:-32}" ;;
    uhci) bench_kind uhci "${UHCI_BENCH_MIB:-8}" ;;
    *) echo "ehci-bench: unknown kind $kind" >&2; exit 2 ;;
  esac
done
bench_hub "ohci" "[ohci]\nid=ohci\n" ohci ohcihost ohcihost.log
bench_hub "ehci's uhci companion" "[ehci]\nid=ehci\ncompanions=1\n" ehci ehcihost uhcihost.log
