#!/usr/bin/env bash
# Peak memory of every mode of duplora-cl as the source grows. Each source is
# a sparse drive with one ext4 partition at 1 MiB whose files (64 MiB: random
# and text) are its only written part, so a 16 GiB source costs little to
# make; lean copies and images take the used areas, restores write them back.
#   bench/memory-bench.sh [SIZES_GIB (default "1 4 16")] [WORK_DIR (default /tmp)]
# (see bench/lib.sh for DUPLORA_CL and the build). Prints the peak resident
# memory of every mode and size against the goal of 64 MiB, and whether it
# stays flat (within 4 MiB of the smallest size's). Never fails on memory; it
# exits non-zero only when a run goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
sizes=${1:-1 4 16}
bench_init memory-bench 1 "${2:-/tmp}"
bench_need mke2fs sfdisk bc

data="$work/data"
mkdir -p "$data"
for n in 1 2; do head -c 16M /dev/urandom > "$data/random$n.bin"; done
for n in 1 2; do
  (set +o pipefail; seq -f "line %.0f of a log that repeats itself" 1 100000000 | head -c 16M > "$data/log$n.txt")
done

# drive GIB PATH: a sparse drive whose partition at 1 MiB spans GIB GiB
drive() {
  local bytes=$(($1 * 1073741824))
  rm -f "$2"
  truncate -s $((bytes + 2 * 1048576)) "$2"
  printf 'label: dos\nstart=2048, size=%d, type=83\n' $((bytes / 512)) | sfdisk -q "$2"
}
# source GIB: the drive with its ext4 file system and the files
source_drive() {
  drive "$1" "$work/src.img"
  mke2fs -q -F -t ext4 -E offset=1048576,nodiscard -d "$data" "$work/src.img" "$(($1 * 1048576))k"
}

peak() { # MODE-LABEL COMMAND: runs it, records its peak in KiB
  if ! /usr/bin/time -f %M -o "$work/peak.kib" bash -o pipefail -c "$2" >"$work/run.log" 2>&1; then
    echo "memory-bench: failed: $2" >&2
    tail -n 20 "$work/run.log" >&2
    exit 1
  fi
  echo "$1 $size $(tail -n 1 "$work/peak.kib")" >> "$work/peaks.txt"
}

for size in $sizes; do
  echo "source of $size GiB..."
  source_drive "$size"
  src="$work/src.img" tgt="$work/tgt.img" vol="$work/vol"
  rm -rf "$vol"; mkdir -p "$vol"
  drive "$size" "$tgt"
  peak d2d "DUPLORA_DRIVES='$src,$tgt' '$cl' -mode:d2d -srcdrv:0 -dstdrv:1"
  drive "$size" "$tgt"
  peak p2p "DUPLORA_DRIVES='$src,$tgt' '$cl' -mode:p2p -srcvol:C -dstvol:D"
  peak p2i "DUPLORA_DRIVES='$src,I=$vol' '$cl' -mode:p2i -srcvol:C -dstvol:I -dstimg:plain -timestamp:off"
  peak p2i-compressed "DUPLORA_DRIVES='$src,I=$vol' '$cl' -mode:p2i -srcvol:C -dstvol:I -dstimg:packed \
-timestamp:off -compression:on"
  peak d2i-compressed "DUPLORA_DRIVES='$src,I=$vol' '$cl' -mode:d2i -srcdrv:0 -dstvol:I -dstimg:disk \
-timestamp:off -compression:on"
  rm -f "$src"
  drive "$size" "$tgt"
  peak i2p "DUPLORA_DRIVES='$tgt,I=$vol' '$cl' -mode:i2p -srcvol:I -srcimg:packed.img -dstvol:C -verify:on"
  drive "$size" "$tgt"
  peak i2d "DUPLORA_DRIVES='$tgt,I=$vol' '$cl' -mode:i2d -srcvol:I -srcimg:disk.img -dstdrv:0 -verify:on"
  rm -rf "$vol" "$tgt"
done

first=${sizes%% *}
for mode in d2d p2p p2i p2i-compressed d2i-compressed i2p i2d; do
  line="$mode:"
  verdict=met
  base=$(awk -v m="$mode" -v s="$first" '$1 == m && $2 == s { print $3 }' "$work/peaks.txt")
  for size in $sizes; do
    kib=$(awk -v m="$mode" -v s="$size" '$1 == m && $2 == s { print $3 }' "$work/peaks.txt")
    line="$line $size GiB $(echo "$kib / 1024" | bc -l | xargs printf '%.1f') MiB,"
    [ "$kib" -le $((64 * 1024)) ] || verdict="not met"
    [ "$kib" -le $((base + 4096)) ] || verdict="not met (grows with the source)"
  done
  echo "$line peak memory (goal at most 64 MiB, flat: $verdict)"
done
