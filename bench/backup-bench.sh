#!/usr/bin/env bash
# Compares duplora-cl's compressed partition image (p2i) of an ext4 partition
# with partclone.ext4 piped into gzip -1 and into pigz -1. The partition is
# about 30 % used by files of mixed content (random, program files, text);
# its free space is random bytes, so nobody gets holes for free.
#   bench/backup-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
# DUPLORA_CL=path runs that duplora-cl instead of building one in build/bench.
# Prints each run's seconds, the medians, the image sizes and the ratios ours
# / gzip and ours / pigz, also less what a run of a 64 MiB partition takes
# (partclone sleeps 2 s, duplora-cl polls once a second). Never fails on
# speed; it exits non-zero only when a run goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_gib=${1:-4}
work=$(mktemp -d "${2:-/tmp}/duplora-backup-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin
for tool in partclone.ext4 gzip pigz mke2fs sfdisk bc; do
  command -v "$tool" >/dev/null || { echo "backup-bench: $tool is missing" >&2; exit 1; }
done

cl=${DUPLORA_CL:-}
if [ -z "$cl" ]; then
  cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
  ninja -C "$top/build/bench" duplora >/dev/null
  cl="$top/build/bench/bin/duplora-cl"
fi

part="$work/part.img"
echo "making a ${size_gib} GiB ext4 partition with random free space and ~30 % of files..."
data="$work/data"
mkdir -p "$data/random" "$data/programs" "$data/text"
share=$((size_gib * 100))  # MiB of each kind of content
for n in 1 2 3 4; do head -c "$((share / 4))M" /dev/urandom > "$data/random/r$n.bin"; done
# program files (whatever /usr holds) and text, cut into 16 MiB files; the
# producers end on a broken pipe, so the sizes are checked instead
{ find /usr/lib /usr/bin -type f -size +64k 2>/dev/null | xargs cat 2>/dev/null || true; } |
  head -c "$((share))M" | split -b 16M - "$data/programs/p"
{ seq 1 100000000 | sed 's/$/ the quick brown fox jumps over the lazy dog/' || true; } |
  head -c "$((share))M" | split -b 16M - "$data/text/t"
for kind in random programs text; do
  got=$(du -sb "$data/$kind" | cut -f1)
  [ "$got" -ge $((share * 1048576 * 9 / 10)) ] || { echo "backup-bench: only $got bytes of $kind" >&2; exit 1; }
done
head -c "$((size_gib * 1024))M" /dev/urandom > "$part"
mke2fs -q -F -t ext4 -E nodiscard -L BENCH -d "$data" "$part"
rm -rf "$data"

# duplora-cl images volumes of drives: the partition, at 1 MiB of an MBR disk
on_disk() {
  local part_bytes
  part_bytes=$(stat -c %s "$1")
  truncate -s $((part_bytes + 2 * 1048576)) "$2"
  printf 'label: dos\nstart=2048, size=%d, type=83\n' $((part_bytes / 512)) | sfdisk -q "$2"
  dd if="$1" of="$2" bs=4M seek=1048576 oflag=seek_bytes conv=notrunc status=none
}
disk="$work/disk.img"
on_disk "$part" "$disk"
# a 64 MiB partition shows what every run costs whatever its size
small="$work/small.img"
head -c 64M /dev/urandom > "$small"
mke2fs -q -F -t ext4 -E nodiscard -L SMALL "$small"
small_disk="$work/small-disk.img"
on_disk "$small" "$small_disk"
mkdir -p "$work/vol" "$work/root"

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
# Seconds of a command line, sync included; a failed command ends the script.
seconds() {
  local a b
  a=$(date +%s.%N)
  if ! bash -o pipefail -c "$1" >"$work/run.log" 2>&1; then
    echo "backup-bench: failed: $1" >&2
    tail -n 20 "$work/run.log" >&2
    exit 1
  fi
  sync
  b=$(date +%s.%N)
  echo "$b - $a" | bc -l
}

images="$work/vol/Duplora Images"
ours_on() {
  echo "DUPLORA_DRIVES='$1,I=$work/vol' VELNAR_ROOT='$work/root' '$cl' -mode:p2i -srcvol:C -dstvol:I \
-dstimg:bench -timestamp:off -compression:on"
}
ours=(); gz=(); pz=(); ours0=(); pz0=()
for run in 1 2 3; do
  rm -rf "$images"
  ours0+=("$(seconds "$(ours_on "$small_disk")")")
  pz0+=("$(seconds "partclone.ext4 -q -c -s '$small' -o - | pigz -1 > '$work/pc.pigz'")")

  rm -rf "$images"
  ours+=("$(seconds "$(ours_on "$disk")")")
  ours_bytes=$(du -sb "$images/bench.img" | cut -f1)
  [ "$ours_bytes" -gt 0 ] || { echo "backup-bench: empty image" >&2; exit 1; }

  rm -f "$work/pc.gz"
  gz+=("$(seconds "partclone.ext4 -q -c -s '$part' -o - | gzip -1 > '$work/pc.gz'")")
  gz_bytes=$(stat -c %s "$work/pc.gz")

  rm -f "$work/pc.pigz"
  pz+=("$(seconds "partclone.ext4 -q -c -s '$part' -o - | pigz -1 > '$work/pc.pigz'")")
  pz_bytes=$(stat -c %s "$work/pc.pigz")
done
gzip -t "$work/pc.gz"
pigz -t "$work/pc.pigz"

m_o=$(median "${ours[@]}"); m_g=$(median "${gz[@]}"); m_p=$(median "${pz[@]}")
m_o0=$(median "${ours0[@]}"); m_p0=$(median "${pz0[@]}")
echo "64 MiB partition, what every run costs: duplora ${ours0[*]} s (median $m_o0)," \
  "partclone | pigz -1 ${pz0[*]} s (median $m_p0)"
echo "duplora p2i:            ${ours[*]} s (median $m_o), image $ours_bytes bytes"
echo "partclone | gzip -1:    ${gz[*]} s (median $m_g), image $gz_bytes bytes"
echo "partclone | pigz -1:    ${pz[*]} s (median $m_p), image $pz_bytes bytes"
printf 'time ratio duplora / gzip:  %.2f\n' "$(echo "$m_o / $m_g" | bc -l)"
printf 'time ratio duplora / pigz:  %.2f\n' "$(echo "$m_o / $m_p" | bc -l)"
# partclone's 64 MiB run stands for the fixed cost of both pipes
printf 'time ratio less the 64 MiB runs, duplora / gzip:  %.2f\n' "$(echo "($m_o - $m_o0) / ($m_g - $m_p0)" | bc -l)"
printf 'time ratio less the 64 MiB runs, duplora / pigz:  %.2f\n' "$(echo "($m_o - $m_o0) / ($m_p - $m_p0)" | bc -l)"
printf 'size ratio duplora / gzip:  %.3f\n' "$(echo "$ours_bytes / $gz_bytes" | bc -l)"
printf 'size ratio duplora / pigz:  %.3f\n' "$(echo "$ours_bytes / $pz_bytes" | bc -l)"
