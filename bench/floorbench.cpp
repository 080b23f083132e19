// The floor of a mode: what the disk and the cores can do with the bytes the
// mode must move, with nothing of ours in between.
//   floorbench io JOB...        the jobs side by side, one thread each; prints
//                               the seconds until all are done and on the disk
//     JOB: r:PATH:OFFSET:BYTES  reads, or w:PATH:OFFSET:BYTES writes (bytes
//          of a random pattern); several joined by "+" run one after another
//   floorbench zlib FILE BYTES  deflates the first BYTES of FILE at zlib level
//                               1 in 1 MiB pieces on every core, then inflates
//                               what that gave; prints "deflate S inflate S"
// Transfers are direct (O_DIRECT), in requests of 1 MiB (FLOOR_REQUEST sets
// another size), as dd iflag=direct oflag=direct bs=1M does them.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Transfer {
    bool write = false;
    std::string path;
    unsigned long long offset = 0, bytes = 0;
};

bool parseTransfer(const std::string& text, Transfer* t) {
    // the path may hold colons: offset and bytes are the last two fields
    size_t b = text.rfind(':'), o = b == std::string::npos ? b : text.rfind(':', b - 1);
    if (text.size() < 3 || text[1] != ':' || (text[0] != 'r' && text[0] != 'w') || o == std::string::npos || o < 2)
        return false;
    t->write = text[0] == 'w';
    t->path = text.substr(2, o - 2);
    t->offset = std::strtoull(text.c_str() + o + 1, nullptr, 0);
    t->bytes = std::strtoull(text.c_str() + b + 1, nullptr, 0);
    return true;
}

std::vector<Transfer> parseJob(const std::string& job) {
    std::vector<Transfer> list;
    std::stringstream in(job);
    std::string part;
    while (std::getline(in, part, '+')) {
        Transfer t;
        if (!parseTransfer(part, &t)) {
            std::fprintf(stderr, "floorbench: not a transfer: %s\n", part.c_str());
            std::exit(2);
        }
        list.push_back(t);
    }
    return list;
}

// One transfer in requests of the given size; a short read ends it (the file's end).
bool runTransfer(const Transfer& t, unsigned char* buffer, size_t request) {
    int fd = open(t.path.c_str(), (t.write ? O_WRONLY | O_CREAT : O_RDONLY) | O_DIRECT, 0644);
    if (fd < 0) {
        std::perror(t.path.c_str());
        return false;
    }
    unsigned long long done = 0;
    bool ok = true;
    while (ok && done < t.bytes) {
        size_t n = t.bytes - done < request ? size_t(t.bytes - done) : request;
        // a direct transfer takes whole blocks: the last one is rounded up
        size_t whole = (n + 4095) / 4096 * 4096;
        ssize_t k = t.write ? pwrite(fd, buffer, whole, off_t(t.offset + done))
                            : pread(fd, buffer, whole, off_t(t.offset + done));
        if (k <= 0) ok = !t.write && k == 0;
        if (k <= 0) break;
        done += size_t(k) < n ? size_t(k) : n;
    }
    if (t.write && fdatasync(fd) != 0) ok = false;
    close(fd);
    if (!ok) std::fprintf(stderr, "floorbench: %s failed at %llu\n", t.path.c_str(), done);
    return ok;
}

int io(int argc, char** argv) {
    const char* env = std::getenv("FLOOR_REQUEST");
    size_t request = env ? size_t(std::strtoull(env, nullptr, 0)) : 0x100000;
    if (request == 0 || request % 4096) request = 0x100000;
    std::vector<std::vector<Transfer>> jobs;
    for (int i = 0; i < argc; ++i) jobs.push_back(parseJob(argv[i]));
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (const auto& job : jobs)
        threads.emplace_back([&ok, &job, request] {
            void* p = nullptr;
            if (posix_memalign(&p, 4096, request + 4096) != 0) {
                ok = false;
                return;
            }
            // written bytes that no layer below could take for zeros or repeats of one block
            std::mt19937_64 random(std::hash<std::thread::id>()(std::this_thread::get_id()));
            for (size_t i = 0; i < (request + 4096) / 8; ++i) static_cast<unsigned long long*>(p)[i] = random();
            for (const Transfer& t : job)
                if (!runTransfer(t, static_cast<unsigned char*>(p), request)) ok = false;
            std::free(p);
        });
    for (std::thread& t : threads) t.join();
    std::printf("%.3f\n", since(start));
    return ok ? 0 : 1;
}

unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? unsigned(n) : 1;
}

// Runs work(piece, core) for every piece index below count, on every core.
template <typename F>
double onEveryCore(size_t count, F work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    Clock::time_point start = Clock::now();
    for (unsigned c = 0; c < cores(); ++c)
        threads.emplace_back([&, c] {
            for (size_t i = next++; i < count; i = next++) work(i, c);
        });
    for (std::thread& t : threads) t.join();
    return since(start);
}

// A core's zlib states and output memory, made before the timing starts and
// reused as a compressor of ours reuses its own.
struct CoreZlib {
    z_stream deflater{}, inflater{};
    std::vector<unsigned char> out;
    CoreZlib(size_t piece) : out(piece) {
        deflateInit2(&deflater, 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        inflateInit(&inflater);
    }
    ~CoreZlib() {
        deflateEnd(&deflater);
        inflateEnd(&inflater);
    }
    bool deflatePiece(const unsigned char* in, size_t n, std::vector<unsigned char>* packed, size_t* length) {
        deflateReset(&deflater);
        deflater.next_in = const_cast<unsigned char*>(in);
        deflater.avail_in = uInt(n);
        deflater.next_out = packed->data();
        deflater.avail_out = uInt(packed->size());
        bool ok = deflate(&deflater, Z_FINISH) == Z_STREAM_END;
        *length = deflater.total_out;
        return ok;
    }
    bool inflatePiece(const std::vector<unsigned char>& packed, size_t length) {
        inflateReset(&inflater);
        inflater.next_in = const_cast<unsigned char*>(packed.data());
        inflater.avail_in = uInt(length);
        inflater.next_out = out.data();
        inflater.avail_out = uInt(out.size());
        return inflate(&inflater, Z_FINISH) == Z_STREAM_END;
    }
};

// Deflate and inflate of the file's bytes, a window of them in memory at a
// time; only the zlib work is timed.
int zlibFloor(const char* path, unsigned long long bytes) {
    constexpr size_t PIECE = 0x100000, WINDOW = 64 * PIECE;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::vector<unsigned char> window(WINDOW);
    std::vector<std::vector<unsigned char>> packed(WINDOW / PIECE, std::vector<unsigned char>(compressBound(PIECE)));
    std::vector<size_t> lengths(WINDOW / PIECE);
    std::vector<std::unique_ptr<CoreZlib>> zlib;
    for (unsigned c = 0; c < cores(); ++c) zlib.push_back(std::make_unique<CoreZlib>(PIECE));
    double deflating = 0, inflating = 0;
    std::atomic<bool> ok{true};
    for (unsigned long long done = 0; done < bytes;) {
        size_t want = bytes - done < WINDOW ? size_t(bytes - done) : WINDOW;
        size_t got = std::fread(window.data(), 1, want, f);
        if (got == 0) break;
        done += got;
        size_t pieces = (got + PIECE - 1) / PIECE;
        deflating += onEveryCore(pieces, [&](size_t i, unsigned c) {
            size_t n = i + 1 < pieces ? PIECE : got - i * PIECE;
            if (!zlib[c]->deflatePiece(window.data() + i * PIECE, n, &packed[i], &lengths[i])) ok = false;
        });
        inflating += onEveryCore(pieces, [&](size_t i, unsigned c) {
            if (!zlib[c]->inflatePiece(packed[i], lengths[i])) ok = false;
        });
    }
    std::fclose(f);
    std::printf("deflate %.3f inflate %.3f\n", deflating, inflating);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "io")) return io(argc - 2, argv + 2);
    if (argc == 4 && !std::strcmp(argv[1], "zlib")) return zlibFloor(argv[2], std::strtoull(argv[3], nullptr, 0));
    std::fprintf(stderr, "usage: floorbench io JOB... | floorbench zlib FILE BYTES\n");
    return 2;
}
