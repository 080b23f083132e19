#!/usr/bin/env bash
# How near each mode of duplora-cl comes to the floor of this machine: the
# same reads and writes, of the same byte counts, done with direct transfers
# in 1 MiB requests (bench/floorbench io, as dd iflag=direct oflag=direct
# bs=1M does them), side by side where the mode overlaps them; beside them
# for compressed images the deflate (or inflate) of the same bytes at zlib
# level 1 on every core. A mode's floor is the larger of the two.
#   bench/floor-bench.sh [SIZE_GIB (default 4)] [WORK_DIR (default /tmp)]
#   BENCH_MIB=1024 bench/floor-bench.sh    a quicker run on 1 GiB
# (see bench/lib.sh for the other settings; it needs about 5 x SIZE_GIB of
# scratch space under WORK_DIR).
# Modes: a drive copy of every sector (d2d -freespace:on: the drive read,
# the target written); an uncompressed and a compressed image of the volume
# (p2i: the used blocks read, the image written); the restore of the
# compressed image onto a blank partition (i2p: the image read, the blocks
# written, and before the first write the check, which reads the image once
# more and inflates every entry); a copy to three targets (the engine's
# multi-target task, bench/copybench with the program's 1 MiB transfers: the
# drive read once, three targets written); the verify pass of a drive copy (d2d -verify:on: the drive and
# the target read side by side; ours from leancopy.log's ticks).
# The source is a drive with one ext4 partition about 30 % full of files
# (random, text and logs) and random free space, and a 64 MiB one of the
# same kind. Each figure is the median of three runs, ours and the floor
# alternating (the floor first in the second run), each after dropped and
# settled caches, sync included. Ours is
# given whole and marginal (the big run less the 64 MiB run), and the ratio
# is ours marginal over the floor's marginal (goal: at most 1.15). The 64 MiB
# runs are given beyond the fixed pauses of the drive scan (the hardware
# thread's 2 s before its first scan and the 1 s while the host lists its
# drives again: 3 s) and beyond their own floor: what is neither (goal: at
# most 0.3 s). Peak memory of every
# mode against 64 MiB. Prints, never fails on speed; it exits non-zero only
# when a run goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
bench_init floor-bench "${1:-4}" "${2:-/tmp}"
bench_need mke2fs sfdisk cmp bc
[ -x "$floorbench" ] || { echo "floor-bench: $floorbench is missing" >&2; exit 2; }
pauses=3
logs="$VELNAR_ROOT/logs"

# make_drive TAG MIB: drive-TAG.img, the mixed volume of MIB MiB at 1 MiB
make_drive() {
  bench_mixed_volume "$work/part.img" "$2"
  bench_on_disk "$work/part.img" "$work/drive-$1.img"
  rm -f "$work/part.img"
}

# The data file of image NAME of TAG's folder volume.
data_file() {
  find "$work/vol-$1/Duplora Images/$2.img" -maxdepth 1 -type f ! -name '*.*' | head -n 1
}

# A blank drive of the source's size, with the source's one partition.
blank_target() {
  local bytes
  bytes=$(stat -c %s "$work/drive-$1.img")
  rm -f "$work/target.img"
  truncate -s "$bytes" "$work/target.img"
  printf 'label: dos\nstart=2048, size=%d, type=83\n' $((bytes / 512 - 4096)) | sfdisk -q "$work/target.img"
}
fresh() { local t; for t in "$@"; do rm -f "$t"; truncate -s "${drive[$tag]}" "$t"; done; }

declare -A drive used packed zdeflate zinflate
for tag in small big; do
  mib=$size_mib
  [ "$tag" = small ] && mib=64
  echo "making a $mib MiB drive and its images..."
  make_drive "$tag" "$mib"
  mkdir -p "$work/vol-$tag"
  for c in off on; do
    DUPLORA_DRIVES="$work/drive-$tag.img,I=$work/vol-$tag" "$cl" -mode:p2i -srcvol:C -dstvol:I -dstimg:"image-$c" \
      -timestamp:off -compression:$c >/dev/null
  done
  drive[$tag]=$(stat -c %s "$work/drive-$tag.img")
  used[$tag]=$(stat -c %s "$(data_file "$tag" image-off)")
  packed[$tag]=$(stat -c %s "$(data_file "$tag" image-on)")
  # zlib level 1 of the used blocks on every core (the uncompressed image holds them)
  read -r _ zdeflate[$tag] _ zinflate[$tag] < <("$floorbench" zlib "$(data_file "$tag" image-off)" "${used[$tag]}")
  rm -rf "$work/vol-$tag/Duplora Images/image-off.img"
done

# Seconds of the last pass between two lines of a log (their ticks are
# hexadecimal milliseconds).
log_span() {
  local a b
  a=$(grep -F -- "$2" "$1" | tail -n 1 | sed -n 's/^\[\([0-9A-Fa-f]*\) .*/\1/p')
  b=$(grep -F -- "$3" "$1" | tail -n 1 | sed -n 's/^\[\([0-9A-Fa-f]*\) .*/\1/p')
  if [ -n "$a" ] && [ -n "$b" ] && [ $((16#$b)) -ge $((16#$a)) ]; then
    echo "$(( (16#$b) - (16#$a) )) / 1000" | bc -l
  else
    echo nan
  fi
}
checked() { # seconds the last restore spent in its check before the first write
  local ticks
  ticks=$(sed -n 's/.*Image checked in \([0-9A-Fa-f]*\) ticks.*/\1/p' "$logs/imaging.log" | tail -n 1)
  echo "$((16#${ticks:-0})) / 1000" | bc -l
}

ours() { # TAG MODE: one timed run of ours; a restore adds the seconds of its check
  local tag=$1 src="$work/drive-$1.img" vol="$work/vol-$1" t
  case $2 in
  copy | verify)
    fresh "$work/target.img"
    t=$(bench_time "DUPLORA_DRIVES='$src,$work/target.img' '$cl' -mode:d2d -srcdrv:0 -dstdrv:1 -freespace:on \
-verify:$([ "$2" = verify ] && echo on || echo off)")
    # the copy gives the drive a new disk signature in its first sector
    cmp -s -i 512 "$src" "$work/target.img" || { echo "floor-bench: the copy differs" >&2; exit 1; }
    [ "$2" = verify ] && t=$(log_span "$logs/leancopy.log" "Verifying..." "Read errors:")
    ;;
  plain | packed)
    local c=off
    [ "$2" = packed ] && c=on
    rm -rf "$vol/Duplora Images/run.img"
    t=$(bench_time "DUPLORA_DRIVES='$src,I=$vol' '$cl' -mode:p2i -srcvol:C -dstvol:I -dstimg:run -timestamp:off \
-compression:$c")
    ;;
  restore)
    blank_target "$tag"
    t=$(bench_time "DUPLORA_DRIVES='$work/target.img,I=$vol' '$cl' -mode:i2p -srcvol:I -srcimg:image-on.img \
-dstvol:C -verify:off")
    # the restored partition, checked without changing it
    e2fsck -fn "$work/target.img?offset=1048576" >/dev/null 2>&1 ||
      { echo "floor-bench: the restored file system is damaged" >&2; exit 1; }
    t="$t $(checked)"
    ;;
  three)
    fresh "$work/t1.img" "$work/t2.img" "$work/t3.img"
    # the transfers of the program's drive copies
    t=$(bench_time "'$copybench' '$src' '$work/t1.img' '$work/t2.img' '$work/t3.img'")
    cmp -s "$src" "$work/t3.img" || { echo "floor-bench: the third target differs" >&2; exit 1; }
    rm -f "$work/t1.img" "$work/t2.img" "$work/t3.img"
    ;;
  esac
  echo "$t"
}

floor() { # TAG MODE: one timed run of the floor's transfers
  local tag=$1 src="$work/drive-$1.img" vol="$work/vol-$1" jobs
  local d=${drive[$tag]} u=${used[$tag]} p=${packed[$tag]} image
  image=$(data_file "$tag" image-on)
  case $2 in
  copy) fresh "$work/target.img"; jobs="'r:$src:0:$d' 'w:$work/target.img:0:$d'" ;;
  verify) jobs="'r:$src:0:$d' 'r:$work/target.img:0:$d'" ;;
  plain) rm -f "$vol/floor.out"; jobs="'r:$src:1048576:$u' 'w:$vol/floor.out:0:$u'" ;;
  packed) rm -f "$vol/floor.out"; jobs="'r:$src:1048576:$u' 'w:$vol/floor.out:0:$p'" ;;
  restore) blank_target "$tag"; jobs="'r:$image:0:$p' 'w:$work/target.img:1048576:$u'" ;;
  check) jobs="'r:$image:0:$p'" ;;
  three) fresh "$work/t1.img" "$work/t2.img" "$work/t3.img"
    jobs="'r:$src:0:$d' 'w:$work/t1.img:0:$d' 'w:$work/t2.img:0:$d' 'w:$work/t3.img:0:$d'" ;;
  esac
  bench_time "'$floorbench' io $jobs"
  rm -f "$vol/floor.out" "$work/t1.img" "$work/t2.img" "$work/t3.img"
}

declare -A o f check_times
modes="copy verify plain packed restore three"
# The disk below may still be writing out an earlier run's bytes when the
# next one starts (dropped caches do not reach a virtual disk's host), and
# that slows whichever comes next: the second run lets the floor go first.
for run in 1 2 3; do
  echo "run $run..."
  for tag in small big; do
    for m in $modes; do
      if [ "$run" = 2 ]; then f[$tag,$m]+="$(floor "$tag" "$m") "; fi
      read -r t x <<<"$(ours "$tag" "$m")"
      if [ "$m" = restore ]; then
        # the whole run, the check before its first write, and the rest
        o[$tag,whole]+="$t "
        check_times[$tag]+="$x "
        t=$(echo "$t - $x" | bc -l)
      fi
      o[$tag,$m]+="$t "
      if [ "$run" != 2 ]; then f[$tag,$m]+="$(floor "$tag" "$m") "; fi
    done
    f[$tag,check]+="$(floor "$tag" check) "
  done
done

med() { local -a v; read -r -a v <<<"$1"; bench_median "${v[@]}"; }
max() { echo "if ($1 > $2) $1 else $2" | bc -l; }
mb() { echo "$1 / 1000000" | bc; }
# the floor of a mode at TAG: its transfers, or its zlib work where that is longer
floor_of() {
  local tag=$1 m=$2 t
  t=$(med "${f[$tag,$m]}")
  case $m in
  packed) t=$(max "$t" "${zdeflate[$tag]}") ;;
  restore | check) t=$(max "$t" "${zinflate[$tag]}") ;;
  esac
  echo "$t"
}
# row MODE READ WRITTEN IO ZLIB FLOOR_BIG FLOOR_SMALL OURS_BIG OURS_SMALL BEYOND PEAK
row() {
  local ratio=nan
  [ "$(echo "$6 > $7" | bc -l)" = 1 ] && ratio=$(echo "($8 - $9) / ($6 - $7)" | bc -l)
  printf '%-9s %9s %9s %8.2f %7s %8.2f %8.2f %8.2f %6.2f %6s %8s\n' "$1" "$(mb "$2")" "$(mb "$3")" "$4" "$5" "$6" "$8" \
    "$(echo "$8 - $9" | bc -l)" "$ratio" "${10}" "${11}"
}

echo
echo "Floor table, ${size_mib} MiB volume (marginal: less the 64 MiB run), $(nproc) cores, medians of 3 runs;"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %9s %9s %8s %7s %8s %8s %8s %6s %6s %8s\n' mode "read MB" written "io s" "zlib s" "floor s" "ours s" \
  "ours m" ratio "64M+" "peak MiB"
d=${drive[big]} u=${used[big]} p=${packed[big]}
declare -A reads=([copy]=$d [verify]=$((2 * d)) [plain]=$u [packed]=$u [restore]=$p [check]=$p [three]=$d)
declare -A writes=([copy]=$d [verify]=0 [plain]=$u [packed]=$p [restore]=$u [check]=0 [three]=$((3 * d)))
declare -A peaks=([copy]="-freespace:on -verify:off" [verify]="-freespace:on -verify:on" [plain]="-compression:off"
  [packed]="-compression:on" [restore]="-mode:i2p" [three]="$copybench")
o[big,check]=${check_times[big]} o[small,check]=${check_times[small]}
for m in copy verify plain packed check restore three; do
  zl=-
  [ "$m" = packed ] && zl=${zdeflate[big]}
  [ "$m" = restore ] || [ "$m" = check ] && zl=${zinflate[big]}
  ob=$(med "${o[big,$m]}") os=$(med "${o[small,$m]}")
  fb=$(floor_of big "$m") fs=$(floor_of small "$m")
  beyond=- peak=-
  case $m in
  verify | check | restore) ;;
  three) beyond=$(printf '%.2f' "$(echo "$os - $fs" | bc -l)") ;;  # the engine alone: no drive scan
  *) beyond=$(printf '%.2f' "$(echo "$os - $pauses - $fs" | bc -l)") ;;
  esac
  [ "$m" != check ] && peak=$(bench_peak_mib "${peaks[$m]}")
  row "$m" "${reads[$m]}" "${writes[$m]}" "$(med "${f[big,$m]}")" "$zl" "$fb" "$fs" "$ob" "$os" "$beyond" "$peak"
  # the restore with its check, against both floors together
  if [ "$m" = restore ]; then
    ob=$(med "${o[big,whole]}") os=$(med "${o[small,whole]}")
    row "+check" $((2 * p)) "$u" "$(echo "$(med "${f[big,restore]}") + $(med "${f[big,check]}")" | bc -l)" "$zl" \
      "$(echo "$fb + $(floor_of big check)" | bc -l)" "$(echo "$fs + $(floor_of small check)" | bc -l)" \
      "$ob" "$os" "$(printf '%.2f' "$(echo "$os - $pauses - $fs - $(floor_of small check)" | bc -l)")" -
  fi
done
echo
cat <<NOTE
copy: d2d -freespace:on; verify: its verify pass (ours from leancopy.log; peak memory of the copy
with -verify:on); plain, packed: p2i without and with compression; check: the restore's check before
its first write (ours from imaging.log: the image read, every entry inflated); restore: i2p of the
compressed image without its check (its run less the check); +check: with it; three: the
multi-target task onto three drives (no drive scan: its 64M+ is the whole run). io s: the floor's
direct transfers; zlib s: deflate or inflate of the used blocks at level 1 on every core; floor s:
the larger. ours m, ratio: marginal (goal at most 1.15); 64M+: the 64 MiB run beyond the ${pauses} s
of the drive scan's fixed pauses and beyond its own floor (goal at most 0.3 s).
NOTE
