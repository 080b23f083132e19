// A USB stick for the log export's tests: the image file as the medium of a
// mass-storage device on the transfer-level test hub, served by usbstorage
// under its booted name ("USBEHCI0BD10") to other processes. On SIGTERM the
// medium goes back into the image file and the program ends.
//   stickserver IMAGE VENDOR PRODUCT
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "platform/inifile/IniFile.h"
#include "platform/loader/Binary.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"
#include "usb/tests/testdouble/TestHub.h"
#include "usb/usbcore/USBServiceRegistry.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: stickserver IMAGE VENDOR PRODUCT\n");
        return 2;
    }
    Binary::setArgs(argc, argv);
    Proc::endWithParent();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    std::string image = testsupport::readFile(argv[1]);
    if (image.empty() || image.size() % 512) {
        std::fprintf(stderr, "stickserver: %s is no image of whole blocks\n", argv[1]);
        return 1;
    }
    USBServiceRegistry::replaceInstance(USBServiceRegistry::create(IniFile::parse("[CLASS]\n08:50:06=usbstorage\n")));
    Ref<usbtest::StorageModel> model = usbtest::StorageModel::create(u32(image.size() / 512));
    model->disk.assign(image.begin(), image.end());
    usbtest::Bytes& inquiry = model->unit(0).inquiry;
    std::memset(&inquiry[8], ' ', 24);
    std::memcpy(&inquiry[8], argv[2], std::min<size_t>(8, std::strlen(argv[2])));
    std::memcpy(&inquiry[16], argv[3], std::min<size_t>(16, std::strlen(argv[3])));
    Ref<usbtest::TestHub> hub = usbtest::TestHub::create();
    hub->plug(0, model);
    int result = -1;
    Ref<USBDeviceInt> device = hub->attach(0, &result);
    if (!device || result != 0) {
        std::fprintf(stderr, "stickserver: the stick did not enumerate (%d)\n", result);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    hub->detach(0);
    Thd::waitAll();
    bool saved = testsupport::writeFile(argv[1], std::string(model->disk.begin(), model->disk.end()));
    std::_Exit(saved ? 0 : 1);
}
