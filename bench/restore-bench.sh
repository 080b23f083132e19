#!/usr/bin/env bash
# Compares restoring a compressed partition image with duplora-cl against
# partclone fed by pigz, on one ext4 partition about 30 % full of files, half
# of them random and half compressible, with random free space.
#   bench/restore-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
# Ours: a LeanCopy image made by duplora-cl (p2i, compression on), restored by
# duplora-cl (i2p, no verify) onto a blank partition of a drive image.
# Peer: `partclone.ext4 -c | pigz -1`, restored by `pigz -dc | partclone.ext4 -r`.
# Prints each run's seconds (sync included), the medians and the ratio
# ours / peer. Never fails on speed; it exits non-zero only when a restore
# goes wrong (e2fsck finds the restored file system damaged).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_gib=${1:-4}
work=$(mktemp -d "${2:-/tmp}/duplora-restore-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin
for tool in mke2fs e2fsck sfdisk partclone.ext4 pigz bc; do
  command -v "$tool" >/dev/null || { echo "restore-bench: $tool is missing" >&2; exit 2; }
done

build="$top/build/bench-restore"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
ninja -C "$build" duplora >/dev/null
cl="$build/bin/duplora-cl"

start=2048                                   # the partition's first sector on the drives
sectors=$((size_gib * 1024 * 1024 * 2))
drive_bytes=$(( (start + sectors + 2048) * 512 ))
part="$work/part.img"

echo "making a ${size_gib} GiB ext4 partition with random free space and about 30 % files..."
head -c "$((size_gib * 1024))M" /dev/urandom > "$part"
mkdir -p "$work/data"
each=$((size_gib * 1024 * 3 / 10 / 16))     # MiB per file, 16 files
for n in 1 2 3 4 5 6 7 8; do
  head -c "${each}M" /dev/urandom > "$work/data/random$n.bin"
done
# head ends the writers early: their broken pipe is no failure
for n in 1 2 3 4; do
  (set +o pipefail; base64 /dev/urandom | head -c "${each}M" > "$work/data/text$n.txt")
  (set +o pipefail; seq -f "line %.0f of a log that repeats itself" 1 100000000 | head -c "${each}M" \
    > "$work/data/log$n.txt")
done
mke2fs -q -F -t ext4 -E nodiscard -d "$work/data" "$part"
rm -rf "$work/data"

# a drive whose one partition is the ext4 one, and a blank drive like it
table="label: dos
start=$start, size=$sectors, type=83"
src="$work/src.drive"
truncate -s "$drive_bytes" "$src"
echo "$table" | sfdisk -q "$src"
dd if="$part" of="$src" bs=4M seek=$((start * 512)) oflag=seek_bytes conv=notrunc,fsync status=none

vol="$work/vol"
mkdir -p "$vol"
export VELNAR_ROOT="$work/root"
echo "making our compressed image and the peer's..."
DUPLORA_DRIVES="$src,I=$vol" "$cl" -mode:p2i -srcvol:C -dstvol:I -dstimg:bench -timestamp:off -compression:on >/dev/null
rm -f "$src"
partclone.ext4 -q -c -s "$part" -o - 2>/dev/null | pigz -1 > "$work/pc.gz"
echo "image sizes: ours $(du -sb "$vol" | cut -f1) bytes, peer $(stat -c %s "$work/pc.gz") bytes"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
now() { date +%s.%N; }
# the restored partition, checked without changing it
check() {
  local out
  if ! out=$(e2fsck -fn "$1" 2>&1); then echo "$2: the restored file system is damaged" >&2; echo "$out" >&2; exit 1; fi
}

target="$work/target.drive"
peer="$work/peer.img"
ours=(); theirs=()
for run in 1 2 3; do
  rm -f "$target"
  truncate -s "$drive_bytes" "$target"
  echo "$table" | sfdisk -q "$target"
  sync
  a=$(now)
  DUPLORA_DRIVES="$target,I=$vol" "$cl" -mode:i2p -srcvol:I -srcimg:bench.img -dstvol:C -verify:off >/dev/null
  sync
  b=$(now)
  ours+=("$(echo "$b - $a" | bc -l)")
  dd if="$target" of="$part" bs=4M skip=$((start * 512)) count=$((sectors * 512)) iflag=skip_bytes,count_bytes \
    status=none
  check "$part" duplora
  rm -f "$target"

  rm -f "$peer"
  truncate -s "$((sectors * 512))" "$peer"
  sync
  a=$(now)
  pigz -dc "$work/pc.gz" | partclone.ext4 -q -r -s - -O "$peer" >/dev/null 2>&1
  sync
  b=$(now)
  theirs+=("$(echo "$b - $a" | bc -l)")
  check "$peer" partclone
  rm -f "$peer"
done

m_o=$(median "${ours[@]}"); m_p=$(median "${theirs[@]}")
echo "duplora i2p:                 ${ours[*]} s (median $m_o)"
echo "pigz -dc | partclone.ext4 -r: ${theirs[*]} s (median $m_p)"
printf 'ratio (duplora / partclone): %.2f\n' "$(echo "$m_o / $m_p" | bc -l)"
