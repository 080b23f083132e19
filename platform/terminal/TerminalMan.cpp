/*
 * Puts the process's terminal into key-by-key input, turns its bytes and size changes into events,
 * and restores it afterwards. The constructor saves the modes before changing them and then
 * installs the signal handlers; nextEvent waits on both standard input and a pipe that the resize
 * handler writes to, collecting bytes in pending until they decode to a key. The saved modes and
 * the pipe are file-level state shared with the handlers, which is why a flag admits one instance
 * at a time. Normal restore and the ending signals meet in putBack, which acts once.
 */
#include "TerminalMan.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include "TerminalKeys.h"
#include "platform/system/Mem.h"
#include "platform/textio/StrConv.h"

namespace {

// What the signal handlers put back: kept outside any object, so that a
// handler touches nothing but these.
struct SavedTerminal {
    std::atomic<bool> active{false};
    bool haveModes = false;
    struct termios modes;
    const char* resetText = "\x1b[0m\x1b[?25h";
    struct sigaction previous[5];
    bool handlersSet = false;
};
SavedTerminal saved;
// SIGABRT: a program that ends on a failed check leaves the terminal usable too.
const int endSignals[5] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
int wakePipe[2] = {-1, -1};

// A write may take only part of the data, so this goes on with the rest. Errors other than an
// interruption drop the remainder silently.
void writeAll(const char* data, size_t n) {
    while (n) {
        ssize_t w = ::write(1, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        n -= size_t(w);
    }
}

// Async-signal-safe: write and tcsetattr only.
void putBack() {
    // The exchange lets only the first caller through, be it restore or a signal handler.
    if (!saved.active.exchange(false)) return;
    writeAll(saved.resetText, std::strlen(saved.resetText));
    if (saved.haveModes) tcsetattr(0, TCSAFLUSH, &saved.modes);
}

void onEndSignal(int sig) {
    putBack();
    // With the default action back, the raised signal ends the process once this handler returns,
    // so the parent sees a death by that signal rather than a plain exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

void onResize(int) {
    // The interrupted code may be about to read errno, which write can change.
    int keep = errno;
    char b = 'r';
    if (wakePipe[1] >= 0 && ::write(wakePipe[1], &b, 1) < 0) {}
    errno = keep;
}

class ConsoleStream : public OutStrm {
public:
    u32 write(const void* data, u32 n) override {
        std::string out = StrConv::utf8FromLatin1(data, n);
        writeAll(out.data(), out.size());
        // Counts the caller's Latin-1 bytes, not the UTF-8 bytes sent, which can be more.
        return n;
    }
};

class TermConsole : public Console {
public:
    explicit TermConsole(bool colours) : colours(colours), stream(new ConsoleStream()) {}
    Ref<OutStrm> out() override { return stream; }
    void clear() override { send("\x1b[2J\x1b[H"); }
    void setCursor(u32 column, u32 row) override {
        char b[32];
        // The sequence takes the row first and counts from 1, so column 0, row 0 becomes 1;1.
        std::snprintf(b, sizeof b, "\x1b[%u;%uH", row + 1, column + 1);
        send(b);
    }
    void setColours(u32 fg, u32 bg) override {
        if (!colours) return;
        char b[64];
        std::snprintf(b, sizeof b, "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um", (fg >> 16) & 0xFF, (fg >> 8) & 0xFF,
                      fg & 0xFF, (bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF);
        send(b);
    }

private:
    void send(const char* text) { writeAll(text, std::strlen(text)); }
    bool colours;
    Ref<OutStrm> stream;
};

class TerminalImpl : public TerminalMan {
public:
    TerminalImpl(bool keys, bool hideCursor, bool colours, bool signals) : con(new TermConsole(colours)) {
        // Fails when standard input is not a terminal, for instance a pipe. Then no modes are
        // changed here or put back later, but input is still read.
        saved.haveModes = tcgetattr(0, &saved.modes) == 0;
        saved.active = true;
        if (keys && saved.haveModes) {
            struct termios raw = saved.modes;
            // Keys one by one, unechoed; Ctrl-C still raises SIGINT, and
            // output keeps its line handling.
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
            // Without IXON, Ctrl-S and Ctrl-Q arrive as input instead of stopping the output;
            // without ICRNL, Enter arrives as a carriage return.
            raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(0, TCSAFLUSH, &raw);
        }
        if (hideCursor) writeAll("\x1b[?25l", 6);
        // Without a pipe, keys still work but size changes give no event.
        if (pipe(wakePipe) != 0) wakePipe[0] = wakePipe[1] = -1;
        struct sigaction sa;
        // The flags stay zero, without SA_RESTART, so a signal can interrupt poll and read; hence
        // the EINTR checks in nextEvent.
        std::memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = onResize;
        sigaction(SIGWINCH, &sa, &previousResize);
        if (signals) {
            sa.sa_handler = onEndSignal;
            for (int i = 0; i < 5; ++i) sigaction(endSignals[i], &sa, &saved.previous[i]);
            saved.handlersSet = true;
        }
    }
    ~TerminalImpl() override { restore(); }

    Ref<Console> console() override { return con; }

    bool nextEvent(u8* event) override {
        std::memset(event, 0, EVENT_BYTES);
        for (;;) {
            // One read may bring several keys, so buffered bytes are used up before waiting again.
            if (take(false, event)) return true;
            // A started sequence that no more bytes follow soon is complete.
            int waitMs = pending.empty() ? -1 : 50;
            struct pollfd fds[2] = {{0, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            int r = poll(fds, wakePipe[0] >= 0 ? 2 : 1, waitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            // A size change goes ahead of typed input, which stays unread for the next call.
            // Several changes waiting in the pipe are drained together and give one event.
            if (r > 0 && wakePipe[0] >= 0 && (fds[1].revents & POLLIN)) {
                char drain[16];
                if (::read(wakePipe[0], drain, sizeof drain) < 0) {}
                event[0] = EVENT_RESIZE;
                return true;
            }
            // Only a partial key sets a time limit, so a timeout means it will not be continued: a
            // lone Esc becomes the Esc key here.
            if (r == 0) {
                if (take(true, event)) return true;
                continue;
            }
            char buf[64];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The input has ended: what it still holds, then no more.
                while (!pending.empty())
                    if (take(true, event)) return true;
                return false;
            }
            pending.append(buf, size_t(n));
        }
    }

    void restore() override {
        // Makes the destructor harmless after an explicit restore, even if another terminal has
        // been created since.
        if (restored) return;
        restored = true;
        putBack();
        if (saved.handlersSet) {
            for (int i = 0; i < 5; ++i) sigaction(endSignals[i], &saved.previous[i], nullptr);
            saved.handlersSet = false;
        }
        // The resize handler goes before the pipe is closed, so that it cannot write to a closed
        // descriptor.
        sigaction(SIGWINCH, &previousResize, nullptr);
        for (int& fd : wakePipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        // Cleared last, because the next instance reuses the saved state and the pipe variables.
        inUse = false;
    }

    static std::atomic<bool> inUse;

private:
    // The next key of the pending bytes into event; false when they hold none
    // (yet). complete: no more bytes follow in time.
    bool take(bool complete, u8* event) {
        while (!pending.empty()) {
            size_t used = 0;
            TerminalKey k = decodeTerminalKey(pending, complete, &used);
            if (!used) return false;
            pending.erase(0, used);
            // Bytes that mean no key, such as an unknown sequence, are dropped and the search goes
            // on.
            if (!k.code && !k.character) continue;
            event[0] = EVENT_KEY;
            event[1] = k.character;
            putLE32(event + 2, k.code);
            return true;
        }
        return false;
    }

    Ref<Console> con;
    std::string pending;
    struct sigaction previousResize;
    bool restored = false;
};
std::atomic<bool> TerminalImpl::inUse{false};

}  // namespace

Ref<TerminalMan> TerminalMan::create(bool keys, bool hideCursor, bool colours, bool signals) {
    // Tests and claims in one step, so two threads cannot both get a terminal.
    if (TerminalImpl::inUse.exchange(true)) return nullptr;
    return Ref<TerminalMan>(new TerminalImpl(keys, hideCursor, colours, signals));
}
