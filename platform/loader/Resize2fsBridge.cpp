/*
 * Resizes an ext file system inside a volume with e2fsck and resize2fs, and serves the progress as
 * a percentage over a channel. A worker thread checks the arguments, picks what the tools work on
 * (the device itself, a loop device over the volume, or a private copy written back afterwards)
 * and runs them. A server thread answers each message with the current percentage. The two share
 * atomics and the channel, which the worker closes at its end so that the server stops too.
 * Resize2fsProgress turns the tool's output into text lines and the percentage.
 */
#include "Resize2fsBridge.h"
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include "LoopDevice.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Chn.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"
#include "platform/textio/CharPrinter.h"

namespace {

// Must not be smaller than a device block, or eachChunk would get 0 blocks per chunk and fail;
// extBytes accepts blocks up to 65536.
constexpr u32 COPY_CHUNK = 1u << 20;

Ref<CharPrinter> debugLine() {
    Ref<CharPrinter> p = CharPrinter::create(CharWriter::create(Debug::out()));
    p->str("resize2fs.exe: ");
    return p;
}

bool parseDecimal(const std::string& s, u64* out) {
    if (s.empty() || s.size() > 20) return false;
    u64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        u64 d = u64(c - '0');
        // Tests before multiplying, so v cannot wrap: 18446744073709551615 passes, while the same
        // number ending in 6 is refused at its last digit.
        if (v > (ALL_ONES64 - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The size in bytes of the ext file system whose volume starts at block
// offset; 0 when no ext superblock is there.
u64 extBytes(const Ref<BlockDev>& dev, u64 offset) {
    u32 bs = dev->blockSize();
    if (bs < 512 || bs > 65536) return 0;
    // The superblock lies 1024 bytes into the volume. With blocks of 512 that means reading 2
    // blocks from offset + 2; with 4096 it is 1 block at offset, 1024 bytes in.
    u64 first = offset + 1024 / bs;
    u32 inFirst = 1024 % bs;
    u32 count = (inFirst + 1024 + bs - 1) / bs;
    std::vector<u8> buf(u64(count) * bs);
    if (dev->read(first, count, buf.data()) != count) return 0;
    const u8* sb = buf.data() + inFirst;
    if (getLE16(sb + 0x38) != 0xEF53) return 0;
    u32 logSize = getLE32(sb + 0x18);
    if (logSize > 6) return 0;
    u64 blocks = getLE32(sb + 0x04);
    // With the 64-bit feature set, the upper half of the block count is stored in a field of its
    // own.
    if (getLE32(sb + 0x60) & 0x80) blocks |= u64(getLE32(sb + 0x150)) << 32;
    u64 blockBytes = u64(1024) << logSize;
    if (blocks > ALL_ONES64 / blockBytes) return 0;
    return blocks * blockBytes;
}

// Reads the whole output of a program started with a pipe; its exit status.
s32 runCollect(const std::string& path, const std::vector<std::string>& argv, std::string* output) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    Ref<ProgramRun> run = HostProcess::spawn(path, argv, -1, p[1], p[1]);
    // Our copy of the write end must go before reading, or read would never report the end.
    close(p[1]);
    if (!run) {
        close(p[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past 1 MiB is still read but dropped, so that the program does not hang on a full
        // pipe.
        if (output->size() < (1u << 20)) output->append(buf, size_t(n));
    }
    close(p[0]);
    run->wait(ALL_ONES32);
    return run->exitStatus();
}

void logOutput(const std::string& text) {
    size_t from = 0;
    while (from < text.size()) {
        size_t at = text.find('\n', from);
        std::string one = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!one.empty()) debugLine()->str(one).endl();
        if (at == std::string::npos) break;
        from = at + 1;
    }
}

// Walks bytes (a whole number of blocks of bs) in chunks: fn (bytes done, blocks, length).
bool eachChunk(u64 bytes, u32 bs, const std::function<bool(u64, u32, size_t)>& fn) {
    u32 per = COPY_CHUNK / bs;
    for (u64 done = 0; done < bytes;) {
        u64 left = (bytes - done) / bs;
        u32 n = left < per ? u32(left) : per;
        // n is 0 when less than a block is left, which makes a length that is not whole blocks
        // fail. With blocks of 4096, 1.5 MiB goes as 256 blocks and then 128.
        if (n == 0 || !fn(done, n, size_t(n) * bs)) return false;
        done += u64(n) * bs;
    }
    return true;
}

// A private copy of the volume: a 0600 file in a 0700 folder of its own.
class VolumeCopy {
public:
    // The file goes before the folder, as rmdir takes only an empty one. make sets each member as
    // soon as the thing exists, so a copy that failed halfway is cleaned up too.
    ~VolumeCopy() {
        if (fd >= 0) close(fd);
        if (!file.empty()) unlink(file.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }

    bool make(const Ref<BlockDev>& dev, u64 offset, u64 bytes) {
        // An unset, empty or relative TMPDIR falls back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base == '/' ? base : "/tmp") + "/velnar-resize-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) return false;
        folder = name.data();
        file = folder + "/volume";
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Sets the full length first, so that chunks skipped below read back as zeros.
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) return false;
        std::vector<u8> buf(COPY_CHUNK);
        bool ok = eachChunk(bytes, dev->blockSize(), [&](u64 done, u32 n, size_t len) {
            if (dev->read(offset + done / dev->blockSize(), n, buf.data()) != n) return false;
            // Zero runs stay holes, so that the copy takes only the space in use.
            bool zero = true;
            for (size_t i = 0; i < len && zero; ++i) zero = buf[i] == 0;
            return zero || pwrite(fd, buf.data(), len, off_t(done)) == ssize_t(len);
        });
        if (!ok) return false;
        // Brings out write errors that the kernel still held back, before a tool relies on the
        // copy.
        return fsync(fd) == 0;
    }

    // Writes the first bytes of the copy back over the volume.
    bool writeBack(const Ref<BlockDev>& dev, u64 offset, u64 bytes) {
        std::vector<u8> buf(COPY_CHUNK);
        return eachChunk(bytes, dev->blockSize(), [&](u64 done, u32 n, size_t len) {
            ssize_t got = pread(fd, buf.data(), len, off_t(done));
            if (got < 0) return false;
            // resize2fs may have cut the file short: what lies beyond reads as zeros.
            if (size_t(got) < len) Mem::zero(buf.data() + got, len - size_t(got));
            return dev->write(offset + done / dev->blockSize(), n, buf.data()) == n;
        });
    }

    const std::string& path() const { return file; }

private:
    std::string folder, file;
    int fd = -1;
};

class ProgressServer : public ConMan {
public:
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
};

// One resize and its two threads. Each thread function holds a Ref to the run, so it cannot vanish
// under them. wait and exitStatus use worker without a test, so begin must have returned true
// first.
class BridgeRun : public ProgramRun {
public:
    BridgeRun(const std::string& tool, const std::vector<std::string>& a) : resize2fs(tool), args(a) {}

    bool begin() {
        // The channel may be null: the resize then goes on without published progress.
        channel = Chn::createUnique(makeRef<ProgressServer>(), String::create("Resize2FSProgress"));
        if (channel) {
            Ref<BridgeRun> self(this);
            server = Thd::create([self] {
                for (Ref<InMsg> m = self->channel->receive(); m; m = self->channel->receive()) {
                    Ref<OutMsg> reply = OutMsg::create(0);
                    reply->setWord(self->percent.load());
                    m->reply(reply);
                }
            });
        } else {
            debugLine()->str("cannot publish the progress channel").endl();
        }
        Ref<BridgeRun> self(this);
        worker = Thd::create([self] {
            s32 st = self->work();
            self->status.store(st);
            // The parser stops at 99, so 100 appears only after the whole work succeeded,
            // including any write-back, and after the status is stored.
            if (st == 0) self->percent.store(100);
            if (self->channel) self->channel->close();
        });
        return bool(worker);
    }

    bool wait(u32 timeoutMs) override {
        if (!worker->join(timeoutMs)) return false;
        // The time-out covers the worker alone. Its last act was to close the channel, which ends
        // the server's loop.
        if (server) server->join(ALL_ONES32);
        return true;
    }

    s32 exitStatus() override { return worker->isRunning() ? -1 : status.load(); }

private:
    s32 work();
    s32 resizeOn(const std::string& path, u64 sectors);

    std::string resize2fs;
    std::vector<std::string> args;
    Ref<Chn> channel;
    Ref<Thd> server, worker;
    std::atomic<u32> percent{0};
    std::atomic<s32> status{-1};
};

// Size and offset count device blocks: a size of 2048 with offset=64 means 2048 blocks from block
// 64. Returns 0, one of the RESIZE codes or the status of resize2fs.
s32 BridgeRun::work() {
    u64 newSize = 0, offset = 0;
    if (args.size() != 3 || args[0].empty() || !parseDecimal(args[1], &newSize) || newSize == 0 ||
        args[2].compare(0, 7, "offset=") != 0 || !parseDecimal(args[2].substr(7), &offset)) {
        debugLine()->str("expects a device, a size and offset=N").endl();
        return RESIZE_BAD_ARGUMENTS;
    }
    Ref<BlockDev> dev = BlockDev::create(String::create(args[0]));
    if (!dev) dev = FileBlockDev::create(args[0], true);
    if (!dev) {
        debugLine()->str("cannot open ").str(args[0]).endl();
        return RESIZE_NO_DEVICE;
    }
    u32 bs = dev->blockSize();
    u64 count = dev->blockCount();
    // The test of offset against count comes first, as count - offset below would otherwise wrap.
    // A 0 here covers a bad block size, a bad offset and a missing superblock alike.
    u64 fsBytes = bs >= 512 && bs % 512 == 0 && offset < count ? extBytes(dev, offset) : 0;
    if (fsBytes == 0) {
        debugLine()->str("no ext file system at block ").num(offset).str(" of ").str(args[0]).endl();
        return RESIZE_NOT_EXT;
    }
    // The tool works on the larger of the old and the new extent, which must lie on the device.
    u64 avail = count - offset;
    if (newSize > avail || fsBytes > avail * bs) {
        debugLine()->str("volume at ").num(offset).str(" does not fit on the device for size ").num(newSize).endl();
        return RESIZE_OUTSIDE_DEVICE;
    }
    u64 newBytes = newSize * bs;
    // Growing from 100 to 150 blocks needs 150; shrinking to 60 still needs the old 100, as the
    // data starts out there. An old size of 10240 bytes rounds up to 12288 with blocks of 4096.
    u64 window = newBytes > fsBytes ? newBytes : (fsBytes + bs - 1) / bs * bs;
    u64 sectors = newBytes / 512;

    Ref<FileBlockDev> file = refCast<FileBlockDev>(dev);
    if (file && file->isBlockDevice() && offset == 0) {
        // Drops our own references to the device before the tools work on it directly.
        dev = nullptr;
        file = nullptr;
        return resizeOn(args[0], sectors);
    }
    if (file) {
        // Tools on the loop device change the backing file itself, so this way needs no
        // write-back.
        Ref<LoopDevice> loop = LoopDevice::attach(file->path(), offset * bs, window);
        if (loop) {
            debugLine()->str("working on ").str(loop->path()).endl();
            return resizeOn(loop->path(), sectors);
        }
    }
    VolumeCopy copy;
    if (!copy.make(dev, offset, window)) {
        debugLine()->str("cannot make a private copy of the volume").endl();
        return RESIZE_COPY_FAILED;
    }
    s32 st = resizeOn(copy.path(), sectors);
    // A failed tool leaves the volume as it was, since it touched just the copy.
    if (st != 0) return st;
    // Writes newBytes rather than the window: after a shrink, the blocks past the new end keep
    // their old content.
    if (!copy.writeBack(dev, offset, newBytes)) {
        debugLine()->str("writing the resized volume back failed").endl();
        return RESIZE_WRITE_BACK_FAILED;
    }
    return 0;
}

s32 BridgeRun::resizeOn(const std::string& path, u64 sectors) {
    std::string e2fsck = HostProcess::find("e2fsck");
    if (e2fsck.empty() || resize2fs.empty()) {
        debugLine()->str("e2fsck or resize2fs is not installed").endl();
        return RESIZE_NO_TOOL;
    }
    std::string out;
    // resize2fs refuses a file system that was not freshly checked, so the check is forced, with
    // yes as the answer to its questions.
    s32 st = runCollect(e2fsck, {e2fsck, "-fy", path}, &out);
    // 1 and 2: errors were corrected; 4 and above: left uncorrected or failed.
    if (st < 0 || st >= 4) {
        logOutput(out);
        debugLine()->str("e2fsck failed with status ").snum(st).endl();
        // The tool's status goes into the low bits, with 0xFF for a run that gave none.
        return RESIZE_CHECK_FAILED | (st < 0 ? 0xFF : st);
    }
    // A terminal makes resize2fs write its bars as it goes; a pipe would get them only at the end.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int slave = -1;
    char name[128];
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, name, sizeof name) == 0)
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        struct termios t;
        if (tcgetattr(slave, &t) == 0) {
            // Raw mode passes the output through unchanged, without turning line ends into CR LF.
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
    } else {
        // With no terminal, a pipe takes over the same two variables, so the loop below serves
        // both.
        if (master >= 0) close(master);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return RESIZE_NO_TOOL;
        master = p[0];
        slave = p[1];
    }
    // The "s" makes the number count 512-byte sectors, whatever the file system's block size: 2048
    // device blocks of 4096 become "16384s".
    std::vector<std::string> argv{resize2fs, "-p", path, std::to_string(sectors) + "s"};
    debugLine()->str("resize2fs -p ").str(path).chr(' ').num(sectors).str("s").endl();
    Ref<ProgramRun> run = HostProcess::spawn(resize2fs, argv, -1, slave, slave);
    // Keeping this open would stop read from ever reporting the program's end.
    close(slave);
    if (!run) {
        close(master);
        return RESIZE_NO_TOOL;
    }
    Resize2fsProgress progress;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a terminal reports EIO once the program has closed it
        progress.feed(buf, size_t(n));
        percent.store(progress.percent());
        for (const std::string& l : progress.takeLines()) debugLine()->str(l).endl();
    }
    close(master);
    // Flushes a last line that came without a line end.
    progress.feed("\n", 1);
    for (const std::string& l : progress.takeLines()) debugLine()->str(l).endl();
    run->wait(ALL_ONES32);
    st = run->exitStatus();
    if (st != 0) debugLine()->str("resize2fs failed with status ").snum(st).endl();
    // A status from 1 to 255 passes through, including 128 + n for a signal; others become 0xFF.
    return st == 0 ? 0 : (st > 0 && st < 0x100 ? st : 0xFF);
}

}  // namespace

// Turns the gathered line into text: "Moving  ----------" followed by backspaces and "XX" leaves
// "Moving". Past 1000 waiting lines, new ones are dropped until takeLines empties the list.
void Resize2fsProgress::endLine() {
    std::string text;
    for (char c : line)
        if (c != '\b' && c != '\r') text += c;
    // The bar (dashes, then the marks over them) is progress, not text.
    size_t bar = text.find("----------");
    if (bar != std::string::npos) text.erase(bar);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty() && lines.size() < 1000) lines.push_back(text);
    line.clear();
}

// The state lives in the object, so the output may be split between calls at any byte.
void Resize2fsProgress::feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n') {
            endLine();
            continue;
        }
        if (line.size() < 4096) line += c;
        // Length 12 is reached once per line, just as the digit after "Begin pass " arrives, so
        // the pass is set a single time.
        if (line.size() == 12 && line.compare(0, 11, "Begin pass ") == 0 && c >= '1' && c <= '5') {
            pass = u32(c - '0');
            marks = 0;
        } else if (c == 'X' && pass && marks < 40 && line.compare(0, 6, "Begin ") != 0) {
            ++marks;
        }
        if (pass) {
            // Five passes of 40 marks make 200 steps: pass 3 with 20 marks is (80 + 20) * 100 /
            // 200 = 50.
            u32 p = ((pass - 1) * 40 + marks) * 100 / 200;
            if (p > 99) p = 99;
            // Keeps the highest value, so the percentage does not fall if an earlier pass number
            // shows up again.
            if (p > best) best = p;
        }
    }
}

std::vector<std::string> Resize2fsProgress::takeLines() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
}

// Returns once the worker is started. Bad arguments therefore show up as the run's exit status,
// and null means that no worker could be created.
Ref<ProgramRun> startResize2fsBridge(const std::string& resize2fsPath, const std::vector<std::string>& args) {
    Ref<BridgeRun> run = makeRef<BridgeRun>(resize2fsPath, args);
    if (!run->begin()) return nullptr;
    return run;
}
