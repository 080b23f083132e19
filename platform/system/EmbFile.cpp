#include "EmbFile.h"
#include <map>
#include <mutex>
#include "Mem.h"

namespace {

// The folder settings file of an image folder: it gives the folder our icon.
const char DESKTOP_INI[] =
    "[.ShellClassInfo]\r\n"
    "IconResource=duplora.ico,0\r\n"
    "IconFile=duplora.ico\r\n"
    "IconIndex=0\r\n"
    "InfoTip=Duplora disk image\r\n";

void put16(std::string& s, u32 v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, u32 v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A 16 x 16 icon drawn here: a grey disk platter with a blue hub and an
// orange arrow, as a 32-bit image with its transparency mask.
std::string makeIcon() {
    const u32 side = 16;
    std::string pixels;
    std::string mask;
    for (u32 row = 0; row < side; ++row) {
        u32 y = side - 1 - row;  // bitmaps are stored bottom-up
        u32 maskBits = 0;
        for (u32 x = 0; x < side; ++x) {
            int dx = int(2 * x) - 15, dy = int(2 * y) - 15;
            int r2 = dx * dx + dy * dy;
            u8 b = 0, g = 0, r = 0, a = 0;
            if (r2 <= 225) {
                a = 0xFF;
                if (r2 <= 16) {
                    b = 0xD0;
                    g = 0x60;
                    r = 0x20;
                } else {
                    u8 shade = u8(0xE0 - r2 / 3);
                    b = shade;
                    g = shade;
                    r = shade;
                }
                if (x >= 9 && y >= 2 && y <= 6 && x - 9 <= 4 - (y > 4 ? y - 4 : 4 - y)) {
                    b = 0x10;
                    g = 0x80;
                    r = 0xF0;
                }
            } else {
                maskBits |= 0x8000u >> x;
            }
            pixels.push_back(char(b));
            pixels.push_back(char(g));
            pixels.push_back(char(r));
            pixels.push_back(char(a));
        }
        // each mask row is padded to 32 bits, most significant bit first
        mask.push_back(char(maskBits >> 8));
        mask.push_back(char(maskBits & 0xFF));
        mask.push_back(0);
        mask.push_back(0);
    }
    std::string dib;
    put32(dib, 40);
    put32(dib, side);
    put32(dib, side * 2);  // colour and mask halves
    put16(dib, 1);
    put16(dib, 32);
    put32(dib, 0);
    put32(dib, u32(pixels.size() + mask.size()));
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    put32(dib, 0);
    dib += pixels;
    dib += mask;

    std::string ico;
    put16(ico, 0);
    put16(ico, 1);  // icon
    put16(ico, 1);  // one image
    ico.push_back(char(side));
    ico.push_back(char(side));
    ico.push_back(0);
    ico.push_back(0);
    put16(ico, 1);
    put16(ico, 32);
    put32(ico, u32(dib.size()));
    put32(ico, 6 + 16);
    return ico + dib;
}

struct EmbTable {
    std::mutex lock;
    std::map<std::string, std::string> files;
    EmbTable() {
        files["__desktop.ini"] = std::string(DESKTOP_INI, sizeof(DESKTOP_INI) - 1);
        files["__duplora.ico"] = makeIcon();
    }
};

EmbTable& table() {
    static EmbTable t;
    return t;
}

// The embedded file system is one flat folder: a name holds no folder part
// and never climbs out of it.
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

Ref<EmbFile> EmbFile::open(const Ref<String>& name) { return name ? open(name->cstr()) : nullptr; }

Ref<EmbFile> EmbFile::open(const char* name) {
    if (!name) return nullptr;
    std::string key(name);
    if (key.rfind("/emb/", 0) == 0) key = key.substr(5);
    if (!validName(key)) return nullptr;
    EmbTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(key);
    if (it == t.files.end()) return nullptr;
    Ref<EmbFile> f(new EmbFile());
    f->bytes = it->second;
    return f;
}

void EmbFile::add(const std::string& name, const std::string& bytes) {
    if (!validName(name)) return;
    EmbTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    t.files.emplace(name, bytes);
}

u32 EmbFile::read(void* data, u32 n) {
    size_t left = bytes.size() - pos;
    u32 k = n < left ? n : u32(left);
    Mem::copy(bytes.data() + pos, data, k);
    pos += k;
    return k;
}

std::string EmbFile::readAll() {
    std::string rest = bytes.substr(pos);
    pos = bytes.size();
    return rest;
}
