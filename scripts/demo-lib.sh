# What scripts/demo and scripts/screenshots share (sourced, not run): the
# build and the sample disks.
#   DUPLORA_BIN  a folder that holds a built duplora: used instead of building

# Installs the Debian packages that are missing (scripts/install-deps),
# checks the tools, builds duplora with its theme (and the targets named, as
# the test driver for scripts/screenshots) into build/demo unless
# DUPLORA_BIN names one; sets bin to the program's folder.
demo_build() {
  local tool
  bash "$top/scripts/install-deps"
  for tool in cmake ninja sfdisk mkfs.fat mcopy mke2fs e2fsck mkntfs ntfscp ntfsfix fsck.fat; do
    command -v "$tool" >/dev/null || PATH=$PATH:/sbin:/usr/sbin command -v "$tool" >/dev/null || {
      echo "$(basename "$0"): $tool is missing; scripts/install-deps installs it" >&2; exit 1; }
  done
  export PATH=$PATH:/sbin:/usr/sbin
  bin=${DUPLORA_BIN:-}
  if [ -z "$bin" ]; then
    echo "== Building Duplora (build/demo)"
    cmake -S "$top" -B "$top/build/demo" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUPLORA_TESTS=OFF >/dev/null
    # the window's look is the theme plug-in beside the program
    ninja -C "$top/build/demo" duplora flattheme "$@" >/dev/null
    bin=$top/build/demo/bin
  fi
}

# demo_disks DIR [NTFS_SECTORS]: DIR/disk.img with a FAT32, an ext4, an NTFS
# and a logical FAT16 partition holding files, and DIR/copy.img, blank, of
# its size; they are the only drives (DUPLORA_DRIVES), never one of this
# machine's.
demo_disks() {
  echo "== Making a sample disk in $1"
  bash "$top/tests/fixtures/mbr-three-fs.sh" "$1" ${2:+"$2"}
  rm -f "$1/copy.img"
  truncate -s "$(stat -c %s "$1/disk.img")" "$1/copy.img"
  export DUPLORA_DRIVES="$1/disk.img,$1/copy.img"
}
