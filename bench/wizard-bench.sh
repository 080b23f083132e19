#!/usr/bin/env bash
# Compares a drive copy through the wizard (the window program, headless,
# driven by a test-driver script) with the same copy through duplora-cl, on a
# drive whose one partition is random bytes:
#   (a) from the copy's start to its first progress figures: the wizard from
#       the confirmation's start button to its first progress tick, duplora-cl
#       from its start to its first progress line; goal: the wizard adds at
#       most one tick (1 s);
#   (b) the whole copy: the wizard from the start button to the copy's end on
#       its copy page, duplora-cl from locking the volumes to releasing them;
#       goal: the wizard at most 5 % longer.
#   bench/wizard-bench.sh [SIZE_GIB (default 1)] [WORK_DIR (default /tmp)]
#   BENCH_MIB=256 bench/wizard-bench.sh    a quicker run on 256 MiB
# (see bench/lib.sh for the other settings). The wizard's times come from the
# time stamps of its log ("copy start requested", "first progress tick",
# "copy ended"), duplora-cl's from the arrival of its output lines. Headless,
# the window's clock runs ahead of real time while the driver waits, so the
# wizard's ticks come sooner than once a real second: its tick figures are a
# lower bound of a real window's. Never fails on speed; it exits non-zero
# only when a copy goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
bench_init wizard-bench "${1:-1}" "${2:-/tmp}"
bench_need sfdisk cmp bc
program=$(dirname "$cl")/duplora
# the window's look is the theme plug-in beside the program
[ -n "${DUPLORA_CL:-}" ] || ninja -C "$(dirname "$cl")/.." flattheme >/dev/null

# the drive: one partition of random bytes filling it from 1 MiB, so that
# neither program has holes or a file system to skip, nor room to spread
echo "making a ${size_mib} MiB drive..."
head -c "$(( (size_mib - 1) * 1048576 ))" /dev/urandom > "$work/part.img"
truncate -s "$(( size_mib * 1048576 ))" "$work/big.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$work/big.img"
dd if="$work/part.img" of="$work/big.img" bs=4M seek=1048576 oflag=seek_bytes conv=notrunc status=none
rm -f "$work/part.img"

fresh() { rm -f "$work/t1.img"; truncate -s "$(stat -c %s "$work/big.img")" "$work/t1.img"; }
now_ms() { date +%s%3N; }

# duplora-cl: prints "FIRST COPY" in milliseconds
cli_run() {
  local a first lock release
  fresh
  bench_settle
  a=$(now_ms)
  if ! DUPLORA_LANGUAGE=en DUPLORA_DRIVES="$work/big.img,$work/t1.img" "$cl" -mode:d2d -srcdrv:0 -dstdrv:1 2>"$work/cli.err" |
    while IFS= read -r line; do echo "$(now_ms) $line"; done > "$work/cli.out"; then
    echo "wizard-bench: duplora-cl failed" >&2
    tail -n 20 "$work/cli.out" "$work/cli.err" >&2
    exit 1
  fi
  sync
  first=$(awk '$2 == "Progress" { print $1; exit }' "$work/cli.out")
  lock=$(awk '$2 == "Locking" { print $1; exit }' "$work/cli.out")
  release=$(awk '$2 == "Releasing" { print $1; exit }' "$work/cli.out")
  if [ -z "$first" ] || [ -z "$lock" ] || [ -z "$release" ]; then
    echo "wizard-bench: duplora-cl's output lacks its progress, locking or releasing line" >&2
    cat "$work/cli.out" >&2
    exit 1
  fi
  # the copy gives the drive a new disk signature in its first sector
  cmp -i 512 "$work/big.img" "$work/t1.img" >&2
  echo "$((first - a)) $((release - lock))"
}

# The wizard: page 0 (drive to drive), the first drive as the source, the
# second as the target, the options as they are, Start, the confirmation's
# start button, and the copy's end on the copy page.
cat > "$work/script" <<'SCRIPT'
wait 300
clicktext #196
wait 100
clicktext #2
waitfor big.img 60000
click 150 217
clicktext #2
waitfor #8 5000
click 150 232
clicktext #2
waitfor #10 5000
clicktext #2
waitfor #11 60000
clicktext #4
waitfor #110 60000
clicktext #110
waitfor #74 6000000
quit
SCRIPT

# the tick of the log's first line that starts with $1
log_tick() { grep -m 1 "^$1, tick = " "$VELNAR_ROOT/logs/duplora.log" | sed 's/.*tick = //'; }

# the wizard: prints "FIRST COPY" in milliseconds
wizard_run() {
  local start first end
  fresh
  rm -rf "$VELNAR_ROOT/logs"
  bench_settle
  if ! (cd "$work" && VELNAR_WINDOW=headless VELNAR_TEST_SCRIPT="$work/script" DUPLORA_LANGUAGE='#id' \
    DUPLORA_DRIVES=big.img,t1.img "$program" > "$work/wizard.out" 2>&1); then
    echo "wizard-bench: the wizard's script failed" >&2
    tail -n 20 "$work/wizard.out" >&2
    exit 1
  fi
  sync
  start=$(log_tick "copy start requested")
  first=$(log_tick "first progress tick")
  end=$(log_tick "copy ended")
  if [ -z "$start" ] || [ -z "$first" ] || [ -z "$end" ]; then
    echo "wizard-bench: the wizard's log lacks the copy's start, first tick or end" >&2
    tail -n 20 "$VELNAR_ROOT/logs/duplora.log" >&2
    exit 1
  fi
  cmp -i 512 "$work/big.img" "$work/t1.img" >&2
  echo "$((first - start)) $((end - start))"
}

cf=(); cc=(); wf=(); wc=()
for run in 1 2 3; do
  echo "run $run..."
  r=$(cli_run) || exit 1
  read -r f c <<<"$r"; cf+=("$f"); cc+=("$c")
  r=$(wizard_run) || exit 1
  read -r f c <<<"$r"; wf+=("$f"); wc+=("$c")
done
mcf=$(bench_median "${cf[@]}"); mcc=$(bench_median "${cc[@]}")
mwf=$(bench_median "${wf[@]}"); mwc=$(bench_median "${wc[@]}")
added=$((mwf - mcf))
ratio=$(echo "$mwc / $mcc" | bc -l)
echo "first progress, ${size_mib} MiB: wizard ${wf[*]} ms (median $mwf), duplora-cl ${cf[*]} ms (median $mcf)"
printf 'first progress: the wizard adds %d ms (goal at most 1000 ms: %s)\n' "$added" \
  "$([ "$added" -le 1000 ] && echo met || echo not met)"
echo "  (headless the window's clock runs ahead while the driver waits: in a real window the first tick" \
  "comes a second after the copy starts)"
echo "whole copy, ${size_mib} MiB: wizard ${wc[*]} ms (median $mwc), duplora-cl ${cc[*]} ms (median $mcc)"
printf 'whole copy: ratio wizard / duplora-cl %.3f (goal at most 1.05: %s)\n' "$ratio" \
  "$([ "$(echo "$ratio <= 1.05" | bc -l)" = 1 ] && echo met || echo not met)"
