#pragma once
#include <string>
#include "Stream.h"
#include "String.h"

// A file of the embedded file system, read from its start.
class EmbFile : public InStrm {
public:
    // Null when no embedded file has that name. A name may start with "/emb/";
    // after that it is one plain name: one with a slash or a backslash in it,
    // "." and ".." are refused.
    static Ref<EmbFile> open(const Ref<String>& name);
    static Ref<EmbFile> open(const char* name);
    // Adds a file to the embedded file system (a name already there keeps its
    // bytes; a name that open would refuse is not added).
    static void add(const std::string& name, const std::string& bytes);

    u64 size() const { return bytes.size(); }
    u32 read(void* data, u32 n) override;
    // The bytes from the read position to the end.
    std::string readAll();

private:
    EmbFile() = default;
    std::string bytes;
    size_t pos = 0;
};
