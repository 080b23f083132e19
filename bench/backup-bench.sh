#!/usr/bin/env bash
# Compares duplora-cl's partition images (p2i) of an ext4 partition with
# partclone.ext4: uncompressed against `partclone.ext4 -c`, compressed against
# `partclone.ext4 -c | pigz -1`. The partition is about 30 % used by files of
# mixed content (random, program files, text); its free space is random
# bytes, so nobody gets holes for free.
#   bench/backup-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
#   BENCH_MIB=1024 bench/backup-bench.sh    a quicker run on 1 GiB
# (see bench/lib.sh for the other settings). Each ratio is printed on the
# whole run and on the time beyond a 64 MiB run of the same kind (both
# sides), with its goal; the image sizes too. Where mkntfs, ntfscp and
# ntfsclone are there, a compressed image of an NTFS partition (about 30 %
# files, random free space) is compared with `ntfsclone --save-image -o - |
# pigz -1` as well. Never fails on speed; it exits non-zero only when a run
# goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
bench_init backup-bench "${1:-4}" "${2:-/tmp}"
bench_need partclone.ext4 pigz mke2fs sfdisk bc

part="$work/part.img"
echo "making a ${size_mib} MiB ext4 partition with random free space and ~30 % of files..."
data="$work/data"
mkdir -p "$data/random" "$data/programs" "$data/text"
share=$((size_mib * 100 / 1024))  # MiB of each kind of content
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
head -c "${size_mib}M" /dev/urandom > "$part"
mke2fs -q -F -t ext4 -E nodiscard -L BENCH -d "$data" "$part"
rm -rf "$data"

# duplora-cl images volumes of drives: the partition, at 1 MiB of an MBR disk
disk="$work/disk.img"
bench_on_disk "$part" "$disk"
# a 64 MiB partition shows what every run costs whatever its size
small="$work/small.img"
head -c 64M /dev/urandom > "$small"
mke2fs -q -F -t ext4 -E nodiscard -L SMALL "$small"
small_disk="$work/small-disk.img"
bench_on_disk "$small" "$small_disk"
mkdir -p "$work/vol"

images="$work/vol/Duplora Images"
# ours DRIVE on|off
ours() {
  rm -rf "$images"
  bench_time "DUPLORA_DRIVES='$1,I=$work/vol' '$cl' -mode:p2i -srcvol:C -dstvol:I -dstimg:bench -timestamp:off \
-compression:$2"
}
plain() { rm -f "$work/pc.img"; bench_time "partclone.ext4 -q -c -s '$1' -o '$work/pc.img'"; }
piped() { rm -f "$work/pc.gz"; bench_time "partclone.ext4 -q -c -s '$1' -o - | pigz -1 > '$work/pc.gz'"; }

ou=(); pu=(); ou0=(); pu0=(); oc=(); pc=(); oc0=(); pc0=()
for run in 1 2 3; do
  echo "run $run..."
  ou0+=("$(ours "$small_disk" off)"); pu0+=("$(plain "$small")")
  ou+=("$(ours "$disk" off)"); pu+=("$(plain "$part")")
  oc0+=("$(ours "$small_disk" on)"); pc0+=("$(piped "$small")")
  oc+=("$(ours "$disk" on)"); pc+=("$(piped "$part")")
done
ours_bytes=$(du -sb "$images/bench.img" | cut -f1)
pz_bytes=$(stat -c %s "$work/pc.gz")
pigz -t "$work/pc.gz"
bench_report "uncompressed image (duplora-cl p2i / partclone -c)" 0.7 "${ou[*]}" "${pu[*]}" "${ou0[*]}" "${pu0[*]}"
bench_report "compressed image (duplora-cl p2i / partclone | pigz -1)" 0.15 "${oc[*]}" "${pc[*]}" "${oc0[*]}" \
  "${pc0[*]}"
printf 'compressed size: ours %s bytes, partclone | pigz -1 %s bytes, ratio %.3f (goal within 2 %%)\n' \
  "$ours_bytes" "$pz_bytes" "$(echo "$ours_bytes / $pz_bytes" | bc -l)"
bench_memory "uncompressed image (duplora-cl p2i)" "-compression:off"
bench_memory "compressed image (duplora-cl p2i)" "-compression:on"

command -v mkntfs >/dev/null && command -v ntfscp >/dev/null && command -v ntfsclone >/dev/null || exit 0
# an NTFS partition image of $2 MiB at sector 2048, files copied in, free space random
make_ntfs() {
  head -c "$(($2 * 1024 * 1024))" /dev/urandom > "$1"
  mkntfs -q -F -f -p 2048 -L BENCH "$1" >/dev/null 2>&1
  local each=$(($2 * 3 / 10 / 4 + 1)) n
  for n in 1 2; do
    head -c "${each}M" /dev/urandom > "$work/r.bin"
    ntfscp -f "$1" "$work/r.bin" "random$n.bin" >/dev/null
    (set +o pipefail; seq -f "line %.0f of a log that repeats itself" 1 100000000 | head -c "${each}M" > "$work/t.txt")
    ntfscp -f "$1" "$work/t.txt" "log$n.txt" >/dev/null
  done
  rm -f "$work/r.bin" "$work/t.txt"
}
echo "making a ${size_mib} MiB NTFS partition and a 64 MiB one..."
make_ntfs "$work/ntfs.img" "$size_mib"
make_ntfs "$work/ntfs-small.img" 64
bench_on_disk "$work/ntfs.img" "$work/ntfs-disk.img"
bench_on_disk "$work/ntfs-small.img" "$work/ntfs-small-disk.img"
rm -f "$disk" "$small_disk"
ntfs_peer() { rm -f "$work/nc.gz"; bench_time "ntfsclone -f --save-image -o - '$1' 2>/dev/null | pigz -1 > '$work/nc.gz'"; }
on=(); pn=(); on0=(); pn0=()
for run in 1 2 3; do
  echo "NTFS run $run..."
  on0+=("$(ours "$work/ntfs-small-disk.img" on)"); pn0+=("$(ntfs_peer "$work/ntfs-small.img")")
  on+=("$(ours "$work/ntfs-disk.img" on)"); pn+=("$(ntfs_peer "$work/ntfs.img")")
done
bench_report "NTFS compressed image (duplora-cl p2i / ntfsclone | pigz -1)" 0.6 "${on[*]}" "${pn[*]}" "${on0[*]}" \
  "${pn0[*]}"
printf 'NTFS compressed size: ours %s bytes, ntfsclone | pigz -1 %s bytes\n' \
  "$(du -sb "$images/bench.img" | cut -f1)" "$(stat -c %s "$work/nc.gz")"
bench_memory "NTFS compressed image (duplora-cl p2i)" "ntfs-disk.img"
