/*
 * Tests and changes single clusters in the volume's bitmap without reading the stream for each
 * bit. Tests are answered from a window of 4096 bytes, enough for 32768 clusters, which is
 * reloaded when a bit falls outside it. Changes go straight to the stream and drop the window
 * first. The stream may be shared, so its position is set before each access.
 */
#include "NTFSBitmapWindow.h"
#include <vector>
#include "platform/system/Mem.h"

namespace {
constexpr u32 WINDOW = 4096;
constexpr u32 BLOCK = 256;

class BitmapWindow : public NTFSBitmapWindow {
public:
    explicit BitmapWindow(const Ref<NTFSAttributeStream>& s) : bytes(s), window(WINDOW) {}

    Ref<NTFSAttributeStream> stream() override { return bytes; }

    bool testBit(u64 bit) override {
        u64 byte = bit / 8;
        if (windowByte == ALL_ONES64 || byte < windowByte || byte - windowByte >= WINDOW) {
            // An unreadable window is remembered too, so a scan does not retry it bit by bit.
            bytes->seek(s64(byte), false);
            // seek stops at the end of the stream, so a different position means that the byte
            // lies beyond it.
            valid = bytes->position() == byte ? bytes->read(window.data(), WINDOW) : 0;
            windowByte = byte;
        }
        u64 at = byte - windowByte;
        // What can't be read counts as used, so such clusters are never handed out as free.
        if (at >= valid) return true;
        return (window[at] >> (bit % 8)) & 1;
    }

    bool setBits(u64 first, u64 count) override { return change(first, count, true); }
    bool clearBits(u64 first, u64 count) override { return change(first, count, false); }

private:
    bool change(u64 first, u64 count, bool set) {
        windowByte = ALL_ONES64;  // the bits change under the window: read them afresh
        // Keeps first + count from wrapping, which would make the loop end at once.
        if (count > ALL_ONES64 - first) count = ALL_ONES64 - first;
        u64 bit = first;
        u64 end = first + count;
        while (bit < end) {
            // Bytes covered in part are read, altered and written back; whole bytes are just
            // overwritten. Bits 5 to 24 change 3 bits of byte 0, all of bytes 1 and 2, and 1 bit
            // of byte 3. On false, earlier bytes may already have been changed.
            if (bit % 8 != 0 || end - bit < 8) {
                u8 b;
                bytes->seek(s64(bit / 8), false);
                if (bytes->position() != bit / 8 || bytes->read(&b, 1) != 1) return false;
                while (bit < end) {
                    u8 mask = u8(1u << (bit % 8));
                    b = set ? u8(b | mask) : u8(b & ~mask);
                    bit++;
                    if (bit % 8 == 0) break;
                }
                // bit may already stand in the next byte, so the byte just altered is found from
                // the last bit handled.
                bytes->seek(s64((bit - 1) / 8), false);
                if (bytes->write(&b, 1) != 1) return false;
            } else {
                u64 whole = std::min<u64>((end - bit) / 8, BLOCK);
                static const std::vector<u8> ones(BLOCK, 0xFF), zeros(BLOCK, 0x00);
                bytes->seek(s64(bit / 8), false);
                if (bytes->position() != bit / 8) return false;
                if (bytes->write(set ? ones.data() : zeros.data(), u32(whole)) != whole) return false;
                bit += whole * 8;
            }
        }
        return true;
    }

    Ref<NTFSAttributeStream> bytes;
    std::vector<u8> window;
    u64 windowByte = ALL_ONES64;
    u32 valid = 0;
};
}

Ref<NTFSBitmapWindow> NTFSBitmapWindow::create(const Ref<NTFSAttributeStream>& stream) {
    if (!stream) return nullptr;
    return Ref<NTFSBitmapWindow>(new BitmapWindow(stream));
}
