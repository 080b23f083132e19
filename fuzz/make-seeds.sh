#!/bin/bash
# Writes small seed files for the partition-discovery fuzz targets into DIR:
# MBR and EBR sectors made by sfdisk (and a FAT boot sector by mkfs.fat) on
# small sparse images, of which only the first 300 KiB are kept.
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

seed() {  # name, sfdisk script
  truncate -s 1M "$work/$1.img"
  printf '%b' "$2" | sfdisk -q "$work/$1.img"
  head -c 307200 "$work/$1.img" > "$out/$1"
}

seed four-primaries 'label: dos\nstart=64, size=64, type=6\nstart=128, size=64, type=b\nstart=192, size=64, type=83\nstart=256, size=64, type=7\n'
seed extended 'label: dos\nstart=64, size=64, type=c\nstart=200, size=400, type=5\nstart=202, size=50, type=83\nstart=260, size=50, type=82\nstart=320, size=50, type=7\n'
seed win95-extended 'label: dos\nstart=63, size=100, type=7\nstart=300, size=200, type=f\nstart=302, size=40, type=b\nstart=400, size=40, type=83\n'
seed gaps 'label: dos\nstart=63, size=64, type=83\nstart=255, size=64, type=83\nstart=448, size=64, type=83\n'
seed empty-table 'label: dos\n'

truncate -s 1440K "$work/floppy.img"
mkfs.fat -F 12 "$work/floppy.img" > /dev/null
head -c 307200 "$work/floppy.img" > "$out/superfloppy"
head -c 4096 /dev/zero > "$out/no-table"
