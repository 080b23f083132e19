#pragma once
#include "windowsys/fontloader/WinFont.h"
#include "platform/system/TList.h"
#include "windowsys/windowing/Comp.h"

// Paragraphs wrapped to the component's width at each layout, aligned left
// (1), right (2), centred (3) or justified (any other value: lines that go
// on in the next one end at the right edge). A word wider than the whole
// width is broken where it reaches the edge.
class MultiTextLabel : public ContainerInt {
public:
    static constexpr u32 LEFT = 1, RIGHT = 2, CENTRE = 3, JUSTIFIED = 4;
    static Ref<MultiTextLabel> create(const Ref<TVector<Ref<String>>>& paragraphs, u32 alignment);

    virtual Ref<WinFont> font() = 0;
    virtual void setFont(const Ref<WinFont>& font) = 0;
    virtual u32 color() = 0;
    virtual void setColor(u32 colour) = 0;
    // Wrapped anew at the next layout.
    virtual void setLines(const Ref<TVector<Ref<String>>>& paragraphs) = 0;
    virtual Ref<TVector<Ref<String>>> lines() = 0;
    // The natural size: every paragraph on one line.
    virtual void measure() = 0;
    // Trims the wrapped lines and measures them.
    virtual void finishLines() = 0;
    // Wraps the paragraphs to the component's width now.
    virtual void wrap() = 0;
    virtual void rewrap() = 0;
    // The lines of the last wrap.
    virtual u32 wrappedCount() = 0;
    virtual Ref<String> wrappedLine(u32 index) = 0;
};
