/*
 * Shows the screen image in an SDL window enlarged by a whole factor, and turns SDL events into
 * InputEvents. Drawing multiplies coordinates by the factor and input divides by it, so callers
 * work in unscaled screen pixels. open has to succeed first; until then present, waitInput and
 * wake return without doing anything. A wake is an event of a type registered in open: it ends the
 * wait, and translate drops it.
 */
#include "Sdl2Backend.h"
#include <climits>
#include <SDL2/SDL.h>
#include "platform/system/Stream.h"

namespace {
void report(const std::string& line) {
    std::string l = "Sdl2Backend: " + line + "\n";
    Debug::out()->write(l.data(), u32(l.size()));
}
}

Ref<Sdl2Backend> Sdl2Backend::create(u32 scale) { return Ref<Sdl2Backend>(new Sdl2Backend(scale)); }

Sdl2Backend::~Sdl2Backend() {
    // A window means that SDL_Init succeeded and still needs its SDL_Quit; when open fails to make
    // a window it has already called SDL_Quit itself.
    if (window) {
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
}

bool Sdl2Backend::open(const Dim& screen) {
    if (window) return true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        report(std::string("SDL_Init: ") + SDL_GetError());
        return false;
    }
    if (factor == 0) {
        // The largest whole scale that leaves room for the desktop's own bars.
        SDL_Rect usable;
        factor = 1;
        // If the desktop size is unknown the scale stays 1. For a 640x480 screen and 1920x1050
        // usable pixels, 2 fits (1280x960), but 3 would need 1440 rows, so the result is 2.
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            while (u64(screen.w) * (factor + 1) <= u64(usable.w) && u64(screen.h) * (factor + 1) <= u64(usable.h))
                ++factor;
    }
    size = screen;
    window = SDL_CreateWindow("Duplora", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(screen.w * factor),
                              int(screen.h * factor), SDL_WINDOW_SHOWN);
    if (!window) {
        report(std::string("SDL_CreateWindow: ") + SDL_GetError());
        SDL_Quit();
        return false;
    }
    wakeType = SDL_RegisterEvents(1);
    return true;
}

void Sdl2Backend::present(const Ref<Image>& screen, const Region& damage) {
    if (!window || !screen) return;
    // Fetched anew for each present, because SDL invalidates the window surface when the window is
    // resized.
    SDL_Surface* s = SDL_GetWindowSurface(window);
    if (!s) return;
    SDL_LockSurface(s);
    std::vector<SDL_Rect> rects;
    Rect bounds = Rect(Point(), screen->size());
    for (const Rect& partIn : damage.parts()) {
        // Clipping to the image keeps the reads of src inside its pixels; the window's own limits
        // are checked separately below.
        Rect part = partIn.intersect(bounds);
        if (part.isEmpty()) continue;
        for (s32 y = part.y1; y <= part.y2; ++y) {
            const u32* src = screen->pixels() + size_t(y) * screen->width();
            for (u32 fy = 0; fy < factor; ++fy) {
                // At factor 3 screen row 5 fills window rows 15 to 17. Rows beyond the surface are
                // left out, as are columns further down.
                s64 dy = s64(y) * factor + fy;
                if (dy >= s->h) break;
                u8* row = static_cast<u8*>(s->pixels) + dy * s->pitch;
                for (s32 x = part.x1; x <= part.x2; ++x) {
                    u32 p = src[x];
                    // The image has red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the
                    // window's format may order or pack them differently.
                    u32 v = SDL_MapRGB(s->format, u8(p >> 16), u8(p >> 8), u8(p));
                    for (u32 fx = 0; fx < factor; ++fx) {
                        s64 dx = s64(x) * factor + fx;
                        if (dx >= s->w) break;
                        u8* d = row + dx * s->format->BytesPerPixel;
                        if (s->format->BytesPerPixel == 4) *reinterpret_cast<u32*>(d) = v;
                        else SDL_memcpy(d, &v, s->format->BytesPerPixel);
                    }
                }
            }
        }
        rects.push_back(SDL_Rect{int(part.x1 * factor), int(part.y1 * factor), int(part.width() * factor),
                                 int(part.height() * factor)});
    }
    SDL_UnlockSurface(s);
    if (!rects.empty()) SDL_UpdateWindowSurfaceRects(window, rects.data(), int(rects.size()));
}

void Sdl2Backend::translate(const void* raw, std::vector<InputEvent>& out) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
    InputEvent in;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        in.kind = InputEvent::KEY;
        // SDL numbers its scancodes by the USB HID keyboard usages, which is what InputEvent
        // wants, so no table is needed.
        in.scancode = u32(e.key.keysym.scancode);
        in.down = e.type == SDL_KEYDOWN;
        out.push_back(in);
        break;
    case SDL_MOUSEMOTION:
        in.kind = InputEvent::MOTION;
        // At factor 3 window columns 15 to 17 all give screen column 5. The cast keeps the
        // division signed; with an unsigned factor a negative position would turn into a huge one.
        in.x = e.motion.x / s32(factor);
        in.y = e.motion.y / s32(factor);
        out.push_back(in);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        in.kind = InputEvent::BUTTON;
        in.down = e.type == SDL_MOUSEBUTTONDOWN;
        in.x = e.button.x / s32(factor);
        in.y = e.button.y / s32(factor);
        // Any button other than left and middle counts as secondary.
        in.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_MIDDLE ? 1 : 2;
        out.push_back(in);
        break;
    case SDL_QUIT:
        in.kind = InputEvent::QUIT;
        out.push_back(in);
        break;
    case SDL_WINDOWEVENT:
        // A changed size brings a new window surface without the old picture, so it asks for a
        // full repaint just as an exposure does.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            in.kind = InputEvent::EXPOSE;
            out.push_back(in);
        }
        break;
    default: break;
    }
}

void Sdl2Backend::waitInput(u64 timeoutMs, std::vector<InputEvent>& out) {
    if (!window) return;
    SDL_Event e;
    int got;
    if (timeoutMs == ALL_ONES64) got = SDL_WaitEvent(&e);
    else got = SDL_WaitEventTimeout(&e, int(std::min<u64>(timeoutMs, INT_MAX)));
    if (!got) return;
    // After the first event the rest of the queue is drained without waiting, so a burst of input
    // is handled in one round.
    translate(&e, out);
    while (SDL_PollEvent(&e)) translate(&e, out);
}

void Sdl2Backend::wake() {
    // SDL_RegisterEvents returns this value when it has no event type left to give.
    if (!window || wakeType == u32(-1)) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = wakeType;
    SDL_PushEvent(&e);
}

u64 Sdl2Backend::now() { return SDL_GetTicks64(); }
