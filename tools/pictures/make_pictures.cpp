// Makes the program's pictures as GIFs: Tango icons (public domain; the
// PNGs at their own sizes, the SVGs rendered larger by rsvg-convert) put
// together with our own drawing. Writes OUT/pictures.txt, one line per
// picture: name, width, height, frames.
// Usage: make_pictures --tango DIR --rsvg PROGRAM --out DIR
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#include "Canvas.h"
#include "GifWriter.h"

extern char** environ;

namespace {

std::string tangoDir, rsvgProgram, outDir;

const uint32_t ORANGE = 0xFFF57900, DARK_ORANGE = 0xFFCE5C00, BLUE = 0xFF3465A4, GREEN = 0xFF4E9A06;
const uint32_t PALE = 0xFFD3D7CF, DARK = 0xFF2E3436, LIGHT = 0xFFEEEEEC, YELLOW = 0xFFFCE94F;

// The first thing that went wrong; the picture being made is then dropped.
std::string failure;

Canvas failed(const std::string& why, int w, int h) {
    if (failure.empty()) failure = why;
    return Canvas(w, h);
}

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

Canvas loadPng(const std::string& path, int size) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return failed(path + ": " + image.message, size, size);
    image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in a little-endian word
    if (image.width != unsigned(size) || image.height != unsigned(size)) {
        png_image_free(&image);
        return failed(path + ": not " + std::to_string(size) + " pixels square", size, size);
    }
    Canvas c(size, size);
    if (!png_image_finish_read(&image, nullptr, c.pixels.data(), 0, nullptr))
        return failed(path + ": " + image.message, size, size);
    return c;
}

Canvas renderSvg(const std::string& svg, int size) {
    std::string out = outDir + "/.render.png", s = std::to_string(size);
    std::vector<std::string> args = {rsvgProgram, "-w", s, "-h", s, "-o", out, svg};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, rsvgProgram.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return failed("cannot start " + rsvgProgram, size, size);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failed(rsvgProgram + " failed on " + svg, size, size);
    Canvas c = loadPng(out, size);
    std::remove(out.c_str());
    return c;
}

// A Tango icon at a size: its own PNG where the theme has one, else its SVG.
Canvas tango(const std::string& name, int size) {
    static const char* const kinds[] = {"devices", "mimetypes", "categories", "actions", "apps", "places", "status"};
    for (const char* kind : kinds) {
        std::string png =
            tangoDir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/" + kind + "/" + name + ".png";
        if (exists(png)) return loadPng(png, size);
    }
    for (const char* kind : kinds) {
        std::string svg = tangoDir + "/scalable/" + kind + "/" + name + ".svg";
        if (exists(svg)) return renderSvg(svg, size);
    }
    return failed("no Tango icon " + name, size, size);
}

Canvas placed(const Canvas& icon, int w, int h) {
    Canvas c(w, h);
    c.draw(icon, (w - icon.width) / 2, (h - icon.height) / 2);
    return c;
}

// A disk layout bar: three partitions, the middle one marked.
void partitionBar(Canvas& c, double x0, double y0, double x1, double y1) {
    double r = (y1 - y0) / 4;
    c.fillRoundRect(x0, y0, x1, y1, r, DARK);
    double w = (x1 - x0 - 2) / 3, in = 1;
    uint32_t fills[] = {BLUE, ORANGE, GREEN};
    for (int i = 0; i < 3; ++i)
        c.fillRoundRect(x0 + in + i * w + 0.5, y0 + in, x0 + in + (i + 1) * w - 0.5, y1 - in, r / 2, fills[i]);
}

Canvas drive(int size) { return tango("drive-harddisk", size); }

Canvas partition(int size) {
    Canvas c = drive(size);
    double s = size;
    partitionBar(c, s * 0.06, s * 0.66, s * 0.94, s * 0.94);
    return c;
}

// An image file: a page with a drive in its lower right corner.
Canvas imageFile(int size) {
    Canvas c = tango("text-x-generic", size);
    int small = size * 5 / 8;
    c.draw(drive(small), size - small, size - small);
    return c;
}

// Three copies behind each other: several targets.
Canvas several(const std::function<Canvas(int)>& make) {
    Canvas c(64, 51);
    Canvas one = make(40);
    c.draw(one, 0, 0);
    c.draw(one, 10, 5);
    c.draw(one, 20, 11);
    return c;
}

// The tile of a pointed but not chosen copy type: on a pale yellow ground.
Canvas pointed(const Canvas& chosen) {
    Canvas c(chosen.width, chosen.height);
    c.fillRoundRect(0, 0, chosen.width, chosen.height, 7, 0xFFFFF4C0);
    c.draw(lightened(chosen, 0.12), 0, 0);
    return c;
}

// A round header button in one of its four states.
Canvas roundButton(const std::string& icon, bool mouseOver, bool pressed) {
    Canvas c(24, 24);
    c.fillCircle(12, 12, 11.5, DARK);
    uint32_t face = mouseOver ? (pressed ? 0xFFEDD400 : YELLOW) : (pressed ? 0xFFBABDB6 : LIGHT);
    c.fillCircle(12, 12, 10.5, face);
    int shift = pressed ? 1 : 0;
    c.draw(tango(icon, 16), 4 + shift, 4 + shift);
    return c;
}

// LeanCopy: a drive above its blocks; on, only the used blocks are copied.
Canvas leanCopy(bool on) {
    Canvas c = drive(32);
    c.fillRoundRect(1, 23, 31, 31, 2, DARK);
    const bool used[8] = {true, true, true, false, false, true, false, false};
    for (int i = 0; i < 8; ++i) {
        uint32_t fill = on ? (used[i] ? GREEN : PALE) : BLUE;
        c.fillRoundRect(2 + i * 3.625 + 0.4, 24, 2 + (i + 1) * 3.625 - 0.4, 30, 0.8, fill);
    }
    return c;
}

// Defragmentation: the used blocks packed together at the front.
Canvas defrag() {
    Canvas c(32, 32);
    c.fillRoundRect(0, 0, 32, 32, 3, DARK);
    for (int i = 0; i < 16; ++i) {
        double x = 2 + (i % 4) * 7.25, y = 2 + (i / 4) * 7.25;
        c.fillRoundRect(x, y, x + 6.25, y + 6.25, 1, i < 10 ? BLUE : PALE);
    }
    c.line(20, 26, 29, 26, 2.5, ORANGE);
    c.arrowHead(17, 26, -1, 0, 5, 7, ORANGE);
    return c;
}

// The copy-direction arrow between the tile columns: from the row of the
// source type to the row of the target type (drive, partition, image).
Canvas arrow(int source, int target) {
    Canvas c(64, 183);
    auto rowY = [](int type) { return 25.5 + (type - 1) * 66.0; };
    double x0 = 4, y0 = rowY(source), x1 = 60, y1 = rowY(target);
    double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
    double ex = x1 - dx / len * 12, ey = y1 - dy / len * 12;
    c.line(x0, y0, ex, ey, 9, DARK_ORANGE);
    c.arrowHead(x1 + dx / len, y1 + dy / len, dx, dy, 18, 22, DARK_ORANGE);
    c.line(x0 + 1, y0, ex, ey, 6, ORANGE);
    c.arrowHead(x1 - dx / len, y1 - dy / len, dx, dy, 15, 17, ORANGE);
    return c;
}

// The copy page's activity: chevrons that travel from source to target.
std::vector<Canvas> runFrames() {
    std::vector<Canvas> frames;
    for (int f = 0; f < 8; ++f) {
        Canvas c(64, 51);
        for (int k = -1; k < 4; ++k) {
            double x = 4 + k * 16 + f * 2;
            if (x < 2 || x > 50) continue;
            // pale at the source, full orange at the target
            double t = (x - 2) / 48;
            auto ramp = [t](int from, int to) { return uint32_t(from + (to - from) * t); };
            uint32_t colour = 0xFF000000u | ramp(0xFC, 0xF5) << 16 | ramp(0xDE, 0x79) << 8 | ramp(0xB8, 0x00);
            c.line(x, 14, x + 10, 25.5, 4, colour);
            c.line(x + 10, 25.5, x, 37, 4, colour);
        }
        frames.push_back(c);
    }
    return frames;
}

std::vector<Canvas> logoFrames() {
    Canvas cycle = tango("view-refresh", 32);
    std::vector<Canvas> frames;
    for (int f = 0; f < 12; ++f) frames.push_back(rotated(cycle, f * 30.0));
    return frames;
}

// The logo: one drive copied onto another.
Canvas logo() {
    Canvas c(96, 32);
    Canvas d = drive(32);
    c.draw(d, 0, 0);
    c.draw(d, 64, 0);
    c.line(35, 16, 50, 16, 6, ORANGE);
    c.arrowHead(61, 16, 1, 0, 12, 16, ORANGE);
    return c;
}

Canvas programIcon() {
    Canvas c = drive(16);
    c.line(7, 3.5, 11, 3.5, 2.5, ORANGE);
    c.arrowHead(16, 3.5, 1, 0, 5, 7, ORANGE);
    return c;
}

struct Picture {
    std::string name;
    std::function<std::vector<Canvas>()> frames;
    int delay = 0;  // centiseconds between frames of an animation
};

std::function<std::vector<Canvas>()> still(std::function<Canvas()> make) {
    return [make] { return std::vector<Canvas>{make()}; };
}

std::vector<Picture> pictures() {
    std::vector<Picture> p;
    auto add = [&](const std::string& name, std::function<Canvas()> make) {
        p.push_back({name, still(std::move(make))});
    };
    add("duplora.logo.gif", logo);
    add("dummyicon.gif", [] { return Canvas(16, 16); });
    add("opticon.gif", [] { return tango("preferences-system", 16); });
    add("opticonbig.gif", [] { return tango("preferences-system", 32); });
    add("cycle32.gif", [] { return tango("view-refresh", 32); });

    struct Kind {
        const char* name;
        std::function<Canvas(int)> make;
        bool several;
    };
    const Kind kinds[] = {{"harddisk", drive, true}, {"image", imageFile, false}, {"partition", partition, true}};
    for (const Kind& k : kinds) {
        std::string n = k.name;
        auto make = k.make;
        auto tile = [make] { return placed(make(51), 64, 51); };
        add(n + "16.gif", [make] { return make(16); });
        add(n + "32.gif", [make] { return make(32); });
        add(n + "64x51.gif", tile);
        if (k.several) add(n + ".mult.64x51.gif", [make] { return several(make); });
        add("gray" + n + "64x51.gif", [tile] { return greyed(tile()); });
        add(n + "64x51mouse.gif", [tile] { return pointed(tile()); });
    }

    for (const char* button : {"bthelp", "btclose"}) {
        std::string icon = std::string(button) == "bthelp" ? "help-browser" : "process-stop";
        std::string b = button;
        add(b + ".gif", [icon] { return roundButton(icon, false, false); });
        add(b + "-m.gif", [icon] { return roundButton(icon, true, false); });
        add(b + "-mp.gif", [icon] { return roundButton(icon, true, true); });
        add(b + "-p.gif", [icon] { return roundButton(icon, false, true); });
    }
    add("btspeedtest.gif", [] { return tango("utilities-system-monitor", 32); });
    add("duplora.leancopyon.gif", [] { return leanCopy(true); });
    add("duplora.leancopyoff.gif", [] { return leanCopy(false); });
    add("duplora.leancopydisabled.gif", [] { return greyed(leanCopy(false)); });
    p.push_back({"run.gif", runFrames, 10});
    add("duplora.icon.16.gif", programIcon);
    p.push_back({"duplora.logo.ani.gif", logoFrames, 8});
    const char letters[] = {'d', 'p', 'i'};
    for (int s = 1; s <= 3; ++s)
        for (int t = 1; t <= 3; ++t) {
            if (s == 3 && t == 3) continue;  // image to image is not offered
            add(std::string("arrow_") + letters[s - 1] + letters[t - 1] + ".gif", [s, t] { return arrow(s, t); });
        }
    add("format16.gif", [] { return tango("edit-clear", 16); });
    add("defrag.32.gif", defrag);
    add("zip.32.gif", [] { return tango("package-x-generic", 32); });
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--tango") tangoDir = argv[i + 1];
        else if (a == "--rsvg") rsvgProgram = argv[i + 1];
        else if (a == "--out") outDir = argv[i + 1];
    }
    if (tangoDir.empty() || rsvgProgram.empty() || outDir.empty()) {
        std::cerr << "usage: make_pictures --tango DIR --rsvg PROGRAM --out DIR\n";
        return 2;
    }
    std::ofstream manifest(outDir + "/pictures.txt");
    for (const Picture& p : pictures()) {
        std::vector<Canvas> frames = p.frames();
        if (failure.empty()) failure = writeGif(outDir + "/" + p.name, frames, p.delay);
        if (!failure.empty()) {
            std::cerr << "make_pictures: " << p.name << ": " << failure << "\n";
            return 1;
        }
        manifest << p.name << " " << frames[0].width << " " << frames[0].height << " " << frames.size() << "\n";
    }
    return manifest ? 0 : 1;
}
