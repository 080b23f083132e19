// Raw bulk transfers through one of our host controllers to QEMU's
// usb-storage, and the same through the mass-storage service; MB/s.
//   usbbench KIND USB.INF in HC MIB [poll]     raw READ (10) commands of 64 KiB:
//                                               a CBW, then the data and the
//                                               CSW as one pair transfer
//   usbbench KIND USB.INF out HC MIB [poll]    raw WRITE (10) commands of 64 KiB:
//                                               the CBW and the data as one pair
//                                               transfer, then the CSW
//   usbbench KIND USB.INF storage NAME MIB     MIB written through the block-
//                                               device client to the service's
//                                               unit NAME in 1 MiB requests,
//                                               then read back (a verify)
// KIND: ehci, ohci or uhci; HC: the index of the controller of that kind
// whose first root port holds the stick; poll: no interrupt lines, every
// transfer polls its descriptors. USB.INF gives the
// stick's interface to the bench's idle class service (raw) or to usbstorage.
// VELNAR_HWLINK names the broker.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "usb/ehcihost/EHCIHostController.h"
#include "usb/hostcommon/HostLog.h"
#include "usb/hostcommon/HostProgram.h"
#include "usb/ohcihost/OHCIHostController.h"
#include "usb/uhcihost/UHCIHostController.h"
#include "usb/usbcore/USBServiceRegistry.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"

namespace {
constexpr u32 PIECE = 0x10000;

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const std::string& kind, const std::string& what, u32 mib, double s) {
    std::printf("%s %s: %u MiB in %.2f s = %.1f MB/s\n", kind.c_str(), what.c_str(), mib, s, (mib << 20) / s / 1e6);
}

// Every controller of that kind started (EHCI after the hand-off pass over
// all of them); the one with that index. A controller an earlier run left
// running would go on reading and writing the memory it had.
Ref<HostController> startHost(const std::string& kind, u32 index) {
    std::vector<Ref<HostController>> all;
    if (kind == "ehci") {
        // Each pass holds its controllers until it has found them all: a
        // function let go would be found again as the next one.
        std::vector<Ref<EHCIHostController>> passOne;
        for (u32 i = 0;; ++i) {
            Ref<EHCIHostController> hc = EHCIHostController::create(i, false, true);
            if (!hc) break;
            passOne.push_back(hc);
        }
        passOne.clear();
        for (u32 i = 0;; ++i) {
            Ref<EHCIHostController> hc = EHCIHostController::create(i, false, false);
            if (!hc) break;
            all.push_back(hc);
        }
    } else if (kind == "ohci" || kind == "uhci") {
        bool ohci = kind == "ohci";
        for (u32 i = 0;; ++i) {
            HostFunction f = findHostFunction(ohci ? 0x10 : 0x00, ohci ? 0 : 4);
            if (!f.hasHeader) break;
            all.push_back(
                ohci ? Ref<HostController>(OHCIHostController::create(i, f.space, f.base, f.line, false))
                     : Ref<HostController>(UHCIHostController::create(i, f.space, u16(f.base), f.line, false)));
        }
    }
    return index < all.size() ? all[index] : nullptr;
}

int storageWriteRead(const std::string& kind, const char* name, u32 mib) {
    Ref<BlockDev> stick;
    for (int i = 0; i < 1500 && !stick; ++i) {
        Thd::sleep(20);
        stick = BlockDev::create(String::create(name));
    }
    if (!stick || stick->blockSize() != 512) {
        std::fprintf(stderr, "usbbench: %s was not published\n", name);
        return 1;
    }
    std::vector<u8> piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = u8(i * 7);
    u32 blocks = u32(piece.size() / 512);
    u64 total = u64(mib) << 20;
    auto t0 = std::chrono::steady_clock::now();
    for (u64 lba = 0; lba < total / 512; lba += blocks)
        if (stick->write(lba, blocks, piece.data()) != blocks) {
            std::fprintf(stderr, "usbbench: write at block %llu failed\n", (unsigned long long)lba);
            return 1;
        }
    report(kind, "write through the mass-storage service", mib, seconds(t0));
    std::vector<u8> back(piece.size());
    t0 = std::chrono::steady_clock::now();
    for (u64 lba = 0; lba < total / 512; lba += blocks)
        if (stick->read(lba, blocks, back.data()) != blocks || back != piece) {
            std::fprintf(stderr, "usbbench: read at block %llu failed\n", (unsigned long long)lba);
            return 1;
        }
    report(kind, "read through the mass-storage service", mib, seconds(t0));
    return 0;
}

struct Pipes {
    Ref<USBChannelInt> in, out;
};

Pipes bulkPipes(const Ref<HostController>& hc) {
    Ref<USBDeviceInt> d;
    for (int i = 0; i < 1500 && !(d && d->manufacturer()); ++i) {
        Thd::sleep(20);
        d = hc->rootDevice(0);
    }
    Pipes p;
    for (u8 c = 1; d && c <= d->endpointCount(); ++c) {
        Ref<USBChannelInt> ch = d->channel(c);
        if (ch && ch->transferType() == USB_BULK) (ch->direction() == USB_IN ? p.in : p.out) = ch;
    }
    return p;
}

void commandBlock(u8* p, u32 tag, bool in, u32 lba, u32 blocks) {
    std::memset(p, 0, 31);
    put32(p, 0x43425355);
    put32(p + 4, tag);
    put32(p + 8, blocks * 512);
    p[12] = in ? 0x80 : 0;
    p[14] = 10;
    const u8 cdb[10] = {
        u8(in ? 0x28 : 0x2A), 0, u8(lba >> 24), u8(lba >> 16), u8(lba >> 8), u8(lba), 0, u8(blocks >> 8),
        u8(blocks),           0};
    std::memcpy(p + 15, cdb, 10);
}

// Raw READ (10) or WRITE (10) commands of 64 KiB over the stick's bulk pipes.
int rawTransfers(const Ref<HostController>& hc, const std::string& kind, bool in, u32 mib, bool poll) {
    Pipes pipes = bulkPipes(hc);
    Ref<USBMemInt> cbw = hc->allocMemory(64), csw = hc->allocMemory(64), data = hc->allocMemory(PIECE);
    if (!pipes.in || !pipes.out || !cbw || !csw || !data) {
        std::fprintf(stderr, "usbbench: no stick on the controller's first root port\n");
        return 1;
    }
    for (u32 i = 0; i < PIECE; ++i) data->data()[i] = u8(i * 13);
    Ref<USBBulkChannelInt> bulkIn = pipes.in->asBulk(), bulkOut = pipes.out->asBulk();
    u32 blocks = PIECE / 512;
    auto t0 = std::chrono::steady_clock::now();
    for (u32 lba = 0, tag = 1; lba < (mib << 20) / 512; lba += blocks, ++tag) {
        commandBlock(cbw->data(), tag, in, lba, blocks);
        bool ok = in ? pipes.out->transferOut(cbw->address(), 31) == 31 &&
                           bulkIn->transferInPair(data->address(), PIECE, csw->address(), 13) == int(PIECE)
                     : bulkOut->transferOutPair(cbw->address(), 31, data->address(), PIECE) == int(PIECE) &&
                           pipes.in->transferIn(csw->address(), 13) == 13;
        if (!ok || csw->data()[12] != 0) {
            std::fprintf(stderr, "usbbench: %s at block %u failed\n", in ? "read" : "write", lba);
            return 1;
        }
    }
    report(kind, std::string("raw bulk-") + (in ? "in" : "out") + (poll ? ", polled" : ", interrupts"), mib,
           seconds(t0));
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    Binary::setArgs(argc, argv);
    // The host's and the services' lines go to its log, as in a host program.
    hostlog::open("usbbench.log");
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: usbbench ehci|ohci|uhci USB.INF in|out PORT MIB [poll]\n"
                     "       usbbench ehci|ohci|uhci USB.INF storage NAME MIB\n");
        return 1;
    }
    std::string kind = argv[1], mode = argv[3];
    u32 mib = u32(std::strtoul(argv[5], nullptr, 10));
    bool poll = argc > 6 && std::strcmp(argv[6], "poll") == 0;
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::create(String::create(argv[2]))));
    if (poll) Sys::setInfo(Sys::INFO_HW_SKIP_MASK, 0x100000);
    bool storage = mode == "storage";
    // The storage mode serves every stick; its unit's name tells the controller.
    Ref<HostController> hc = startHost(kind, storage ? 0 : u32(std::atoi(argv[4])));
    if (!hc || mib == 0) {
        std::fprintf(stderr, "usbbench: no %s controller on the link\n", kind.c_str());
        return 1;
    }
    int status = storage ? storageWriteRead(kind, argv[4], mib) : rawTransfers(hc, kind, mode == "in", mib, poll);
    std::fflush(stdout);
    Sys::command(Sys::CMD_EXIT, u64(status));
    return status;
}
