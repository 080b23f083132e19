#!/bin/bash
# Writes seed files for fat_mount_fuzz into DIR: FAT12, FAT16 and FAT32 volumes
# made by mkfs.fat with a few long-named files and a directory from mtools, cut
# to their first sectors (boot sector, FATs, root directory and some data).
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin
echo hello > "$work/h.txt"

seed() {  # name, size, bytes kept, mkfs.fat options...
  local name=$1 size=$2 keep=$3
  shift 3
  truncate -s "$size" "$work/$name.img"
  mkfs.fat "$@" "$work/$name.img" > /dev/null
  mmd -i "$work/$name.img" ::/SUB
  mcopy -i "$work/$name.img" "$work/h.txt" "::/A rather long file name.txt"
  mcopy -i "$work/$name.img" "$work/h.txt" "::/SUB/inner name.txt"
  head -c "$keep" "$work/$name.img" > "$out/$name"
}

seed fat12 2M 65536 -F 12 -n SEEDLABEL
seed fat16 16M 300000 -F 16 -s 4
seed fat32 34M 700000 -F 32 -s 1 -f 1
