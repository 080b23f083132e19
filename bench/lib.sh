# Shared by the benchmark scripts (sourced, not run).
# Environment:
#   BENCH_MIB=N          the volume's size in MiB (default: the script's SIZE_GIB
#                        argument, 4 GiB), e.g. BENCH_MIB=1024 for a quick run
#   BENCH_SETTLE=S       seconds to wait after dropping the caches (default 8:
#                        memory freed by dropping caches is slow to reuse at first)
#   DUPLORA_BENCH_BUILD  where duplora is built (default: outside the checkout,
#                        ${TMPDIR:-/tmp}/duplora-bench-build)
#   DUPLORA_CL=path      runs that duplora-cl instead of building one (copybench
#                        and floorbench beside it, or DUPLORA_COPYBENCH and
#                        DUPLORA_FLOORBENCH)
# Every timed run starts with dropped caches and ends when its bytes are on
# the disk (sync); runs of ours and of the peer alternate.

bench_init() {
  bench_name=$1
  size_gib=${2:-4}
  size_mib=${BENCH_MIB:-$((size_gib * 1024))}
  work=$(mktemp -d "${3:-/tmp}/duplora-$bench_name-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  PATH=$PATH:/usr/sbin:/sbin
  settle_s=${BENCH_SETTLE:-8}
  if ! (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "$bench_name: cannot drop the page cache (not root?): runs start with warm caches" >&2
    can_drop=0
  else
    can_drop=1
  fi
  cl=${DUPLORA_CL:-}
  if [ -z "$cl" ]; then
    local build=${DUPLORA_BENCH_BUILD:-${TMPDIR:-/tmp}/duplora-bench-build}
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
    # wintestdriver: wizard-bench.sh drives the window by a test script
    ninja -C "$build" duplora wintestdriver copybench floorbench >/dev/null
    cl="$build/bin/duplora-cl"
    copybench="$build/bin/copybench"
    floorbench="$build/bin/floorbench"
  else
    copybench=${DUPLORA_COPYBENCH:-$(dirname "$cl")/copybench}
    floorbench=${DUPLORA_FLOORBENCH:-$(dirname "$cl")/floorbench}
  fi
  export VELNAR_ROOT="$work/root"
  mkdir -p "$VELNAR_ROOT"
}

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 2; }
  done
}

bench_settle() {
  sync
  if [ "$can_drop" = 1 ]; then echo 3 > /proc/sys/vm/drop_caches; fi
  sleep "$settle_s"
}

# Seconds of a command line after settled caches, sync included; a failed
# command ends the script.
bench_time() {
  local a b
  bench_settle
  a=$(date +%s.%N)
  if ! /usr/bin/time -f %M -o "$work/peak.kib" bash -o pipefail -c "$1" >"$work/run.log" 2>&1; then
    echo "$bench_name: failed: $1" >&2
    tail -n 20 "$work/run.log" >&2
    exit 1
  fi
  sync
  b=$(date +%s.%N)
  echo "$(tail -n 1 "$work/peak.kib") $1" >> "$work/peaks.log"
  echo "$b - $a" | bc -l
}

# The largest peak memory (resident, of the biggest process) of the runs
# whose command line holds $1.
bench_peak_mib() {
  grep -F -- "$1" "$work/peaks.log" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'
}

bench_median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

# bench_report LABEL GOAL "ours..." "peer..." "ours 64 MiB..." "peer 64 MiB..."
# Prints the runs, both ratios and whether the goal (on the time beyond the
# 64 MiB runs) is met.
bench_report() {
  local label=$1 goal=$2
  local -a o p o0 p0
  read -r -a o <<<"$3"; read -r -a p <<<"$4"; read -r -a o0 <<<"$5"; read -r -a p0 <<<"$6"
  local mo mp mo0 mp0 whole beyond verdict
  mo=$(bench_median "${o[@]}"); mp=$(bench_median "${p[@]}")
  mo0=$(bench_median "${o0[@]}"); mp0=$(bench_median "${p0[@]}")
  whole=$(echo "$mo / $mp" | bc -l)
  beyond=$(echo "($mo - $mo0) / ($mp - $mp0)" | bc -l)
  verdict=$(echo "$beyond <= $goal" | bc -l)
  if [ "$(echo "$mo <= $mo0 || $mp <= $mp0" | bc -l)" = 1 ]; then
    verdict="the 64 MiB runs' noise exceeds the difference: no verdict at this size"
  elif [ "$verdict" = 1 ]; then verdict=met; else verdict="not met"; fi
  echo "$label, ${size_mib} MiB: ours ${o[*]} s (median $mo), peer ${p[*]} s (median $mp)"
  echo "$label, 64 MiB:  ours ${o0[*]} s (median $mo0), peer ${p0[*]} s (median $mp0)"
  printf '%s: ratio whole run %.2f; beyond the 64 MiB run %.2f (goal at most %s: %s)\n' "$label" "$whole" \
    "$beyond" "$goal" "$verdict"
}

# bench_mixed_volume PART MIB: an ext4 volume image of MIB MiB about 30 % full
# of files, half random and half text and logs, its free space random bytes,
# so that nobody gets holes for free.
bench_mixed_volume() {
  local part=$1 mib=$2 data="$work/mixed-data" n
  local each=$((mib * 3 / 10 / 16 + 1))  # MiB per file, 16 files
  head -c "${mib}M" /dev/urandom > "$part"
  mkdir -p "$data"
  for n in 1 2 3 4 5 6 7 8; do head -c "${each}M" /dev/urandom > "$data/random$n.bin"; done
  # head ends the writers early: their broken pipe is no failure
  for n in 1 2 3 4; do
    (set +o pipefail; base64 /dev/urandom | head -c "${each}M" > "$data/text$n.txt")
    (set +o pipefail; seq -f "line %.0f of a log that repeats itself" 1 100000000 | head -c "${each}M" \
      > "$data/log$n.txt")
  done
  mke2fs -q -F -t ext4 -E nodiscard -d "$data" "$part"
  rm -rf "$data"
}

# A drive image whose one MBR partition (at 1 MiB) holds the volume image $1.
bench_on_disk() {
  local part_bytes
  part_bytes=$(stat -c %s "$1")
  truncate -s $((part_bytes + 2 * 1048576)) "$2"
  printf 'label: dos\nstart=2048, size=%d, type=83\n' $((part_bytes / 512)) | sfdisk -q "$2"
  dd if="$1" of="$2" bs=4M seek=1048576 oflag=seek_bytes conv=notrunc status=none
}

# bench_memory LABEL TEXT: the peak memory of the runs whose command line
# holds TEXT, against the goal of 64 MiB.
bench_memory() {
  local mib
  mib=$(bench_peak_mib "$2")
  printf '%s: peak memory %s MiB (goal at most 64 MiB: %s)\n' "$1" "$mib" \
    "$([ "$(echo "$mib <= 64" | bc -l)" = 1 ] && echo met || echo not met)"
}
