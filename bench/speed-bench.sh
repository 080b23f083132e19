#!/usr/bin/env bash
# Compares the speed test's rate of an image drive (speedbench, the routine
# the drive page's button runs) with dd if=IMG of=/dev/null bs=128k on the
# same file. The drive reads its image with direct transfers, past the page
# cache, so dd runs on a cold cache (dropped before each run; as root only,
# else dd's rate is a warm one and the script says so).
#   bench/speed-bench.sh [SIZE_MIB (default 512)] [SECONDS (default 5)] [WORK_DIR (default /tmp)]
# Prints both rates in KB/s, their ratio and the goal (within 20 %). Never
# fails on speed; it exits non-zero only when a run goes wrong.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-512}
seconds=${2:-5}
work=$(mktemp -d "${3:-/tmp}/duplora-speed-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
build=${DUPLORA_BENCH_BUILD:-${TMPDIR:-/tmp}/duplora-bench-build}
speedbench=${DUPLORA_SPEEDBENCH:-}
if [ -z "$speedbench" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
  ninja -C "$build" speedbench >/dev/null
  speedbench="$build/bin/speedbench"
fi
export VELNAR_ROOT="$work/root"
mkdir -p "$VELNAR_ROOT"

img="$work/drive.img"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$img"
if ! (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
  echo "speed-bench: cannot drop the page cache (not root?): dd reads warm" >&2
fi

# dd_rate [DD_FLAG...]: KB/s of one dd pass over the image.
dd_rate() {
  local a b bytes
  bytes=$(stat -c %s "$img")
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  a=$(date +%s.%N)
  dd if="$img" of=/dev/null bs=128k status=none "$@"
  b=$(date +%s.%N)
  echo "$bytes / 1024 / ($b - $a)" | bc -l | cut -d. -f1
}

ours=() peer=() direct=()
for run in 1 2 3; do
  peer+=("$(dd_rate)")
  direct+=("$(dd_rate iflag=direct)")
  ours+=("$(cd "$work" && DUPLORA_DRIVES="$img" "$speedbench" "$img" "$seconds")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
mo=$(median "${ours[@]}")
mp=$(median "${peer[@]}")
ratio=$(echo "$mo / $mp" | bc -l)
verdict=$(echo "$ratio >= 0.8 && $ratio <= 1.2" | bc -l)
[ "$verdict" = 1 ] && verdict=met || verdict="not met"
echo "speed test: ${ours[*]} KB/s (median $mo); dd bs=128k: ${peer[*]} KB/s (median $mp)"
printf 'speed test / dd: %.2f (goal within 20 %%: %s)\n' "$ratio" "$verdict"
# The drive reads directly, one transfer at a time, as copies do; dd above
# has the kernel's read-ahead. The same transfers past the cache:
md=$(median "${direct[@]}")
printf 'dd bs=128k iflag=direct: %s KB/s (median %s); speed test / that: %.2f\n' "${direct[*]}" "$md" \
  "$(echo "$mo / $md" | bc -l)"
