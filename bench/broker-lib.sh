# Shared by the benchmarks that run on the hardware link (sourced, not run):
# a Release build of the named targets and a broker on a machine description,
# ended with the script.
#   broker_init TARGET...      builds; sets top, work (a private folder) and bin
#   broker_start MACHINE.INI   starts the broker; sets VELNAR_HWLINK
broker_pid=
broker_cleanup() {
  if [ -n "$broker_pid" ]; then kill "$broker_pid" 2>/dev/null || true; wait "$broker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

broker_init() {
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  work=$(mktemp -d /tmp/duplora-bench-XXXXXX)
  trap broker_cleanup EXIT
  cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUPLORA_TESTS=OFF >/dev/null
  ninja -C "$top/build/bench" hwbroker "$@" >/dev/null
  bin="$top/build/bench/bin"
}

broker_start() {
  mkfifo "$work/ready"
  "$bin/hwbroker" "$1" "$work/link.sock" > "$work/ready" &
  broker_pid=$!
  local said
  read -r said < "$work/ready"
  [ "$said" = READY ] || { echo "the broker did not start" >&2; exit 1; }
  export VELNAR_HWLINK="$work/link.sock"
}
