/*
 * Writes the visible frames and their component trees as indented text, and puts a text into a
 * file in one step. The text half walks the frame stack and descends from each frame's content,
 * parents before children. The file half knows nothing of trees: it fills a temporary file and
 * renames it over the target.
 */
#include "CompDump.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "windowsys/windowing/Frame.h"

namespace {
// Hidden components are listed with their children and flagged, unlike invisible frames, which
// text leaves out. One without a class name appears as "Comp".
void dumpTree(const Ref<Comp>& c, int depth, std::ostringstream& o) {
    o << std::string(size_t(depth) * 2, ' ') << (c->className() ? c->className()->str() : std::string("Comp"));
    Point p = c->screenPos();
    // each text with where it was drawn on the screen, its whole width in its font
    for (const Comp::DrawnText& t : c->drawnTexts())
        o << " \"" << t.text << "\" [" << p.x + t.where.x1 << "," << p.y + t.where.y1 << " " << t.where.width() << "x"
          << t.where.height() << "]";
    o << " " << p.x << "," << p.y << " " << c->size().w << "x" << c->size().h;
    o << (c->isVisible() ? "" : " hidden") << (c->isEnabled() ? "" : " disabled");
    if (c->isClipping()) o << " clipping";
    if (c->isFocusable()) o << " focusable";
    if (c->hasFocus()) o << " focused";
    if (c->isSelected()) o << " selected";
    o << "\n";
    for (u32 i = 0; i < c->childCount(); ++i) dumpTree(c->child(i), depth + 1, o);
}
}

std::string CompDump::text() {
    std::ostringstream o;
    for (Ref<Frame>& f : Frame::stack()) {
        if (!f->isVisible()) continue;
        o << "Frame \"" << f->title()->str() << "\" " << f->position().x << "," << f->position().y << " " << f->size().w
          << "x" << f->size().h << (f->isActive() ? " active" : "") << (f->isBlocked() ? " blocked" : "") << "\n";
        dumpTree(f->content(), 1, o);
    }
    return o.str();
}

bool CompDump::write(const std::string& path, const std::string& text) {
    if (path.empty()) return false;
    // A fresh private file beside the target, renamed over it when complete.
    std::vector<char> name(path.begin(), path.end());
    // Looping over a std::string leaves out the literal's closing zero; mkostemp needs the six X
    // directly before the terminator, which is added next.
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write may take less than asked: after 4096 of 10000 bytes the next turn offers the
        // remaining 5904.
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    // close stands first so that the descriptor is released even after a failed write; its own
    // failure counts too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}
