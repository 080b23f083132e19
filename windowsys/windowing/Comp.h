#pragma once
#include <string>
#include <vector>
#include "Events.h"
#include "Handlers.h"
#include "Layout.h"

// A component: a rectangle in its parent (or the content of a frame) with
// children, handlers and layout settings. Positions are relative to the
// parent's top-left corner, moved by the parent's scroll offset.
class Comp : public ContainerInt {
public:
    // Alignment values: horizontal 1 left, 2 right, 3 centre; vertical 4 top,
    // 6 bottom, 5 centre.
    static constexpr u32 ALIGN_LEFT = 1, ALIGN_RIGHT = 2, ALIGN_HCENTRE = 3;
    static constexpr u32 ALIGN_TOP = 4, ALIGN_VCENTRE = 5, ALIGN_BOTTOM = 6;
    // Size policies, per direction: 0 keeps the preferred size, 1 may also
    // shrink to the minimum, 2 may also grow up to the maximum, 3 grows and
    // takes a share of the room left over.
    static constexpr u32 POLICY_FIXED = 0, POLICY_SHRINK = 1, POLICY_GROW = 2, POLICY_EXPAND = 3;

    static Ref<Comp> create();
    ~Comp() override;
    Ref<Comp> comp() override { return Ref<Comp>(this); }

    // Children. Adding a child that has a parent moves it here.
    void add(const Ref<ContainerInt>& child);
    void add(const Ref<ContainerInt>& child, u32 position);
    void insertChild(const Ref<ContainerInt>& child, u32 position) { add(child, position); }
    void remove(const Ref<ContainerInt>& child);
    void removeChild(u32 position);
    void removeAll();
    u32 childCount() const { return u32(kids.size()); }
    // Null outside the list.
    Ref<Comp> child(u32 position) const;
    // The visible child whose rectangle holds p (in this component's coordinates); null for none.
    Ref<Comp> childAt(const Point& p) const;
    s32 indexOf(const Ref<Comp>& c) const;
    Ref<Comp> parent() const { return Ref<Comp>(up); }
    // The frame showing this component's tree; null while it is in none.
    Ref<Frame> frame() const;

    // Handlers (kept by weak reference) and layout (kept).
    void setPaintHdlr(const Ref<PaintHdlr>& h);
    void setSizeHdlr(const Ref<SizeHdlr>& h);
    void setUpdateHdlr(const Ref<UpdateHdlr>& h) { updateH = WeakRef<UpdateHdlr>(h); }
    void setRevealHdlr(const Ref<RevealHdlr>& h) { revealH = WeakRef<RevealHdlr>(h); }
    void setLayout(const Ref<Layout>& l);
    Ref<Layout> layout() const { return lay; }
    void setClassName(const Ref<String>& name) { klass = name; }
    Ref<String> className() const { return klass; }

    // Event nodes: eventNode gets keys, focus, enable, activation and
    // visibility events; mouseNode mouse events; layoutNode layout events.
    Ref<EventNode> eventNode();
    Ref<EventNode> mouseNode();
    Ref<EventNode> layoutNode();
    bool hasMouseHandlers() const { return mouseN && mouseN->count() > 0; }
    bool hasEventHandlers() const { return eventN && eventN->count() > 0; }

    // Flags.
    void setVisible(bool on);
    bool isVisible() const { return visible; }
    // Visible with all its parents, in a visible frame.
    bool isShown() const;
    void setEnabled(bool on);
    // Enabled itself and all its parents.
    bool isEnabled() const;
    void setFocusable(bool on) { focusable = on; }
    bool isFocusable() const { return focusable; }
    void setTransparent(bool on) { transparent = on; }
    bool isTransparent() const { return transparent; }
    void setClipping(bool on);
    bool isClipping() const { return clipping; }
    // For the test dump: a component that shows a chosen state says so.
    void setSelected(bool on) { selected = on; }
    bool isSelected() const { return selected; }

    // Focus and activation.
    void requestFocus();
    bool hasFocus() const;
    // Its frame is the active one.
    bool isActive() const;

    // Geometry.
    Point pos() const { return at; }
    Dim size() const { return dim; }
    Rect bounds() const { return Rect(at, dim); }
    void setPos(const Point& p);
    void setSize(const Dim& d);
    void setBounds(const Point& p, const Dim& d) {
        setPos(p);
        setSize(d);
    }
    // Position in the frame's surface (scroll offsets applied).
    Point framePos() const;
    Point screenPos() const;
    void setScrollOffset(const Point& p);
    Point scrollOffset() const { return scroll; }
    // Asks the nearest reveal handler above to bring this rectangle (where
    // this component places its children) into sight.
    void scrollIntoView(s32 x, s32 y, u32 w, u32 h, u32 hMode, u32 vMode);

    // Layout settings.
    void setInsets(u32 left, u32 top, u32 right, u32 bottom);
    void insets(u32& left, u32& top, u32& right, u32& bottom) const;
    void setMargins(u32 left, u32 top, u32 right, u32 bottom);
    void margins(u32& left, u32& top, u32& right, u32& bottom) const;
    void setGaps(u32 h, u32 v) {
        gapH = h;
        gapV = v;
        relayout();
    }
    u32 hGap() const { return gapH; }
    u32 vGap() const { return gapV; }
    void setAlignment(u32 h, u32 v) {
        alignH = h;
        alignV = v;
        relayout();
    }
    u32 hAlign() const { return alignH; }
    u32 vAlign() const { return alignV; }
    // Children stretched across the layout's direction (h) and along it (v).
    void setFill(bool h, bool v) {
        fillH = h;
        fillV = v;
        relayout();
    }
    bool hFill() const { return fillH; }
    bool vFill() const { return fillV; }
    void setSizePolicy(u32 h, u32 v) {
        policyH = h;
        policyV = v;
        relayout();
    }
    u32 hPolicy() const { return policyH; }
    u32 vPolicy() const { return policyV; }

    // The size protocol: the size handler, else the layout, else nothing
    // (0 x 0, and no limit for the maximum). Hidden components ask for 0 x 0.
    Dim requestSize(u32 kind, const Dim& hint = Dim());
    Dim preferredSize() { return requestSize(1); }
    u32 heightForWidth(u32 width);
    u32 widthForHeight(u32 height);

    // Painting.
    void repaint();
    // r in this component's coordinates.
    void repaintRegion(const Region& r);
    // The update handler draws at once (the whole component is repainted
    // when there is none).
    void refresh();
    // Marks the component for the next layout pass.
    void relayout();
    bool needsLayout() const { return dirty; }

    // The layout pass: lays out the children, then they theirs; posts a
    // layout event where the size changed or a relayout was asked for.
    void doLayout();
    // Paints this tree into g, clipped to damage (in g's coordinates, which
    // are this component's parent's), respecting visibility and clipping.
    void paintTree(const Ref<Graphics>& g, const Rect& damage);
    // Texts drawn by the last paint, with where they were drawn (this component's coordinates).
    struct DrawnText {
        std::string text;
        Rect where;
    };
    const std::vector<DrawnText>& drawnTexts() const { return texts; }

    // Internal: posts to every component of the tree (activation, enabling).
    void postTree(const Ref<Event>& ev, bool onlyEnabledChange = false);
    void attachFrame(Frame* f) { ownerFrame = f; }
    Frame* rawFrame() const;

private:
    Comp() = default;
    void detach(u32 index);
    void lostFromTree();
    void enabledChanged(bool was);

    Comp* up = nullptr;
    Frame* ownerFrame = nullptr;
    std::vector<Ref<Comp>> kids;
    WeakRef<PaintHdlr> paintH;
    bool hasPaint = false;
    WeakRef<SizeHdlr> sizeH;
    bool hasSize = false;
    WeakRef<UpdateHdlr> updateH;
    WeakRef<RevealHdlr> revealH;
    Ref<Layout> lay;
    Ref<String> klass;
    Ref<EventNode> eventN, mouseN, layoutN;
    bool visible = true, enabled = true, focusable = false, transparent = false, clipping = false;
    bool selected = false, dirty = true, sizeChanged = false;
    Point at, scroll;
    Dim dim;
    u32 inL = 0, inT = 0, inR = 0, inB = 0;
    u32 mL = 0, mT = 0, mR = 0, mB = 0;
    u32 gapH = 0, gapV = 0, alignH = ALIGN_LEFT, alignV = ALIGN_TOP, policyH = POLICY_GROW, policyV = POLICY_GROW;
    bool fillH = true, fillV = false;
    std::vector<DrawnText> texts;
};
