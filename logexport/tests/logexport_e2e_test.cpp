// The log export end to end: the program on a terminal (tmux), the devices
// reached by name from other processes: the file-backed names of a machine
// description (our block service) and a USB stick served by usbstorage
// (stickserver, on the test hub). Results are read with mtools and fsck.fat.
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "tests/support/BrokerRun.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

std::string bin(const char* name) { return Binary::programFolder() + "/" + name; }

// A program of ours started for one test, ended by its process id.
class Service {
public:
    Service(const std::vector<std::string>& argv, const std::string& log) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        run = HostProcess::spawn(argv[0], argv, -1, fd, fd);
        if (fd >= 0) ::close(fd);
    }
    ~Service() { stop(); }
    // Ends it and waits, so that what it holds reaches its files.
    void stop() {
        if (run && run->processId() > 0) kill(run->processId(), SIGTERM);
        if (run && !run->wait(10000) && run->processId() > 0) {
            kill(run->processId(), SIGKILL);
            run->wait(ALL_ONES32);
        }
        run = nullptr;
    }
    bool running() const { return run != nullptr; }

private:
    Ref<ProgramRun> run;
};

// One tmux server on a private socket; the program runs in its only pane,
// which stays readable after the program ended.
class Terminal {
public:
    explicit Terminal(const TempDir& dir)
        : sock(dir.file("tmux" + std::to_string(++made) + ".sock")), conf(dir.file("tmux.conf")) {
        writeFile(conf, "set -g remain-on-exit on\nset -g escape-time 0\n");
    }
    ~Terminal() {
        int pid = std::atoi(query("#{pid}").c_str());
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) Thd::sleep(20);
    }
    bool start(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"tmux", "-S", sock, "-f", conf, "new-session", "-d", "-x", "100", "-y", "45"};
        argv.insert(argv.end(), command.begin(), command.end());
        return runTool(argv).status == 0;
    }
    std::string screen(bool colours = false) {
        // From the start of its history: the last lines may have scrolled.
        std::vector<std::string> argv = {"tmux", "-S", sock, "capture-pane", "-p", "-S", "-100"};
        if (colours) argv.push_back("-e");
        return runTool(argv).output;
    }
    bool waitFor(const std::string& text, u32 ms = HANG_MS) {
        return waitUntil([&] { return screen().find(text) != std::string::npos; }, ms, 50);
    }
    void keys(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            runTool({"tmux", "-S", sock, "send-keys", k});
            Thd::sleep(100);
        }
    }
    // The exit status that the shell around the program printed (see
    // LogExportRun::run); -1 when it is not in time.
    int waitEnd(u32 ms = HANG_MS) {
        int status = -1;
        waitUntil(
            [&] {
                std::string out = screen();
                size_t at = out.rfind(EXIT_LINE);
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                status = std::atoi(out.c_str() + at + std::strlen(EXIT_LINE));
                return true;
            },
            ms, 50);
        return status;
    }
    // The line the shell prints after the program, with its exit status: a
    // sanitized program's end does not always reach tmux as a status.
    static constexpr const char* EXIT_LINE = "logexport exit status ";
    std::string query(const char* format) {
        std::string s = runTool({"tmux", "-S", sock, "display", "-p", format}).output;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

private:
    static inline int made = 0;
    std::string sock, conf;
};

std::string mtype(const std::string& image, const std::string& file) {
    return runTool({"mtype", "-i", image, "::" + file}).output;
}

std::string sha(const std::string& path) { return runTool({"sha256sum", path}).output.substr(0, 64); }

// The last line the program left on its terminal.
std::string lastLine(const std::string& screen) {
    std::string last;
    size_t at = 0;
    while (at < screen.size()) {
        size_t lf = screen.find('\n', at);
        std::string line = screen.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        at = lf == std::string::npos ? screen.size() : lf + 1;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty() && line.rfind("Pane is dead", 0) != 0 && line.rfind(Terminal::EXIT_LINE, 0) != 0) last = line;
    }
    return last;
}

// An image file published by this process under a booted name, for the
// program's block-device client; read-only when the file is opened so.
class Published {
public:
    Published(const std::string& image, const char* name, bool writable) {
        Ref<FileBlockDev> dev = FileBlockDev::create(image, writable);
        if (dev) server = BlockDevServer::create(Ref<BlockDev>(dev), String::create(name));
    }
    ~Published() {
        if (server) server->close();
    }
    bool ok() const { return bool(server); }

private:
    Ref<BlockDevServer> server;
};

class LogExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"tmux", "mkfs.fat", "mdir", "mtype", "mcopy", "fsck.fat", "sfdisk", "xxd"})
            REQUIRE_TOOL(t);
        root = dir.file("root");
        ASSERT_TRUE(Platform::makeDirs(root + "/logs"));
        ASSERT_TRUE(Platform::makeDirs(dir.file("run"), 0700));
        ASSERT_TRUE(writeFile(root + "/logs/a.txt", "hi"));
        ASSERT_TRUE(writeFile(root + "/logs/duplora.log", "dstdrive size = 2048\r\nline two\r\n"));
        setenv("VELNAR_ROOT", root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
        setenv("VELNAR_DEBUG_FILE", dir.file("debug.txt").c_str(), 1);
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("DUPLORA_DRIVES", dir.file("none").c_str(), 1);
    }
    void TearDown() override {
        for (const char* v : {"VELNAR_ROOT", "XDG_RUNTIME_DIR", "VELNAR_DEBUG_FILE", "VELNAR_MACHINE"}) unsetenv(v);
    }

    // The block service for a machine description of these drives.
    std::unique_ptr<Service> blockService(const std::string& drives) {
        writeFile(dir.file("machine.ini"), drives);
        setenv("VELNAR_MACHINE", dir.file("machine.ini").c_str(), 1);
        auto s = std::make_unique<Service>(std::vector<std::string>{bin("blocksvc")}, dir.file("blocksvc.log"));
        EXPECT_TRUE(waitForName("/dev/floppy/0")) << readFile(dir.file("blocksvc.log"));
        return s;
    }
    std::unique_ptr<Service> stick(const std::string& image, const char* product) {
        auto s = std::make_unique<Service>(std::vector<std::string>{bin("stickserver"), image, "ACME", product},
                                           dir.file("stick.log"));
        EXPECT_TRUE(waitForName("USBEHCI0BD10")) << readFile(dir.file("stick.log"));
        return s;
    }
    // The name opens through the block-device client, as the program opens it.
    static bool waitForName(const char* name, u32 ms = HANG_MS) {
        return waitUntil([&] { return bool(BlockDev::create(String::create(name))); }, ms, 50);
    }
    // Runs logexport with the arguments, pressing the keys once its menu shows
    // (none: no menu is waited for); the screen at its end, once it ended
    // with the status expected.
    std::string run(const std::vector<std::string>& args, const std::vector<std::string>& keys, int expected = 0,
                    u32 menuMs = HANG_MS) {
        Terminal t(dir);
        std::vector<std::string> cmd = {
            "sh", "-c", std::string("\"$0\" \"$@\"; echo \"") + Terminal::EXIT_LINE + "$?\"", bin("logexport")};
        cmd.insert(cmd.end(), args.begin(), args.end());
        EXPECT_TRUE(t.start(cmd));
        if (!keys.empty()) {
            EXPECT_TRUE(t.waitFor("Use arrow keys to change, Enter to select, Esc to abort.", menuMs)) << t.screen();
            menu = t.screen();
            menuColours = t.screen(true);
            t.keys(keys);
        }
        int st = t.waitEnd();
        EXPECT_EQ(st, expected) << t.screen();
        return t.screen();
    }
    static bool shows(const std::string& screen, const std::string& text) {
        return screen.find(text) != std::string::npos;
    }
    // What the log holds for the files of /logs/ as they are now, in their order.
    // Every file of the logs folder by name, as the program lists them: with
    // the description named, the machine's host programs left theirs too.
    std::string expectedLog() {
        std::vector<std::string> names;
        DIR* d = opendir((root + "/logs").c_str());
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        if (d) closedir(d);
        std::sort(names.begin(), names.end());
        std::string log;
        for (const std::string& name : names)
            log += "\r\n\r\n**********\r\n" + name + "\r\n**********\r\n\r\n" + readFile(root + "/logs/" + name);
        return log;
    }
    static bool clean(const std::string& image) {
        ToolResult r = runTool({"fsck.fat", "-n", image});
        return r.status == 0 && r.output.find("Free cluster summary wrong") == std::string::npos;
    }

    TempDir dir;
    std::string root;
    std::string menu, menuColours;
};

}  // namespace

TEST_F(LogExportRun, FloppyByItsFileBackedNameGetsTheLogsAndTheDiskDump) {
    std::string fd = dir.file("fd.img"), disk = dir.file("disk.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", fd, "1440"}).status, 0);
    ASSERT_TRUE(makeSparseFile(disk, 16 << 20));
    ASSERT_EQ(runTool({"sfdisk", "-q", disk}, "label: dos\nstart=2048, type=6\n").status, 0);
    auto svc = blockService("[drive]\nname=/dev/floppy/0\nimage=fd.img\n[drive]\nname=IDE000\nimage=disk.img\n");

    std::string s = run({"log", "parttable"}, {"Up", "Down", "Enter"});
    EXPECT_TRUE(shows(menu, "   1: Legacy Floppy Drive")) << menu;
    for (const char* line : {"Writing Data to Legacy Floppy Drive", "Found a FAT filesystem on disk. (Superfloppy)",
                             "Trying free filename...", "Filename is: DUPLO001.LOG",
                             "Writing contents of file partdump.txt", "Successfully finished"})
        EXPECT_TRUE(shows(s, line)) << line << "\n" << s;
    EXPECT_EQ(mtype(fd, "DUPLO001.LOG"), expectedLog());

    // The dump: IDE000's header, its size and sector 0 as xxd sees it.
    std::string dump = readFile(root + "/logs/partdump.txt");
    std::string head = "Device IDE000: " + disk + "  \r\nSize: 32768 Blocks at 512 Bytes\r\n";
    ASSERT_EQ(dump.substr(0, head.size()), head) << dump.substr(0, 200);
    std::string hex;
    for (char c : dump.substr(head.size(), 32 * 50))
        if (c != ' ' && c != '\r' && c != '\n') hex += char(std::tolower(c));
    std::string xxd = runTool({"xxd", "-p", "-l", "512", disk}).output;
    xxd.erase(std::remove(xxd.begin(), xxd.end(), '\n'), xxd.end());
    EXPECT_EQ(hex, xxd);
    EXPECT_EQ(dump.substr(head.size() + 32 * 50), "\r\n\r\n\r\n") << "one disk, the floppy is no disk of the dump";

    s = run({"log"}, {"Enter"});
    EXPECT_TRUE(shows(s, "Filename is: DUPLO002.LOG")) << s;
    std::string dir2 = runTool({"mdir", "-b", "-i", fd, "::"}).output;
    EXPECT_TRUE(shows(dir2, "DUPLO001.LOG") && shows(dir2, "DUPLO002.LOG")) << dir2;
    EXPECT_EQ(mtype(fd, "DUPLO002.LOG"), expectedLog());
    EXPECT_TRUE(clean(fd)) << runTool({"fsck.fat", "-n", fd}).output;
}

TEST_F(LogExportRun, UsbStickIsListedWithItsTextsAndWrittenWholeOrOnItsPartition) {
    std::string fd = dir.file("fd.img"), stickImg = dir.file("stick.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", fd, "1440"}).status, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "-C", stickImg, "8192"}).status, 0);
    auto svc = blockService("[drive]\nname=/dev/floppy/0\nimage=fd.img\n");
    std::string fdSum = sha(fd), exported;
    {
        auto usb = stick(stickImg, "STICK");
        // Up from the first entry is the last: the stick.
        std::string s = run({"log"}, {"Up", "Enter"});
        EXPECT_TRUE(shows(menu, "   1: Legacy Floppy Drive")) << menu;
        EXPECT_TRUE(shows(menu, "   2: USB Mass Storage Device ACME STICK")) << "vendor and product\n" << menu;
        EXPECT_TRUE(shows(menuColours, "38;2;0;0;128")) << "the chosen row dark blue on white";
        EXPECT_TRUE(shows(s, "Found a FAT filesystem on disk. (Superfloppy)")) << s;
        EXPECT_TRUE(shows(s, "Successfully finished")) << s;
        // The logs as they were exported: the later runs' hosts write theirs anew.
        exported = expectedLog();
        // Esc, and a run without USB, leave the stick as it is.
        s = run({"log"}, {"Escape"});
        EXPECT_TRUE(shows(s, "Aborted by user.")) << s;
        s = run({"log", "--nousb"}, {"Enter"});
        EXPECT_TRUE(shows(menu, "   1: Legacy Floppy Drive") && !shows(menu, "   2:")) << menu;
        usb->stop();
    }
    EXPECT_EQ(mtype(stickImg, "DUPLO001.LOG"), exported);
    EXPECT_FALSE(shows(runTool({"mdir", "-b", "-i", stickImg, "::"}).output, "DUPLO002")) << "Esc wrote nothing";
    EXPECT_TRUE(clean(stickImg));
    EXPECT_NE(sha(fd), fdSum) << "--nousb wrote to the floppy";

    // A partitioned stick: the volume of its first partition.
    std::string parted = dir.file("parted.img");
    ASSERT_TRUE(makeSparseFile(parted, 16 << 20));
    ASSERT_EQ(
        runTool({"sfdisk", "-q", parted}, "label: dos\nstart=2048, size=20480, type=e\nstart=22528, type=c\n").status,
        0);
    ASSERT_EQ(runTool({"mkfs.fat", "--offset", "2048", parted, "10240"}).status, 0);
    {
        auto usb = stick(parted, "PARTED");
        std::string s = run({"log"}, {"Down", "Enter"});
        EXPECT_TRUE(shows(s, "Found a FAT filesystem on partition.")) << s;
        EXPECT_TRUE(shows(s, "Successfully finished")) << s;
        usb->stop();
    }
    std::string part = parted + "@@1M";
    EXPECT_EQ(mtype(part, "DUPLO001.LOG"), expectedLog());
    ASSERT_EQ(runTool({"dd", "if=" + parted, "of=" + dir.file("p1.img"), "bs=512", "skip=2048", "count=20480"}).status,
              0);
    EXPECT_TRUE(clean(dir.file("p1.img"))) << runTool({"fsck.fat", "-n", dir.file("p1.img")}).output;
}

TEST_F(LogExportRun, NoFatOnTheFirstPartitionOrNoSourceLeavesTheStickAlone) {
    // The first partition holds no FAT; the second one does, and is not tried.
    std::string img = dir.file("linux.img");
    ASSERT_TRUE(makeSparseFile(img, 16 << 20));
    ASSERT_EQ(
        runTool({"sfdisk", "-q", img}, "label: dos\nstart=2048, size=10240, type=83\nstart=12288, type=c\n").status, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "--offset", "12288", img}).status, 0);
    std::string before = sha(img);
    {
        auto usb = stick(img, "LINUX");
        std::string s = run({"log"}, {"Enter"}, 1);
        EXPECT_TRUE(shows(s, "no FAT filesystem on the first partition on disk.\nnot trying other partitions.")) << s;
        EXPECT_FALSE(shows(s, "Successfully finished"));
        usb->stop();
    }
    EXPECT_EQ(sha(img), before);

    // Copy mode: a missing source creates nothing; a present one is copied.
    std::string fat = dir.file("copy.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", fat, "4096"}).status, 0);
    std::string notes;
    for (int i = 0; i < 300; ++i) notes += "note " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(writeFile(root + "/notes.txt", notes));
    before = sha(fat);
    {
        auto usb = stick(fat, "COPY");
        std::string s = run({"nothere\xE9.txt"}, {"Enter"}, 1);
        EXPECT_TRUE(shows(s, "Error: cannot open the file nothere\xC3\xA9.txt")) << "Latin-1 shown as UTF-8\n" << s;
        EXPECT_FALSE(shows(s, "Successfully finished"));
        usb->stop();
    }
    EXPECT_EQ(sha(fat), before) << "no empty file left behind";
    {
        auto usb = stick(fat, "COPY");
        std::string s = run({"notes.txt"}, {"Enter"});
        EXPECT_TRUE(shows(s, "Successfully finished")) << s;
        usb->stop();
    }
    EXPECT_EQ(mtype(fat, "NOTES.TXT"), notes);
    // Copied again from a shorter file: nothing of the old end stays.
    ASSERT_TRUE(writeFile(root + "/notes.txt", "short"));
    {
        auto usb = stick(fat, "COPY");
        run({"notes.txt"}, {"Enter"});
        usb->stop();
    }
    EXPECT_EQ(mtype(fat, "NOTES.TXT"), "short");
    EXPECT_TRUE(clean(fat));
}

TEST_F(LogExportRun, AFullStickGivesErrorAndStaysClean) {
    std::string img = dir.file("full.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", img, "1440"}).status, 0);
    // All but a few clusters taken; the log needs more than is left.
    ASSERT_TRUE(writeFile(dir.file("filler"), std::string(1440 * 1024 - 40 * 1024, 'f')));
    ASSERT_EQ(runTool({"mcopy", "-i", img, dir.file("filler"), "::FILLER"}).status, 0);
    ASSERT_TRUE(writeFile(root + "/logs/big.log", std::string(200 * 1024, 'b')));
    {
        auto usb = stick(img, "FULL");
        std::string s = run({"log"}, {"Enter"}, 1);
        EXPECT_TRUE(shows(s, "Error:")) << s;
        EXPECT_FALSE(shows(s, "Successfully finished")) << s;
        usb->stop();
    }
    EXPECT_TRUE(clean(img)) << runTool({"fsck.fat", "-n", img}).output;
}

TEST_F(LogExportRun, NoNameAfterDuplo999) {
    std::string img = dir.file("many.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", "-r", "1024", img, "8192"}).status, 0);
    ASSERT_TRUE(Platform::makeDirs(dir.file("many")));
    std::vector<std::string> copy = {"mcopy", "-i", img};
    for (int i = 1; i <= 999; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "DUPLO%03d.LOG", i);
        copy.push_back(dir.file("many/") + name);
        ASSERT_TRUE(writeFile(copy.back(), "x"));
    }
    copy.push_back("::");
    ASSERT_EQ(runTool(copy).status, 0);
    std::string before = sha(img);
    {
        auto usb = stick(img, "MANY");
        std::string s = run({"log"}, {"Enter"}, 1);
        EXPECT_TRUE(shows(s, "Trying free filename...\nError:")) << s;
        EXPECT_FALSE(shows(s, "Filename is:")) << s;
        EXPECT_FALSE(shows(s, "Successfully finished")) << s;
        usb->stop();
    }
    EXPECT_EQ(sha(img), before) << "neither a name past 8.3 nor a counter wrapped to DUPLO000";
}

TEST_F(LogExportRun, NoDeviceAndEveryEndPutTheTerminalBack) {
    // No device at all.
    std::string s = run({"log", "--nousb"}, {});
    EXPECT_TRUE(shows(s, "No devices found...")) << s;

    std::string img = dir.file("t.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", img, "1440"}).status, 0);
    auto usb = stick(img, "TERM");
    // Esc, Ctrl-C and SIGTERM at the menu: afterwards the terminal echoes and
    // edits lines again, with the cursor shown.
    struct Case {
        const char* key;
        const char* status;
    } cases[] = {{"Escape", "status=0"}, {"C-c", "status=130"}, {"", "status=143"}};
    for (const Case& c : cases) {
        Terminal t(dir);
        ASSERT_TRUE(t.start(
            {"sh", "-c", "trap '' INT; \"$0\" log; echo status=$?; stty -a; echo END; sleep 10", bin("logexport")}));
        ASSERT_TRUE(t.waitFor("Use arrow keys")) << t.screen();
        if (*c.key) {
            t.keys({c.key});
        } else {
            // The program is the shell's child.
            std::string shell = t.query("#{pane_pid}");
            std::string child = readFile("/proc/" + shell + "/task/" + shell + "/children");
            ASSERT_GT(std::atoi(child.c_str()), 0);
            kill(std::atoi(child.c_str()), SIGTERM);
        }
        ASSERT_TRUE(t.waitFor("END")) << t.screen();
        std::string out = t.screen();
        EXPECT_TRUE(shows(out, c.status)) << c.status << "\n" << out;
        EXPECT_TRUE(shows(out, " icanon ") && shows(out, " echo ")) << out;
        EXPECT_FALSE(shows(out, " -icanon ") || shows(out, " -echo ")) << out;
        EXPECT_EQ(t.query("#{cursor_flag}"), "1") << "cursor shown again";
        EXPECT_FALSE(shows(t.screen(true),
                           "48;2;0;0;128m"
                           "status="))
            << "colours back";
    }
}

// Every way a run ends, as a table: the exit status, the last line on the
// terminal, and the volume afterwards, checked by fsck.fat and read back with
// mtools (or left as it was, byte for byte). Floppies are published by this
// process as "/dev/floppy/0", the FAT16 stick is served by usbstorage.
TEST_F(LogExportRun, EveryEndGivesItsStatusItsLastLineAndAVolumeFsckFindsClean) {
    const std::string sysfsFile = "/sys/devices/system/cpu/online";
    std::string notes;
    for (int i = 0; i < 300; ++i) notes += "note " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(writeFile(root + "/notes.txt", notes));
    std::string big = randomBytes(200 * 1024, 7);
    ASSERT_TRUE(writeFile(root + "/big.bin", big));
    ASSERT_TRUE(writeFile(dir.file("filler"), std::string(1440 * 1024 - 40 * 1024, 'f')));
    // A sysfs file says it is 4096 bytes long; its reads end after a few.
    std::string cpus = readFile(sysfsFile);
    bool haveSysfs = !cpus.empty() && cpus.size() < 4096;

    enum Medium { NONE, FD1440, FD720, STICK16, FULL1440, READ_ONLY1440 };
    struct Case {
        std::string what;
        Medium medium;
        std::vector<std::string> args, keys;
        int status;
        std::string last;           // the last line, or its beginning
        std::string file, content;  // a file the volume then holds, and its bytes (empty: the logs)
    };
    // The volume keeps every byte where no file is named.
    std::vector<Case> cases = {
        {"no device", NONE, {"log", "--nousb"}, {}, 0, "No devices found...", "", ""},
        {"Esc", FD1440, {"log"}, {"Escape"}, 0, "Aborted by user.", "", ""},
        {"missing file", FD1440, {"gone.txt"}, {"Enter"}, 1, "Error: cannot open the file gone.txt", "", ""},
        {"read-only target",
         READ_ONLY1440,
         {"notes.txt"},
         {"Enter"},
         1,
         "Error: the volume could not be written: the device refused the data",
         "",
         ""},
        {"full target",
         FULL1440,
         {"big.bin"},
         {"Enter"},
         1,
         "Error: the volume is full: big.bin holds ",
         "BIG.BIN",
         big},
    };
    // run with the sysfs folder as the platform root
    if (haveSysfs)
        cases.push_back({"read fails part-way",
                         FD1440,
                         {"online"},
                         {"Enter"},
                         1,
                         "Error: reading online failed after " + std::to_string(cpus.size()) + " of 4096 bytes",
                         "ONLINE",
                         cpus});
    for (Medium m : {FD1440, FD720, STICK16}) {
        std::string onto = m == FD1440 ? " onto 1.44 MB" : m == FD720 ? " onto 720 KB" : " onto a FAT16 stick";
        cases.push_back({"copy" + onto, m, {"notes.txt"}, {"Enter"}, 0, "Successfully finished", "NOTES.TXT", notes});
        cases.push_back({"log" + onto, m, {"log"}, {"Enter"}, 0, "Successfully finished", "DUPLO001.LOG", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = dir.file("medium.img");
        std::remove(img.c_str());
        if (c.medium == STICK16) {
            ASSERT_EQ(runTool({"mkfs.fat", "-F", "16", "-C", img, "16384"}).status, 0);
        } else if (c.medium != NONE) {
            ASSERT_EQ(runTool({"mkfs.fat", "-C", img, c.medium == FD720 ? "720" : "1440"}).status, 0);
        }
        if (c.medium == FULL1440) ASSERT_EQ(runTool({"mcopy", "-i", img, dir.file("filler"), "::FILLER"}).status, 0);
        std::string before = c.medium == NONE ? "" : sha(img);
        std::string want = c.content.empty() ? expectedLog() : c.content;
        std::string screen;
        {
            std::unique_ptr<Published> floppy;
            std::unique_ptr<Service> usb;
            if (c.medium == STICK16) usb = stick(img, "FAT16");
            else if (c.medium != NONE)
                floppy = std::make_unique<Published>(img, "/dev/floppy/0", c.medium != READ_ONLY1440);
            ASSERT_TRUE(c.medium == NONE || usb || floppy->ok());
            if (c.file == "ONLINE") setenv("VELNAR_ROOT", "/sys/devices/system/cpu", 1);
            screen = run(c.args, c.keys, c.status);
            setenv("VELNAR_ROOT", root.c_str(), 1);
            if (usb) usb->stop();
        }
        std::string last = lastLine(screen);
        EXPECT_EQ(last.rfind(c.last, 0), 0u) << "last line: " << last << "\n" << screen;
        if (c.medium == NONE) continue;
        if (c.file.empty()) {
            EXPECT_EQ(sha(img), before) << "the volume was written";
            continue;
        }
        EXPECT_TRUE(clean(img)) << runTool({"fsck.fat", "-n", img}).output;
        std::string got = mtype(img, c.file);
        if (c.medium == FULL1440) {
            // what fitted, the source's first bytes, as the last line counts them
            u64 held = std::strtoull(last.c_str() + c.last.size(), nullptr, 10);
            EXPECT_GT(held, 0u);
            EXPECT_EQ(got.size(), held);
            want = want.substr(0, size_t(held));
        }
        EXPECT_TRUE(got == want) << c.file << ": " << got.size() << " bytes, " << want.size() << " wanted";
    }
}

TEST_F(LogExportRun, SticksOnQemuThroughTheEhciHost) {
    REQUIRE_TOOL("qemu-system-x86_64");
    // A superfloppy, and a stick with its FAT volume on the first partition.
    std::string whole = dir.file("qemu-whole.img"), parted = dir.file("qemu-parted.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", whole, "8192"}).status, 0);
    ASSERT_TRUE(makeSparseFile(parted, 16 << 20));
    ASSERT_EQ(runTool({"sfdisk", "-q", parted}, "label: dos\nstart=2048, type=e\n").status, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "--offset", "2048", parted, "15360"}).status, 0);
    struct Case {
        std::string image, volume, found;
    } cases[] = {{whole, whole, "Found a FAT filesystem on disk. (Superfloppy)"},
                 {parted, parted + "@@1M", "Found a FAT filesystem on partition."}};
    for (const Case& c : cases) {
        {
            BrokerRun broker("[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=" + c.image + "\n");
            ASSERT_TRUE(broker.ready()) << broker.error();
            // The host program logs under a root of its own, so that the logs
            // exported are the test's alone.
            std::string hostRoot = dir.file("hostroot");
            setenv("VELNAR_ROOT", hostRoot.c_str(), 1);
            Service host({bin("ehcihost")}, dir.file("ehcihost.out"));
            setenv("VELNAR_ROOT", root.c_str(), 1);
            // The host enumerates on its root-hub rounds, slower on a busy machine.
            ASSERT_TRUE(waitForName("USBEHCI0BD10")) << readFile(hostRoot + "/logs/ehcihost.log");

            std::string s = run({"log"}, {"Enter"});
            EXPECT_TRUE(shows(menu, "   1: USB Mass Storage Device QEMU QEMU HARDDISK")) << menu;
            EXPECT_TRUE(shows(s, c.found)) << s;
            EXPECT_TRUE(shows(s, "Filename is: DUPLO001.LOG")) << s;
            EXPECT_TRUE(shows(s, "Successfully finished")) << s;
            host.stop();
        }
        EXPECT_EQ(mtype(c.volume, "DUPLO001.LOG"), expectedLog()) << c.found;
    }
    EXPECT_TRUE(clean(whole)) << runTool({"fsck.fat", "-n", whole}).output;
    ASSERT_EQ(runTool({"dd", "if=" + parted, "of=" + dir.file("qp1.img"), "bs=512", "skip=2048"}).status, 0);
    EXPECT_TRUE(clean(dir.file("qp1.img"))) << runTool({"fsck.fat", "-n", dir.file("qp1.img")}).output;
}

// Booted, the program brings up the machine itself: the hardware link, the
// USB host programs and the block service of its drives; the host program's
// log, with the stick's enumeration lines, is among the logs exported.
TEST_F(LogExportRun, BootedStartBringsUpTheMachineAndTheHostLogsTravel) {
    REQUIRE_TOOL("qemu-system-x86_64");
    std::string fd = dir.file("fd.img"), stickImg = dir.file("stick.img");
    ASSERT_EQ(runTool({"mkfs.fat", "-C", fd, "1440"}).status, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "-C", stickImg, "8192"}).status, 0);
    writeFile(dir.file("machine.ini"),
              "[ehci]\nid=ehci\n[usb-storage]\nid=stick\nbus=ehci\nport=1\nimage=stick.img\n"
              "[drive]\nname=/dev/floppy/0\nimage=fd.img\n");
    setenv("VELNAR_MACHINE", dir.file("machine.ini").c_str(), 1);
    // QEMU, the host programs and the stick's enumeration come first: slower on a busy machine.
    std::string s = run({"log"}, {"Down", "Enter"}, 0, 2 * HANG_MS);
    EXPECT_TRUE(shows(menu, "   1: Legacy Floppy Drive")) << menu;
    EXPECT_TRUE(shows(menu, "   2: USB Mass Storage Device QEMU QEMU HARDDISK")) << menu;
    EXPECT_TRUE(shows(s, "Successfully finished")) << s;
    std::string hostLog = readFile(root + "/logs/ehcihost.log");
    EXPECT_TRUE(shows(hostLog, "\nEndpoint 1 is 1\n")) << hostLog;
    std::string exported = mtype(stickImg, "DUPLO001.LOG");
    EXPECT_TRUE(shows(exported, "**********\r\nehcihost.log\r\n**********")) << exported.substr(0, 2000);
    EXPECT_TRUE(shows(exported, "\nEndpoint 1 is 1\n")) << exported.substr(0, 4000);
    EXPECT_TRUE(clean(stickImg)) << runTool({"fsck.fat", "-n", stickImg}).output;
}
