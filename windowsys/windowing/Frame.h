#pragma once
#include <vector>
#include "Comp.h"

// A top-level window: an ARGB surface of its own, decorations by its flags,
// a content component, focus, and the input routing into its tree.
// Flags: 1 a one-pixel border, 2 a title bar, 0x20 a close control in it.
class Frame : public virtual Object {
public:
    static constexpr u32 BORDER = 1, TITLE = 2, CLOSE_BOX = 0x20;
    static constexpr u32 TITLE_HEIGHT = 16;
    // Frame options (setOption): 4 keeps the frame above its parent; 8 shows
    // it without making it the active frame (pop-ups, tool tips).
    static constexpr u32 OPTION_ABOVE_PARENT = 4;
    static constexpr u32 OPTION_PASSIVE = 8;

    static Ref<Frame> create(const Ref<String>& title, u32 flags);
    static Ref<Frame> create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags);
    ~Frame() override;

    // Every frame that exists, bottom first.
    static std::vector<Ref<Frame>> stack();

    Ref<Comp> content() const { return root; }
    Ref<Frame> parent() const { return owner.get(); }
    u32 flags() const { return flagBits; }
    void setTitle(const Ref<String>& t);
    Ref<String> title() const { return caption; }
    void setOption(u32 option) { options |= option; }
    bool hasOption(u32 option) const { return (options & option) != 0; }
    void setBackground(u32 colour);

    // Outer position on the screen and outer size (decorations included).
    Point position() const { return at; }
    Dim size() const { return dim; }
    void setPosition(s32 x, s32 y);
    void setSize(u32 w, u32 h);
    // The content's rectangle inside the frame.
    Rect contentRect() const;
    // Sizes the frame so that its content gets its preferred size (at least
    // minimum, decorations included); a frame not sized yet gets it too.
    void fitContent(const Dim& minimum = Dim());
    Rect screenRect() const { return Rect(at, dim); }

    void setVisible(bool on);
    bool isVisible() const { return visible; }
    // Raises it (and the frames kept above it) to the top of the stack.
    void toFront();
    // Makes it the active frame: it gets the keys.
    void activate();
    bool isActive() const;
    static Ref<Frame> active();

    // Modality: while a modal child is open (begin without end), the frame refuses input.
    void beginModal() { ++modal; }
    void endModal() {
        if (modal) --modal;
    }
    bool isBlocked() const { return modal > 0; }

    void setCloseHdlr(const Ref<CloseHdlr>& h) { closeH = WeakRef<CloseHdlr>(h); }
    // What the close control does: tells the close handler; without one the frame is hidden.
    void requestClose();

    // Input routing: while a handler is set, the frame's keys and mouse
    // events go to it through the returned node instead of into the tree;
    // a null handler ends it. dispatch hands such an event back.
    Ref<EventNode> routeInput(const Ref<EventHdlr>& h);
    bool isRouted() const { return routeNode && routeNode->count() > 0; }
    Ref<EventNode> inputRoute() const { return routeNode; }
    void dispatch(const Ref<Event>& ev);
    void setTimeStamp(u64 tick) { stamp = tick; }
    u64 timeStamp() const { return stamp; }

    // Focus.
    Ref<Comp> focusOwner() const { return focus.get(); }
    void setFocus(const Ref<Comp>& c);
    // Tab order: the focusable, shown, enabled components in tree order.
    void focusNext(bool backward);

    // Input into the tree, positions in frame coordinates.
    void deliverKey(const Ref<KeyEv>& ev);
    // The component that takes mouse events at p (deepest with mouse handlers); null for none.
    Ref<Comp> mouseTarget(const Point& p) const;
    Ref<Comp> compAt(const Point& p) const;

    // Drawing.
    const Ref<Image>& surface() const { return pixels; }
    void damage(const Rect& frameArea);
    // Repaints the damaged parts; returns the changed area (frame coordinates).
    Region paint();
    // Area changed outside the paint pass (update handlers), taken by the compositor.
    void changed(const Rect& frameArea) { presentDamage.add(frameArea.intersect(Rect(Point(), dim))); }
    Region takeChanged() {
        Region r = presentDamage;
        presentDamage.clear();
        return r;
    }
    bool needsPaint() const { return !repaintDamage.isEmpty(); }
    // Lays the content out when something asked for it.
    void layoutPass();
    // For the close control: true when p (frame coordinates) is on it.
    bool onCloseBox(const Point& p) const;

    // Tells the window manager of moves, stacking and visibility.
    static void setScreenHook(std::function<void(const Rect&)> hook);
    // Where dispatch sends mouse events (the window manager's routing; positions in frame coordinates).
    static void setMouseDispatch(std::function<void(Frame*, const Ref<MouseEv>&)> hook);

private:
    Frame() = default;
    void paintDecorations(const Ref<Graphics>& g);
    void focusEvent(const Ref<Comp>& c, u32 id);

    WeakRef<Frame> owner;
    Ref<String> caption;
    u32 flagBits = 0;
    u32 options = 0;
    u32 background = 0xD4D0C8;
    Point at;
    Dim dim;
    bool visible = false;
    u32 modal = 0;
    u64 stamp = 0;
    Ref<Comp> root;
    Ref<Image> pixels;
    Region repaintDamage;
    Region presentDamage;
    WeakRef<CloseHdlr> closeH;
    Ref<EventNode> routeNode;
    WeakRef<Comp> focus;
};
