#!/bin/bash
# Writes small seed files for one fuzz target into DIR, made by the real tools
# on small sparse images of which only the first part is kept.
#   make-seeds.sh TARGET DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET DIR" >&2
  exit 2
fi
target=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin
echo hello > "$work/h.txt"
head -c 70000 /dev/urandom > "$work/r.bin"

table() {  # name, sfdisk script
  truncate -s 1M "$work/$1.img"
  printf '%b' "$2" | sfdisk -q "$work/$1.img"
  head -c 307200 "$work/$1.img" > "$out/$1"
}

gif_seeds() {
  convert -size 6x4 xc:'#336699' "$out/still.gif"
  convert -delay 10 -size 5x5 xc:red xc:blue -dispose Background xc:none -loop 0 "$out/anim.gif"
  convert -size 8x8 xc:none -fill white -draw 'point 3,3' -interlace GIF "$out/interlaced.gif"
}

font_seeds() {
  # Height 3, ascent 2; 'A' two pixels wide, the blank one.
  python3 - "$out" <<'PY'
import sys
w = [0] * 256
w[ord('A')] = 2
w[ord(' ')] = 1
glyphs = b''.join(bytes(range(40, 40 + w[c] * 3)) for c in range(256))
open(sys.argv[1] + '/tiny', 'wb').write(b'DPLFNT\x01\x03\x02\x00' + bytes(w) + glyphs)
PY
}

partition_seeds() {
  table four-primaries 'label: dos\nstart=64, size=64, type=6\nstart=128, size=64, type=b\nstart=192, size=64, type=83\nstart=256, size=64, type=7\n'
  table extended 'label: dos\nstart=64, size=64, type=c\nstart=200, size=400, type=5\nstart=202, size=50, type=83\nstart=260, size=50, type=82\nstart=320, size=50, type=7\n'
  table win95-extended 'label: dos\nstart=63, size=100, type=7\nstart=300, size=200, type=f\nstart=302, size=40, type=b\nstart=400, size=40, type=83\n'
  table gaps 'label: dos\nstart=63, size=64, type=83\nstart=255, size=64, type=83\nstart=448, size=64, type=83\n'
  table empty-table 'label: dos\n'
  truncate -s 1440K "$work/floppy.img"
  mkfs.fat -F 12 "$work/floppy.img" > /dev/null
  head -c 307200 "$work/floppy.img" > "$out/superfloppy"
  head -c 4096 /dev/zero > "$out/no-table"
}

fat() {  # name, size, bytes kept, mkfs.fat options...
  local name=$1 size=$2 keep=$3
  shift 3
  truncate -s "$size" "$work/$name.img"
  mkfs.fat "$@" "$work/$name.img" > /dev/null
  mmd -i "$work/$name.img" ::/SUB
  mcopy -i "$work/$name.img" "$work/h.txt" "::/A rather long file name.txt"
  mcopy -i "$work/$name.img" "$work/h.txt" "::/SUB/inner name.txt"
  head -c "$keep" "$work/$name.img" > "$out/$name"
}

fat_seeds() {
  fat fat12 2M 65536 -F 12 -n SEEDLABEL
  fat fat16 16M 300000 -F 16 -s 4
  fat fat32 34M 700000 -F 32 -s 1 -f 1
}

ntfs_seeds() {
  truncate -s 2M "$work/ntfs.img"
  mkntfs -q -F -f -T -L SEED "$work/ntfs.img" > /dev/null 2>&1
  ntfscp -q "$work/ntfs.img" "$work/h.txt" h.txt > /dev/null 2>&1 || true
  ntfscp -q "$work/ntfs.img" "$work/r.bin" r.bin > /dev/null 2>&1 || true
  cp "$work/ntfs.img" "$out/ntfs"
}

ext_seeds() {
  mkdir -p "$work/src"
  cp "$work/h.txt" "$work/r.bin" "$work/src/"
  for t in ext2 ext4; do
    truncate -s 2M "$work/$t.img"
    mke2fs -q -F -t "$t" -d "$work/src" "$work/$t.img" > /dev/null 2>&1
    head -c 1048576 "$work/$t.img" > "$out/$t"
  done
}

tagged_seeds() {  # a list holding a shift, a pair and a nested list
  python3 - "$out" <<'PY'
import struct, sys
def rec(tag, payload):
    return struct.pack('<II', struct.unpack('>I', tag.encode())[0], len(payload)) + payload
shift = rec('OCOP', struct.pack('<Q', 2048))
pair = rec('OOPC', shift + rec('OCOP', struct.pack('<Q', 5)))
open(sys.argv[1] + '/list', 'wb').write(struct.pack('<I', 3) + shift + pair + rec('OOSI', struct.pack('<I', 1) + shift))
open(sys.argv[1] + '/pair', 'wb').write(pair)
PY
}

zlib_seeds() {  # first byte: chunk size; then a zlib stream at level 1
  python3 - "$out" "$work/r.bin" <<'PY'
import sys, zlib
open(sys.argv[1] + '/text', 'wb').write(b'\x05' + zlib.compress(b'duplora copies sectors ' * 200, 1))
open(sys.argv[1] + '/noise', 'wb').write(b'\xff' + zlib.compress(open(sys.argv[2], 'rb').read(), 1))
PY
}

image_seeds() {  # a container of two streams, one with a tagged shift; block lists, first byte the piece size
  python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def rec(tag, payload):
    return struct.pack('<II', tag, len(payload)) + payload
def tagged(tag, payload):
    return struct.pack('<II', struct.unpack('>I', tag.encode())[0], len(payload)) + payload
def stream(name, start, length, complete, objects):
    lst = struct.pack('<I', len(objects)) + b''.join(objects)
    d = rec(0x1000, name) + rec(0x1001, struct.pack('<Q', start)) + rec(0x1002, struct.pack('<Q', length))
    d += rec(0x1003, struct.pack('<Q', 110)) + rec(0x1007, struct.pack('<I', 1)) + rec(0x1004, struct.pack('<Q', 159))
    if not complete:
        d += rec(0x1009, b'')
    return d + rec(0x2000, lst) + rec(0x1008, b'')
c = b'IMGC' + struct.pack('<I', 1) + rec(0, b'Monday.img') + rec(1, b'Duplora') + rec(2, b'seed')
c += rec(4, struct.pack('<BBHBBB', 21, 12, 2026, 17, 5, 9))
c += rec(5, b'') + stream(b'p1', 63, 4096, True, [tagged('OCOP', struct.pack('<Q', 2048))])
c += rec(5, b'') + stream(b'p2', 4096, 0, False, [])
open(out + '/container', 'wb').write(c + rec(6, struct.pack('<Q', 512)))
def checksum(b):
    s = 0
    for i in range(0, len(b), 2):
        s += b[i] | b[i + 1] << 8
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF
def raw_header(first):
    h = bytearray(b'BLOCKS0.0.01' + struct.pack('<QH', first, 0))
    h[20:22] = struct.pack('<H', checksum(h))
    return bytes(h)
def comp_header(first, blocks):
    h = bytearray(b'CBLOCK1.0.00' + struct.pack('<QHII', first, 0, blocks, 0))
    h[20:22] = struct.pack('<H', checksum(h))
    return bytes(h)
blk = lambda i: bytes((i * 5 + k * 3) & 0xFF for k in range(512))
raw = raw_header(0) + struct.pack('<I', 3) + b''.join(blk(i) for i in range(3))
raw += raw_header(150) + struct.pack('<I', 2) + blk(150) + blk(151) + raw_header(0xFFFFFFFFFFFFFFFF)
open(out + '/raw', 'wb').write(b'\x03' + raw)
z = zlib.compress(b''.join(blk(i) for i in range(10, 14)), 1)
comp = comp_header(10, 4) + struct.pack('<I', len(z) // 2) + z[:len(z) // 2] + struct.pack('<I', len(z) - len(z) // 2) + z[len(z) // 2:]
open(out + '/compressed', 'wb').write(b'\x40' + comp + raw_header(0xFFFFFFFFFFFFFFFF))
PY
}

usb_seeds() {  # the descriptors of a stick, a mouse and a hub, as devices return them
  python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def config(interfaces):
    body = b''
    for i, (cls, sub, proto, extra, eps) in enumerate(interfaces):
        body += bytes([9, 4, i, 0, len(eps), cls, sub, proto, 0]) + extra
        for addr, attr, mps, interval in eps:
            body += bytes([7, 5, addr, attr]) + struct.pack('<H', mps) + bytes([interval])
    return bytes([9, 2]) + struct.pack('<H', 9 + len(body)) + bytes([len(interfaces), 1, 0, 0x80, 50]) + body
open(out + '/storage-config', 'wb').write(config([(8, 6, 0x50, b'', [(0x81, 2, 512, 0), (0x01, 2, 512, 0)])]))
hid = bytes([9, 0x21, 0x11, 0x01, 0, 1, 0x22, 52, 0])
open(out + '/mouse-config', 'wb').write(config([(3, 1, 2, hid, [(0x81, 3, 4, 10)])]))
open(out + '/hub-config', 'wb').write(config([(9, 0, 0, b'', [(0x81, 3, 1, 12)])]))
open(out + '/two-interfaces', 'wb').write(config([(8, 6, 0x50, b'', [(0x81, 2, 64, 0), (0x02, 2, 64, 0)]),
                                                  (3, 1, 2, hid, [(0x83, 3, 8, 10)])]))
open(out + '/device', 'wb').write(bytes([18, 1, 0, 2, 0, 0, 0, 64, 0x6b, 0x1d, 0x01, 0x5a, 0, 1, 1, 2, 3, 1]))
open(out + '/string', 'wb').write(bytes([10, 3]) + 'Disk'.encode('utf-16-le'))
open(out + '/hub', 'wb').write(bytes([9, 0x29, 4, 0x09, 0, 50, 100, 0, 0xFF]))
PY
}

machine_seeds() {  # a machine description of every kind
  printf '[machine]\nmemory=128\n[ehci]\nid=ehci\ncompanions=3\n[ohci]\n[uhci]\nid=u\n[usb-storage]\nid=s\nbus=ehci\nport=2\nimage=s.img\nblocksize=4096\nremovable=1\nserial=S1\n[usb-hub]\nbus=u\nport=1\n[usb-mouse]\nbus=u\nport=1.2\n[drive]\nname=IDE000\nimage=d.img\n[drive]\nname=/dev/floppy/0\nimage=f.img\n' > "$out/full.ini"
}

hid_seeds() {  # first byte: the packet size; then a mouse's report descriptor
  python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
head = bytes([0x05, 1, 0x09, 2, 0xA1, 1, 0x09, 1, 0xA1, 0])
def buttons(n, pad):
    return bytes([0x05, 9, 0x19, 1, 0x29, n, 0x15, 0, 0x25, 1, 0x95, n, 0x75, 1, 0x81, 2, 0x95, 1, 0x75, pad, 0x81, 1])
xyw = bytes([0x05, 1, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 8, 0x95, 3, 0x81, 6])
tail = bytes([0xC0, 0xC0])
open(out + '/mouse', 'wb').write(bytes([4]) + head + buttons(5, 3) + xyw + tail)
open(out + '/report-id', 'wb').write(bytes([8]) + head[:6] + bytes([0x85, 1]) + head[6:] + buttons(3, 5) + xyw + tail)
open(out + '/long-item', 'wb').write(bytes([8]) + head + bytes([0xFE, 2, 0x10, 0, 0]) + buttons(3, 5) + xyw + tail)
PY
}

pairs_seeds() {  # a cluster limit (u32), then mapping pairs: runs, sparse runs in both forms, a backward delta
  python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def seed(name, pairs):
    open(out + '/' + name, 'wb').write(struct.pack('<I', 0x100000) + bytes(pairs))
seed('runs', [0x21, 0x18, 0x34, 0x56, 0x11, 0x02, 0xFF, 0x00])
seed('sparse', [0x21, 0x04, 0x00, 0x10, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00])
seed('sparse-at-lcn', [0x21, 0x04, 0x00, 0x10, 0x21, 0x08, 0xFF, 0xEF, 0x21, 0x02, 0x11, 0x10, 0x00])
seed('long', [0x12, 0xC8, 0x00, 0x80, 0x33, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00])
PY
}

blockdev_seeds() {  # shape byte, command byte, payload
  python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def req(name, shape, command, payload):
    open(out + '/' + name, 'wb').write(bytes([shape, command]) + payload)
req('read', 0, 2, struct.pack('<QI', 60, 10))
req('geometry', 4, 2, struct.pack('<QI', 2**64 - 1, 1))
req('write', 1, 3, struct.pack('<QI', 3, 2) + bytes(4096 + 100))
req('shared', 8, 6, struct.pack('<QII', 0, 128, 0))
req('shared-4k', 10, 7, struct.pack('<QII', 1, 2, 4096))
req('flags', 0, 9, struct.pack('<I', 0xFFFFFFFF))
PY
}

terminal_seeds() {  # keys as terminals send them
  printf '\033[A\033[B\r' > "$out/arrows"
  printf '\033OM\033[5~\033[1;5A' > "$out/sequences"
  printf 'q\303\251\342\202\254\033' > "$out/characters"
}

case "$target" in
  gif_*) gif_seeds ;;
  font_*) font_seeds ;;
  machinedesc_*) machine_seeds ;;
  partition_*) partition_seeds ;;
  fat_*) fat_seeds ;;
  ntfs*) ntfs_seeds ;;
  ext_*) ext_seeds ;;
  tagged_*) tagged_seeds ;;
  zlib_*) zlib_seeds ;;
  blocklist_scan_*)
    # the block-list seeds with the stream's highest block (all ones) after the piece byte
    image_seeds
    for f in "$out"/*; do
      python3 -c 'import sys; b = open(sys.argv[1], "rb").read(); open(sys.argv[1], "wb").write(b[:1] + b"\xff" * 8 + b[1:])' "$f"
    done ;;
  image_*|blocklist_*) image_seeds ;;
  help_*) cp "$(dirname "$0")"/../resources/help/duplora.*.en.hlp "$out"/ ;;
  usb_hid_*) hid_seeds ;;
  usb_*) usb_seeds ;;
  blockdev_*) blockdev_seeds ;;
  mapping_*) pairs_seeds ;;
  terminal_*) terminal_seeds ;;
  *) ;;  # no seeds: the fuzzer starts from nothing
esac
