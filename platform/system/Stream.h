#pragma once
#include <mutex>
#include <string>
#include "Object.h"

// Byte output stream.
class OutStrm : public virtual Object {
public:
    // Bytes written; fewer than n means failure.
    virtual u32 write(const void* data, u32 n) = 0;
    virtual bool flush() { return true; }
};

// Byte input stream.
class InStrm : public virtual Object {
public:
    // Bytes read; 0 at the end or on failure.
    virtual u32 read(void* data, u32 n) = 0;
};

// Output into memory, for tests and for building texts.
class MemOutStrm : public OutStrm {
public:
    static Ref<MemOutStrm> create() { return Ref<MemOutStrm>(new MemOutStrm()); }
    u32 write(const void* data, u32 n) override;
    std::string text() const;
    void clear();

private:
    MemOutStrm() = default;
    mutable std::mutex lock;
    std::string bytes;
};

// Input from a copy of some bytes.
class MemInStrm : public InStrm {
public:
    static Ref<MemInStrm> create(const void* data, u32 n);
    u32 read(void* data, u32 n) override;

private:
    MemInStrm() = default;
    std::string bytes;
    size_t pos = 0;
};

// Output to a host file descriptor (standard output, standard error, a file).
class FdOutStrm : public OutStrm {
public:
    // ownsFd: the descriptor is closed with the stream.
    static Ref<FdOutStrm> create(int fd, bool ownsFd);
    u32 write(const void* data, u32 n) override;
    bool flush() override;
    ~FdOutStrm() override;

private:
    FdOutStrm() = default;
    int fd = -1;
    bool owns = false;
};

// The debug channel: standard error, or the file named by VELNAR_DEBUG_FILE.
struct Debug {
    static Ref<OutStrm> out();
    // Tests and the program can redirect it; null goes back to the default.
    static void setOut(const Ref<OutStrm>& stream);
};
