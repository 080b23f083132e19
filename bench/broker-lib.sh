# Shared by the benchmarks that run on the hardware link (sourced, not run):
# a Release build of the named targets where the other benchmarks build
# (DUPLORA_BENCH_BUILD, default ${TMPDIR:-/tmp}/duplora-bench-build, as in
# bench/lib.sh) and a broker on a machine description, ended with the script.
#   broker_init TARGET...      builds; sets top, work (a private folder) and bin
#   broker_start MACHINE.INI   starts the broker; sets VELNAR_HWLINK
#   broker_stop                ends it (QEMU with it), so that another QEMU
#                              may open the same image files
broker_pid=
broker_stop() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  broker_pid=
  unset VELNAR_HWLINK
}

broker_cleanup() {
  broker_stop
  rm -rf "$work"
}

broker_init() {
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  work=$(mktemp -d /tmp/duplora-bench-XXXXXX)
  trap broker_cleanup EXIT
  local build=${DUPLORA_BENCH_BUILD:-${TMPDIR:-/tmp}/duplora-bench-build}
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
  ninja -C "$build" -j 6 hwbroker "$@" >/dev/null
  bin="$build/bin"
}

broker_start() {
  rm -f "$work/ready"
  mkfifo "$work/ready"
  "$bin/hwbroker" "$1" "$work/link.sock" > "$work/ready" &
  broker_pid=$!
  local said
  read -r said < "$work/ready"
  [ "$said" = READY ] || { echo "the broker did not start" >&2; exit 1; }
  export VELNAR_HWLINK="$work/link.sock"
}
