/*
 * Writes one transfer as a linked run of qTDs in the channel's memory and turns what the
 * controller leaves in the tokens back into byte counts, a toggle or an error code. A chain is
 * built first; once the controller has cleared the active bits, the same memory tells how far the
 * transfer got. Building a data chain also advances the channel's toggle, while the later queries
 * just read.
 */
#include "EHCITransfer.h"
#include "EHCIRegisters.h"

using namespace ehci;

namespace {

// The token is stored last because its active bit hands the qTD to the controller, which must by
// then find links and buffers complete.
void writeTd(u8* td, u32 next, u32 pid, u32 toggle, u32 address, u32 length, bool ioc) {
    dma::store(td + TD_NEXT, next);
    // A short packet follows the alternate link; pointing it at the same successor lets a short
    // data stage still reach STATUS.
    dma::store(td + TD_ALT, next);
    dma::store(td + TD_BUFFERS, address);
    for (u32 p = 1; p < TD_PAGES; ++p)
        dma::store(td + TD_BUFFERS + 4 * p, address ? (address & ~0xFFFu) + 0x1000 * p : 0);
    for (u32 w = 0x20; w < 0x34; w += 4) dma::store(td + w, 0);
    dma::store(td + TD_ASKED, length);
    dma::store(td + TD_TOKEN,
               (toggle ? TOKEN_TOGGLE : 0) | length << 16 | (ioc ? TOKEN_IOC : 0) | 3u << 10 | pid << 8 | TOKEN_ACTIVE);
}

}  // namespace

u32 EHCIChain::buildControl(u32 setupAddress, u8 direction, u32 address, u32 length) {
    if (length > 4096) length = 4096;
    u32 count = length ? 3 : 2;
    if (capacity < count) return 0;
    u32 dataPid = direction == USB_IN && length ? PID_IN : PID_OUT;
    writeTd(memory, this->address(1), PID_SETUP, 0, setupAddress, 8, false);
    if (length) writeTd(memory + TD_SIZE, this->address(2), dataPid, 1, address, length, false);
    u32 statusPid = length && dataPid == PID_IN ? PID_OUT : PID_IN;
    writeTd(memory + TD_SIZE * (count - 1), LINK_TERMINATE, statusPid, 1, 0, 0, true);
    return count;
}

u32 EHCIChain::buildData(u32 first, const Ref<USBChannelInt>& channel, u8 pid, u32 address, u32 length, bool last) {
    if (length == 0) return 0;
    u32 packet = channel->maxPacketSize() ? channel->maxPacketSize() : 512;
    u32 i = first;
    u32 done = 0;
    while (done < length) {
        if (i >= capacity) return ALL_ONES32;
        u32 at = address + done;
        // From page offset 0x100 a qTD holds 20480 - 256 = 20224 bytes; with 512-byte packets the
        // cut below makes that 19968, or 39 packets.
        u32 room = TD_MAX - (at & 0xFFF);
        u32 n = length - done;
        if (n > room) {
            // A qTD that is not the last ends on a packet boundary, so that no
            // short packet falls in the middle of the transfer.
            n = room - room % packet;
            if (n == 0) n = room;
        }
        bool end = done + n == length;
        u32 next = end && last ? LINK_TERMINATE : this->address(i + 1);
        u32 toggle = channel->nextToggle();
        // For 1024 bytes in 512-byte packets the count is 2, so a second toggle is drawn to stand
        // for the second packet.
        u32 packets = (n + packet - 1) / packet;
        // The channel holds the toggle of the last packet sent.
        if (packets % 2 == 0) channel->nextToggle();
        writeTd(memory + TD_SIZE * i, next, pid, toggle, at, n, end && last);
        done += n;
        ++i;
    }
    return i - first;
}

u32 EHCIChain::token(u32 i) const { return dma::load(memory + TD_SIZE * i + TD_TOKEN); }
bool EHCIChain::active(u32 i) const { return token(i) & TOKEN_ACTIVE; }

u32 EHCIChain::transferred(u32 first, u32 count) const {
    u32 sum = 0;
    for (u32 i = first; i < first + count && i < capacity; ++i) {
        u32 t = token(i);
        if (t & TOKEN_ACTIVE) continue;
        u32 asked = dma::load(memory + TD_SIZE * i + TD_ASKED);
        u32 left = tokenBytes(t);
        sum += left <= asked ? asked - left : 0;
    }
    return sum;
}

u8 EHCIChain::nextToggle(u32 count) const {
    // The last qTD the controller finished holds the toggle of the packet after it.
    for (u32 i = count; i-- > 0;)
        if (!active(i)) return (token(i) & TOKEN_TOGGLE) ? 1 : 0;
    return 0;
}

int ehciHaltResult(u32 token, u8 endpoint, u8 direction) {
    if (token & TOKEN_BABBLE) return USB_BABBLE;
    if (token & TOKEN_MISSED) return USB_MISSED_MICROFRAME;
    if (token & TOKEN_BUFFER_ERROR) return direction == USB_IN ? USB_DATA_BUFFER_IN : USB_DATA_BUFFER_OUT;
    // No transaction errors counted down: the device answered STALL.
    if (tokenErrors(token) == 3) return endpoint == 0 ? USB_STALL_EP0 : USB_STALL;
    // Fewer than three tries left means that transaction errors stopped the qTD.
    return USB_CONTROLLER_ERROR;
}
