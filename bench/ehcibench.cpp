// A bulk read of 64 MiB from QEMU's usb-storage through the EHCI host: raw
// bulk-only READ(10) commands of 64 KiB, each a CBW and a pair transfer of
// the data and the CSW. Prints MB/s and how the time splits between our code
// and waiting on the emulated controller. VELNAR_HWLINK names the broker;
// the stick's interface goes to the bench's own idle class service.
#include <chrono>
#include <cstdio>
#include <cstring>
#include "usb/ehcihost/EHCIHostController.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"

namespace {
constexpr u32 TOTAL = 64u << 20;
constexpr u32 PIECE = 0x10000;

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
}  // namespace

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ehcibench USB.INF\n");
        return 1;
    }
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::create(String::create(argv[1]))));
    EHCIHostController::create(0, false, true);
    Ref<EHCIHostController> hc = EHCIHostController::create(0, false, false);
    if (!hc || !hc->isUp()) {
        std::fprintf(stderr, "ehcibench: no EHCI controller on the link\n");
        return 1;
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
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double waited = double(hc->waitedMicros() - waitedBefore) / 1e6;
    std::printf("ehci bulk read: %u MiB in %.2f s = %.1f MB/s\n", TOTAL >> 20, s, TOTAL / s / 1e6);
    std::printf("  waiting on the controller %.2f s (%.0f%%), our code %.2f s (%.0f%%)\n", waited, 100 * waited / s,
                s - waited, 100 * (s - waited) / s);
    hc->stop();
    std::fflush(stdout);
    Sys::command(Sys::CMD_EXIT, 0);
    return 0;
}
