// Runs the speed test on one image drive of the hosted drive list, as the
// drive page's button does, and prints its rate in KB/s.
//   speedbench IMAGE [SECONDS (default 10)]
#include <cstdio>
#include <cstdlib>
#include <string>
#include "duplora/core/DplHW.h"
#include "duplora/dialogs/SpeedMeasure.h"
#include "platform/textio/StdIO.h"

// The disk model's trace lines are not part of the measurement output.
class Discard : public OutStrm {
public:
    u32 write(const void*, u32 n) override { return n; }
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: speedbench IMAGE [SECONDS]\n");
        return 2;
    }
    StdIO::setOut(Ref<OutStrm>(new Discard()));
    setenv("DUPLORA_DRIVES", argv[1], 1);
    u32 seconds = argc > 2 ? u32(std::strtoul(argv[2], nullptr, 10)) : 10;
    setSpeedTestDuration((seconds ? seconds : 1) * 1000);
    DplHW::startHwThread();
    DplHW::requestRescan();
    DplHW::waitForScan();
    Ref<Disk> drive = DplHW::driveCount() ? DplHW::driveAt(0) : nullptr;
    if (!drive) {
        std::fprintf(stderr, "speedbench: %s is no drive\n", argv[1]);
        return 1;
    }
    bool shortRead = false;
    u32 rate = measureDriveSpeed(drive, &shortRead);
    std::printf("%u\n", rate);
    DplHW::stopHostAdmin();
    return rate ? 0 : 1;
}
