// The booted setting on Linux: a machine description names the drives, our
// block service publishes them under their booted names and the drive scan
// finds them by those names through the block-device client.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include "duplora/core/DplHW.h"
#include "platform/devicesvc/DeviceService.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

// The block service, ended by its process id at the end of the scope.
struct BlockService {
    Ref<ProgramRun> run;
    explicit BlockService(const char* name) {
        std::string path = Binary::programFolder() + "/" + name;
        run = HostProcess::spawn(path, {path});
    }
    ~BlockService() {
        if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
        if (run && !run->wait(5000) && run->processId() > 0) {
            kill(run->processId(), SIGKILL);
            run->wait(ALL_ONES32);
        }
    }
};

// The booted setting, with a run folder of its own: names that other programs
// publish meanwhile are not taken for this machine's drives.
struct Booted {
    std::string saved;
    bool had;
    Booted(const std::string& description, const std::string& runFolder) {
        setenv("VELNAR_MACHINE", description.c_str(), 1);
        const char* v = std::getenv("XDG_RUNTIME_DIR");
        had = v != nullptr;
        saved = v ? v : "";
        setenv("XDG_RUNTIME_DIR", runFolder.c_str(), 1);
    }
    ~Booted() {
        unsetenv("VELNAR_MACHINE");
        if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
};

}  // namespace

TEST(BootedSetting, DrivesAreFoundByTheirBootedNames) {
    TempDir dir;
    std::string pattern(1 << 20, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 31 + i / 512);
    ASSERT_TRUE(writeFile(dir.file("disk0.img"), pattern));
    ASSERT_TRUE(makeSparseFile(dir.file("disk1.img"), 2 << 20));
    ASSERT_TRUE(makeSparseFile(dir.file("fd.img"), 1474560));
    ASSERT_TRUE(writeFile(dir.file("machine.ini"),
                          "[drive]\nname=IDE000\nimage=disk0.img\n"
                          "[drive]\nname=IDE010\nimage=disk1.img\n"
                          "[drive]\nname=/dev/floppy/0\nimage=fd.img\n"
                          "[drive]\nname=SCSI000\nimage=disk1.img\n"));
    Booted booted(dir.file("machine.ini"), dir.path());
    EXPECT_EQ(Sys::info(Sys::INFO_HOSTED), 0u) << "booted";

    BlockService ata("atasvc");
    ASSERT_TRUE(ata.run);
    Ref<DeviceClient> ide;
    waitUntil([&] { return bool(ide = DeviceClient::create(String::create("IDE0"), 0)); }, HANG_MS, 20);
    ASSERT_TRUE(ide) << "the IDE controller's service";
    EXPECT_TRUE(ide->wait(HANG_MS));
    EXPECT_FALSE(DeviceClient::create(String::create("IDE1"), 0));

    DplHW::scanDrives();
    EXPECT_EQ(DplHW::bootedDriveNames().size(), 11968u);
    ASSERT_EQ(DplHW::driveCount(), 2u) << "the SCSI drive is scsisvc's, not started here";
    Ref<Disk> d0 = DplHW::driveAt(0), d1 = DplHW::driveAt(1);
    EXPECT_STREQ(d0->getName()->cstr(), "IDE000");
    EXPECT_STREQ(d1->getName()->cstr(), "IDE010");
    EXPECT_EQ(d0->blockSize(), 512u);
    EXPECT_EQ(d0->blockCount(), 2048u);
    EXPECT_EQ(d0->getFlags() & BlockDev::FLAG_COOLDOWN, 0u);

    // IDE000 reads as its image file, also across a piece boundary and past its end.
    std::vector<u8> buf(300 * 512);
    EXPECT_EQ(d0->read(1900, 300, buf.data()), 148u) << "up to the end of the medium";
    EXPECT_EQ(std::memcmp(buf.data(), pattern.data() + 1900 * 512, 148 * 512), 0);
    EXPECT_EQ(d0->read(0, 200, buf.data()), 200u);
    EXPECT_EQ(std::memcmp(buf.data(), pattern.data(), 200 * 512), 0);
    EXPECT_EQ(d0->read(2048, 1, buf.data()), 0u);
    // Writes reach the file.
    std::memset(buf.data(), 0x5A, 512 * 3);
    EXPECT_EQ(d1->write(7, 3, buf.data()), 3u);
    std::string after = readFile(dir.file("disk1.img"));
    EXPECT_EQ(after.substr(7 * 512, 3 * 512), std::string(3 * 512, 'Z'));
    // Shared transfers go through the client's buffer.
    Ref<PMem> shared = PMem::create(0x10000);
    ASSERT_TRUE(d0->attachSharedBuffer(shared));
    EXPECT_EQ(d0->readShared(2, 4, 0x200), 4u);
    EXPECT_EQ(std::memcmp(shared->data() + 0x200, pattern.data() + 1024, 2048), 0);
    EXPECT_EQ(d0->readShared(0, 128, 0x200), 0u) << "past the buffer";

    Ref<BlockDev> floppy = BlockDev::create(String::create("/dev/floppy/0"));
    ASSERT_TRUE(floppy);
    EXPECT_EQ(floppy->blockCount(), 2880u);
    EXPECT_FALSE(BlockDev::create(String::create("IDE001")));
    DplHW::reset();
}
