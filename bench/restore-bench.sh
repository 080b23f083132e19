#!/usr/bin/env bash
# Compares restoring a compressed partition image with duplora-cl against
# partclone fed by pigz, on one ext4 partition about 30 % full of files, half
# of them random and half compressible, with random free space.
#   bench/restore-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
#   BENCH_MIB=1024 bench/restore-bench.sh    a quicker run on 1 GiB
# (see bench/lib.sh for the other settings).
# Ours: a LeanCopy image made by duplora-cl (p2i, compression on), restored by
# duplora-cl (i2p, no verify) onto a blank partition of a drive image.
# Peer: `partclone.ext4 -c | pigz -1`, restored by `pigz -dc | partclone.ext4 -r`.
# The ratio is printed on the whole run and on the time beyond the restore of
# a 64 MiB partition (both sides), with its goal. Never fails on speed; it
# exits non-zero only when a restore goes wrong (e2fsck finds the restored
# file system damaged).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
bench_init restore-bench "${1:-4}" "${2:-/tmp}"
bench_need mke2fs e2fsck sfdisk partclone.ext4 pigz bc

# set SUFFIX MIB: a drive with one ext4 partition of MIB MiB, about 30 % files,
# imaged by both sides; the drive itself is gone afterwards
make_set() {
  local tag=$1 mib=$2
  local sectors=$((mib * 2048))
  local part="$work/part-$tag.img"
  bench_mixed_volume "$part" "$mib"
  local src="$work/src.drive"
  truncate -s "$(( (2048 + sectors + 2048) * 512 ))" "$src"
  echo "label: dos
start=2048, size=$sectors, type=83" | sfdisk -q "$src"
  dd if="$part" of="$src" bs=4M seek=1048576 oflag=seek_bytes conv=notrunc status=none
  mkdir -p "$work/vol-$tag"
  DUPLORA_DRIVES="$src,I=$work/vol-$tag" "$cl" -mode:p2i -srcvol:C -dstvol:I -dstimg:bench -timestamp:off \
    -compression:on >/dev/null
  rm -f "$src"
  partclone.ext4 -q -c -s "$part" -o - 2>/dev/null | pigz -1 > "$work/pc-$tag.gz"
  rm -f "$part"
  echo "$mib MiB: image sizes ours $(du -sb "$work/vol-$tag" | cut -f1) bytes, peer $(stat -c %s "$work/pc-$tag.gz") bytes"
}
echo "making the images of a ${size_mib} MiB partition and of a 64 MiB one..."
make_set big "$size_mib"
make_set small 64

# the restored partition, checked without changing it
check() {
  local out
  if ! out=$(e2fsck -fn "$1" 2>&1); then echo "$2: the restored file system is damaged" >&2; echo "$out" >&2; exit 1; fi
}
# ours TAG MIB
ours() {
  local sectors=$(($2 * 2048)) target="$work/target.drive" t
  rm -f "$target"
  truncate -s "$(( (2048 + sectors + 2048) * 512 ))" "$target"
  echo "label: dos
start=2048, size=$sectors, type=83" | sfdisk -q "$target"
  t=$(bench_time "DUPLORA_DRIVES='$target,I=$work/vol-$1' '$cl' -mode:i2p -srcvol:I -srcimg:bench.img -dstvol:C \
-verify:off")
  dd if="$target" of="$work/restored.img" bs=4M skip=1048576 count=$((sectors * 512)) \
    iflag=skip_bytes,count_bytes status=none
  check "$work/restored.img" duplora
  rm -f "$target" "$work/restored.img"
  echo "$t"
}
theirs() {
  local peer="$work/peer.img" t
  rm -f "$peer"
  truncate -s "$(($2 * 1048576))" "$peer"
  t=$(bench_time "pigz -dc '$work/pc-$1.gz' | partclone.ext4 -q -r -s - -O '$peer'")
  check "$peer" partclone
  rm -f "$peer"
  echo "$t"
}

o=(); p=(); o0=(); p0=()
for run in 1 2 3; do
  echo "run $run..."
  o0+=("$(ours small 64)"); p0+=("$(theirs small 64)")
  o+=("$(ours big "$size_mib")"); p+=("$(theirs big "$size_mib")")
done
bench_report "restore (duplora-cl i2p / pigz -dc | partclone -r)" 0.15 "${o[*]}" "${p[*]}" "${o0[*]}" "${p0[*]}"
bench_memory "restore (duplora-cl i2p)" "-mode:i2p"
