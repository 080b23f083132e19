#pragma once
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>
#include "platform/system/EmbFile.h"

// The pictures as the build made them (pictures.txt) and the size that a
// picture's name gives, for the tests of both readers.
struct PictureEntry {
    std::string name;
    int width = 0, height = 0, frames = 0;
};

inline std::vector<PictureEntry> builtPictures() {
    std::vector<PictureEntry> list;
    std::ifstream in(PICTURES_MANIFEST);
    for (std::string line; std::getline(in, line);) {
        PictureEntry e;
        std::istringstream words(line);
        if (words >> e.name >> e.width >> e.height >> e.frames) list.push_back(e);
    }
    return list;
}

// "harddisk64x51.gif" is 64 x 51, "cycle32.gif" and "defrag.32.gif" 32 x 32;
// false for a name that gives no size.
inline bool sizeFromName(const std::string& name, int& w, int& h) {
    auto digitsAt = [&](size_t i) { return i < name.size() && std::isdigit((unsigned char)name[i]); };
    for (size_t x = 1; x + 1 < name.size(); ++x) {
        if (name[x] != 'x' || !digitsAt(x - 1) || !digitsAt(x + 1)) continue;
        size_t start = x;
        while (start > 0 && digitsAt(start - 1)) --start;
        w = std::stoi(name.substr(start, x - start));
        h = std::stoi(name.substr(x + 1));
        return true;
    }
    size_t end = name.size() >= 4 && name.compare(name.size() - 4, 4, ".gif") == 0 ? name.size() - 4 : name.size();
    size_t start = end;
    while (start > 0 && digitsAt(start - 1)) --start;
    if (start == end) return false;
    w = h = std::stoi(name.substr(start, end - start));
    return true;
}

inline std::string embeddedBytes(const std::string& name) {
    Ref<EmbFile> f = EmbFile::open(name.c_str());
    if (!f) return std::string();
    std::string bytes(size_t(f->size()), '\0');
    f->read(bytes.data(), u32(bytes.size()));
    return bytes;
}
