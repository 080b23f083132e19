// Copies one image file to one or more target image files with the engine's
// multi-target copy, every sector, and prints the seconds it took.
//   copybench [--verify] [--buffer BYTES] SOURCE TARGET...
// The buffer is the one the program's drive copies wish for (1 MiB) unless
// --buffer sets another.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "platform/blockdevsvc/FileBlockDev.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"

// The disk model's trace lines are not part of the measurement output.
class Discard : public OutStrm {
public:
    u32 write(const void*, u32 n) override { return n; }
};

static Ref<Medium> openMedium(const char* path, bool writable) {
    Ref<FileBlockDev> d = FileBlockDev::create(path, writable);
    if (!d) {
        std::fprintf(stderr, "copybench: cannot open %s\n", path);
        return nullptr;
    }
    return Ref<Medium>(new Medium(d, ALL_ONES64, String::create(path)));
}

int main(int argc, char** argv) {
    Sys::returnFreedMemory();
    StdIO::setOut(Ref<OutStrm>(new Discard()));
    bool verify = false;
    u32 buffer = 0x100000;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--verify")) verify = true;
        else if (!std::strcmp(argv[i], "--buffer") && i + 1 < argc) buffer = u32(std::strtoul(argv[++i], nullptr, 0));
        else {
            std::fprintf(stderr, "copybench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: copybench [--verify] [--buffer BYTES] SOURCE TARGET...\n");
        return 2;
    }
    Ref<Medium> source = openMedium(argv[i++], false);
    if (!source) return 1;
    Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
    for (; i < argc; ++i) {
        Ref<Medium> t = openMedium(argv[i], true);
        if (!t) return 1;
        targets->add(t);
    }
    auto begin = std::chrono::steady_clock::now();
    LeanCopySettings copy;
    copy.bufferBytes = buffer;
    copy.verify = verify;
    copy.copyGaps = true;
    Ref<CopyTask> task = MultiLeanCopyTask::create(source, targets, copy);
    task->start();
    while (!task->isFinished()) Thd::sleep(5);
    // The copy counts as done when the bytes are on the targets, as dd's conv=fsync.
    for (u32 t = 0; t < targets->size(); ++t) refCast<FileBlockDev>(targets->get(t)->device)->sync();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    u64 errors = task->readErrors() + task->writeErrors() + task->verifyErrors();
    if (task->errorCode() || errors) {
        std::fprintf(stderr, "copybench: copy failed: code %x, %llu errors\n", task->errorCode(),
                     (unsigned long long)errors);
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
