#!/usr/bin/env bash
# Compares a drive copy of every sector by duplora-cl (d2d, -freespace:on)
# with dd bs=4M conv=fsync, and the engine's multi-target task writing three
# targets at once (copybench) with three dd runs, one per target, as a user
# would. The drive holds one ext4 partition whose free space is random
# bytes, so no copy gets holes for free.
#   bench/copy-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
#   BENCH_MIB=1024 bench/copy-bench.sh    a quicker run on 1 GiB
# (see bench/lib.sh for the other settings). Each ratio is printed on the
# whole run and on the time beyond a 64 MiB run of the same kind (both
# sides), with its goal. Never fails on speed; it exits non-zero only when a
# copy goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
bench_init copy-bench "${1:-4}" "${2:-/tmp}"
bench_need mke2fs sfdisk cmp bc

# drive images: $2 MiB with random free space, and some files
make_drive() {
  local part="$work/part.img"
  head -c "$(($2 * 1024 * 1024))" /dev/urandom > "$part"
  mkdir -p "$work/data"
  for n in 1 2 3 4; do head -c "$(($2 / 16 + 1))M" /dev/urandom > "$work/data/f$n.bin"; done
  mke2fs -q -F -t ext4 -E nodiscard -d "$work/data" "$part"
  rm -rf "$work/data"
  bench_on_disk "$part" "$1"
  rm -f "$part"
}
echo "making a ${size_mib} MiB drive and a 64 MiB one..."
make_drive "$work/big.img" "$size_mib"
make_drive "$work/small.img" 64

# blank targets of the source's size
fresh() { local src=$1; shift; for t in "$@"; do rm -f "$t"; truncate -s "$(stat -c %s "$src")" "$t"; done; }
ours1() {
  fresh "$1" "$work/t1.img"
  bench_time "DUPLORA_DRIVES='$1,$work/t1.img' '$cl' -mode:d2d -srcdrv:0 -dstdrv:1 -freespace:on"
  # the copy gives the drive a new disk signature in its first sector
  cmp -i 512 "$1" "$work/t1.img"
}
dd1() {
  fresh "$1" "$work/t1.img"
  bench_time "dd if='$1' of='$work/t1.img' bs=4M conv=notrunc,fsync status=none"
}
ours3() {
  fresh "$1" "$work/t1.img" "$work/t2.img" "$work/t3.img"
  bench_time "'$copybench' '$1' '$work/t1.img' '$work/t2.img' '$work/t3.img'"
  cmp "$1" "$work/t3.img"
}
dd3() {
  fresh "$1" "$work/t1.img" "$work/t2.img" "$work/t3.img"
  bench_time "for t in t1 t2 t3; do dd if='$1' of='$work/\$t.img' bs=4M conv=notrunc,fsync status=none; done"
}

o1=(); d1=(); o3=(); d3=(); o1s=(); d1s=(); o3s=(); d3s=()
for run in 1 2 3; do
  echo "run $run..."
  o1s+=("$(ours1 "$work/small.img")"); d1s+=("$(dd1 "$work/small.img")")
  o1+=("$(ours1 "$work/big.img")"); d1+=("$(dd1 "$work/big.img")")
  o3s+=("$(ours3 "$work/small.img")"); d3s+=("$(dd3 "$work/small.img")")
  o3+=("$(ours3 "$work/big.img")"); d3+=("$(dd3 "$work/big.img")")
done
bench_report "drive copy (duplora-cl d2d / dd)" 0.5 "${o1[*]}" "${d1[*]}" "${o1s[*]}" "${d1s[*]}"
bench_report "three targets (multi-target task / 3 x dd)" 0.3 "${o3[*]}" "${d3[*]}" "${o3s[*]}" "${d3s[*]}"
bench_memory "drive copy (duplora-cl d2d)" "-mode:d2d"
bench_memory "three targets (multi-target task)" "$copybench"
