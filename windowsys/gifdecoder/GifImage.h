#pragma once
#include <vector>
#include "windowsys/graphicsvc/Image.h"
#include "platform/system/String.h"

// A GIF picture decoded through giflib: every frame composed onto the
// logical screen as a viewer shows it (transparency and disposal applied),
// as ARGB images with transparent pixels at alpha 0.
class GifImage : public virtual Object {
public:
    static constexpr u32 MAX_FRAMES = 1024;
    // All frames together, in pixels, so that a small file cannot ask for gigabytes.
    static constexpr u64 MAX_TOTAL_PIXELS = 64u << 20;

    // Null, with a line on the debug channel, for damaged or oversized data.
    // firstOnly stops after the first frame.
    static Ref<GifImage> decode(const void* data, size_t size, bool firstOnly = false);
    // From the embedded file system, else from a host path.
    static Ref<GifImage> load(const Ref<String>& name, bool firstOnly = false);

    u32 width() const { return w; }
    u32 height() const { return h; }
    u32 frameCount() const { return u32(frames.size()); }
    Ref<Image> frame(u32 i) const { return i < frames.size() ? frames[i] : nullptr; }
    // The frame's display time in milliseconds (0 when the file gives none).
    u32 delay(u32 i) const { return i < delays.size() ? delays[i] : 0; }
    Ref<Image> first() const { return frame(0); }

private:
    GifImage() = default;
    u32 w = 0;
    u32 h = 0;
    std::vector<Ref<Image>> frames;
    std::vector<u32> delays;
};
