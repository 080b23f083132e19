/*
 * Gives tests their temporary folders, polling, tool runs and small file helpers. runTool()
 * carries the program runs: runFixture() goes through it with bash, and the caller gets status and
 * output once the tool has closed its output and ended. The file helpers open and close the path
 * on each call, so they share no state.
 */
#include "TestSupport.h"
#include <chrono>
#include <random>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

// mkdtemp replaces the X characters in place, hence the writable, null-terminated copy. When it
// fails, dir stays empty: callers can see that through path(), and the destructor then removes
// nothing.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/duplora-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) dir = buf.data();
}

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

TempDir::~TempDir() {
    // FTW_DEPTH visits a folder after its contents, so remove() finds it empty. FTW_PHYS does not
    // follow symbolic links, so what they point to outside the folder stays.
    if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool waitUntil(const std::function<bool()>& done, u32 ms, u32 pollMs) {
    // The steady clock keeps the limit right when the system time is changed meanwhile.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // Asks once more after the deadline, so a condition that came true while this thread was
        // stalled before the clock check still counts.
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

ToolResult runTool(const std::vector<std::string>& argv, const std::string& input) {
    ToolResult r;
    if (argv.empty()) return r;
    int outPipe[2], inPipe[2];
    // Close-on-exec leaves the child only the dup2 copies on 0, 1 and 2. If it also held the write
    // end of its own input pipe, it would never see end of file there.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Oracle tools live in the sbin folders too; tests must find them as root and not.
    std::string path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0) envStore.push_back(*e);
    envStore.push_back("PATH=" + path);
    std::vector<char*> env;
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    // posix_spawnp looks the program up in the caller's PATH, not in the environment passed to it,
    // so the extended path is also set here for the length of the call.
    setenv("PATH", path.c_str(), 1);
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
    setenv("PATH", old.c_str(), 1);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end before it reads, or read() would not report end of file
    // after the tool has ended.
    close(outPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(inPipe[1]);
        r.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    size_t off = 0;
    while (off < input.size()) {
        ssize_t w = write(inPipe[1], input.data() + off, input.size() - off);
        if (w <= 0) break;
        off += size_t(w);
    }
    // Closing gives the tool end of file on its standard input, also when there was no input to
    // feed.
    close(inPipe[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool haveTool(const std::string& name) {
    const char* p = std::getenv("PATH");
    std::string path = std::string(p ? p : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t from = 0;
    // Walks the path piece by piece: "/a::/b" gives "/a", an empty piece that is skipped, and
    // "/b".
    while (from <= path.size()) {
        size_t at = path.find(':', from);
        std::string dir = path.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return false;
}

ToolResult runFixture(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"bash", std::string(DUPLORA_FIXTURES_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
}

bool makeSparseFile(const std::string& path, u64 bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The file is extended without writing data, so a file system that supports holes stores no
    // blocks for it.
    bool ok = ftruncate(fd, off_t(bytes)) == 0;
    close(fd);
    return ok;
}

std::string readFile(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    return out;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok;
}

bool readAt(const std::string& path, u64 offset, void* out, size_t n) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A range that runs past the end of the file gives a short count and so false, though the
    // first bytes of out may be filled by then.
    bool ok = pread(fd, out, n, off_t(offset)) == ssize_t(n);
    close(fd);
    return ok;
}

bool writeAt(const std::string& path, u64 offset, const void* data, size_t n) {
    // Without O_CREAT and O_TRUNC the file must exist already, and the bytes around the written
    // range stay.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = pwrite(fd, data, n, off_t(offset)) == ssize_t(n);
    close(fd);
    return ok;
}

std::string extractSectors(const TempDir& dir, const std::string& img, u64 start, u64 sectors,
                           const std::string& name) {
    std::string out = dir.file(name);
    std::vector<u8> buf(sectors * 512);
    // Sectors become bytes here: start 2048 is read from offset 1048576.
    if (!readAt(img, start * 512, buf.data(), buf.size())) return "";
    writeFile(out, std::string(buf.begin(), buf.end()));
    return out;
}

std::string randomBytes(size_t n, u32 seed) {
    std::mt19937 gen(seed);
    std::string s(n, 0);
    // Keeps the low byte of each number; the C++ standard fixes the sequence of mt19937, so a seed
    // gives the same bytes with every library.
    for (char& c : s) c = char(gen());
    return s;
}

}  // namespace testsupport
