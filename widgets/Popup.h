#pragma once
#include "windowsys/windowing/Frame.h"

// A small window placed next to a rectangle of its parent, shown and hidden
// on request and hidden again by a press outside it. While it is shown it
// can take the parent's keys (takeKeys) and withhold the parent's mouse
// input (blockMouse). It stays alive until it is closed, whoever holds it.
class Popup : public virtual Object {
public:
    // Placement modes of place: 6 (and every mode but 1, 2 and 4) puts it
    // below the anchor with the left edges aligned.
    static constexpr u32 PLACE_BELOW = 6;

    // A null parent places it in screen coordinates; the flags need a parent.
    static Ref<Popup> create(const Ref<Frame>& parent, bool takeKeys, bool blockMouse);
    // Null in this system.
    static Ref<Frame> frame(const Ref<Popup>& popup);
    static Ref<Popup> popup(const Ref<Frame>& frame);
    // The pop-ups created and not closed yet.
    static u32 openCount();

    // Hides it and lets it go.
    virtual void close() = 0;
    // VisibleEv 0 on the shown node when it shows, 1 on the hidden node when it hides.
    virtual void setVisible(bool on) = 0;
    virtual bool isVisible() = 0;
    // Where the owner appends its components.
    virtual Ref<ContainerInt> content() = 0;
    virtual Ref<Frame> window() = 0;
    // Anchor in the parent's coordinates (the screen's without a parent).
    // Below it when there is room, else above it with flipY, else at the
    // screen's bottom; left edges aligned when there is room, else left of
    // it with flipX, else at the screen's right edge. Modes 1, 2 and 4
    // leave the window where it is.
    virtual void place(const Rect& anchor, u32 mode, bool flipX, bool flipY) = 0;
    virtual Dim size() = 0;
    virtual void setSize(u32 width, u32 height) = 0;
    virtual Ref<EventNode> shownNode() = 0;
    virtual Ref<EventNode> hiddenNode() = 0;
};
