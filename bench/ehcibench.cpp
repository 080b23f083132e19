// 64 MiB through the EHCI host to and from QEMU's usb-storage, with MB/s and
// how the time splits between our code and waiting on the emulated controller.
//   ehcibench USB.INF          a bulk read: raw bulk-only READ(10) commands of
//                              64 KiB, each a CBW and a pair transfer of the
//                              data and the CSW (USB.INF gives the stick's
//                              interface to the bench's idle class service)
//   ehcibench USB.INF storage  a write through the block-device client to
//                              the mass-storage service, in 1 MiB requests,
//                              then the same bytes read back (a verify)
//   ehcibench USB.INF poll     the bulk read without interrupt lines: the
//                              transfers poll their descriptors
// VELNAR_HWLINK names the broker.
#include <chrono>
#include <cstdio>
#include <cstring>
#include "usb/ehcihost/EHCIHostController.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"

namespace {
constexpr u32 TOTAL = 64u << 20;
constexpr u32 PIECE = 0x10000;

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const char* what, double s, double waited) {
    std::printf("ehci %s: %u MiB in %.2f s = %.1f MB/s\n", what, TOTAL >> 20, s, TOTAL / s / 1e6);
    std::printf("  waiting on the controller %.2f s (%.0f%%), our code %.2f s (%.0f%%)\n", waited, 100 * waited / s,
                s - waited, 100 * (s - waited) / s);
}

// The stick's unit through the mass-storage service of this process.
int storageWriteRead(const Ref<EHCIHostController>& hc) {
    Ref<BlockDev> stick;
    for (int i = 0; i < 500 && !stick; ++i) {
        Thd::sleep(20);
        stick = BlockDev::create(String::create("USBEHCI0BD10"));
    }
    if (!stick || stick->blockSize() != 512) {
        std::fprintf(stderr, "ehcibench: the stick's unit was not published\n");
        return 1;
    }
    std::vector<u8> piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = u8(i * 7);
    u32 blocks = u32(piece.size() / 512);
    u64 waitedBefore = hc->waitedMicros();
    auto t0 = std::chrono::steady_clock::now();
    for (u64 lba = 0; lba < TOTAL / 512; lba += blocks)
        if (stick->write(lba, blocks, piece.data()) != blocks) {
            std::fprintf(stderr, "ehcibench: write at block %llu failed\n", (unsigned long long)lba);
            return 1;
        }
    report("write through the mass-storage service", seconds(t0), double(hc->waitedMicros() - waitedBefore) / 1e6);
    std::vector<u8> back(piece.size());
    waitedBefore = hc->waitedMicros();
    t0 = std::chrono::steady_clock::now();
    for (u64 lba = 0; lba < TOTAL / 512; lba += blocks)
        if (stick->read(lba, blocks, back.data()) != blocks || back != piece) {
            std::fprintf(stderr, "ehcibench: read at block %llu failed\n", (unsigned long long)lba);
            return 1;
        }
    report("read through the mass-storage service", seconds(t0), double(hc->waitedMicros() - waitedBefore) / 1e6);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ehcibench USB.INF [storage]\n");
        return 1;
    }
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::create(String::create(argv[1]))));
    bool poll = argc > 2 && std::strcmp(argv[2], "poll") == 0;
    if (poll) Sys::setInfo(Sys::INFO_HW_SKIP_MASK, 0x100000);
    EHCIHostController::create(0, false, true);
    Ref<EHCIHostController> hc = EHCIHostController::create(0, false, false);
    if (!hc || !hc->isUp()) {
        std::fprintf(stderr, "ehcibench: no EHCI controller on the link\n");
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[2], "storage") == 0) {
        int status = storageWriteRead(hc);
        std::fflush(stdout);
        Sys::command(Sys::CMD_EXIT, u64(status));
    }
    Ref<USBDeviceInt> d;
    for (int i = 0; i < 500 && !(d && d->manufacturer()); ++i) {
        Thd::sleep(20);
        d = hc->rootDevice(0);
    }
    Ref<USBChannelInt> in, out;
    for (u8 c = 1; d && c <= d->endpointCount(); ++c) {
        Ref<USBChannelInt> ch = d->channel(c);
        if (ch && ch->transferType() == USB_BULK) (ch->direction() == USB_IN ? in : out) = ch;
    }
    Ref<USBMemInt> cbw = hc->allocMemory(64), csw = hc->allocMemory(64), data = hc->allocMemory(PIECE);
    if (!in || !out || !cbw || !csw || !data) {
        std::fprintf(stderr, "ehcibench: no stick on the first port\n");
        return 1;
    }
    u64 waitedBefore = hc->waitedMicros();
    auto t0 = std::chrono::steady_clock::now();
    u32 blocks = PIECE / 512;
    for (u32 lba = 0, tag = 1; lba < TOTAL / 512; lba += blocks, ++tag) {
        u8* p = cbw->data();
        std::memset(p, 0, 31);
        put32(p, 0x43425355);
        put32(p + 4, tag);
        put32(p + 8, PIECE);
        p[12] = 0x80;
        p[14] = 10;
        const u8 cdb[10] = {0x28,    0, u8(lba >> 24),   u8(lba >> 16), u8(lba >> 8),
                            u8(lba), 0, u8(blocks >> 8), u8(blocks),    0};
        std::memcpy(p + 15, cdb, 10);
        if (out->transferOut(cbw->address(), 31) != 31 ||
            in->asBulk()->transferInPair(data->address(), PIECE, csw->address(), 13) != int(PIECE) ||
            csw->data()[12] != 0) {
            std::fprintf(stderr, "ehcibench: read at block %u failed\n", lba);
            return 1;
        }
    }
    report(poll ? "bulk read, polled" : "bulk read", seconds(t0), double(hc->waitedMicros() - waitedBefore) / 1e6);
    hc->stop();
    std::fflush(stdout);
    Sys::command(Sys::CMD_EXIT, 0);
    return 0;
}
