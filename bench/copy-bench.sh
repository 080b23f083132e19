#!/usr/bin/env bash
# Compares the engine's multi-target copy with dd on one image: to one target
# and to three targets (dd runs three times, once per target, as a user would).
# The image's free space is random bytes, so no copy gets holes for free.
#   bench/copy-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
# Prints each run's seconds, the medians and the ratios ours / dd. Never fails
# on speed; it exits non-zero only when a copy goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_gib=${1:-4}
work=$(mktemp -d "${2:-/tmp}/duplora-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin

cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
ninja -C "$top/build/bench" copybench >/dev/null
bench="$top/build/bench/bin/copybench"

src="$work/src.img"
echo "making a ${size_gib} GiB ext4 image with random free space and some data..."
head -c "$((size_gib * 1024))M" /dev/urandom > "$src"
mkdir -p "$work/data"
for n in 1 2 3 4; do head -c 64M /dev/urandom > "$work/data/f$n.bin"; done
mke2fs -q -F -t ext4 -E nodiscard -d "$work/data" "$src"
rm -rf "$work/data"
bytes=$(stat -c %s "$src")

fresh() { for t in "$@"; do rm -f "$t"; truncate -s "$bytes" "$t"; done; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
seconds() { local a b; a=$(date +%s.%N); "$@" >/dev/null 2>&1; b=$(date +%s.%N); echo "$b - $a" | bc -l; }

ours1=(); dd1=(); ours3=(); dd3=()
for run in 1 2 3; do
  fresh "$work/t1.img"
  ours1+=("$("$bench" "$src" "$work/t1.img")")
  cmp "$src" "$work/t1.img"
  fresh "$work/t1.img"
  dd1+=("$(seconds dd if="$src" of="$work/t1.img" bs=4M conv=notrunc,fsync status=none)")

  fresh "$work/t1.img" "$work/t2.img" "$work/t3.img"
  ours3+=("$("$bench" "$src" "$work/t1.img" "$work/t2.img" "$work/t3.img")")
  cmp "$src" "$work/t3.img"
  fresh "$work/t1.img" "$work/t2.img" "$work/t3.img"
  a=$(date +%s.%N)
  for t in t1 t2 t3; do dd if="$src" of="$work/$t.img" bs=4M conv=notrunc,fsync status=none; done
  b=$(date +%s.%N)
  dd3+=("$(echo "$b - $a" | bc -l)")
done

m_o1=$(median "${ours1[@]}"); m_d1=$(median "${dd1[@]}")
m_o3=$(median "${ours3[@]}"); m_d3=$(median "${dd3[@]}")
echo "one target:    duplora ${ours1[*]} s (median $m_o1), dd ${dd1[*]} s (median $m_d1)"
echo "three targets: duplora ${ours3[*]} s (median $m_o3), 3 x dd ${dd3[*]} s (median $m_d3)"
printf 'ratio one target (duplora / dd):          %.2f\n' "$(echo "$m_o1 / $m_d1" | bc -l)"
printf 'ratio three targets (duplora / 3 x dd):   %.2f\n' "$(echo "$m_o3 / $m_d3" | bc -l)"
