#pragma once
#include <string>

// Reads a named resource whole: from the embedded file system, else from
// that host path. False when neither has it or it is larger than maxBytes
// (why then says which).
struct ResourceFile {
    static bool read(const std::string& name, size_t maxBytes, std::string& out, std::string& why);
};
