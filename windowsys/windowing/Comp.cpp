/*
 * Keeps a tree of rectangles and carries layout, painting, events and focus along it. Changes
 * travel up: relayout marks the path to the root and repaintRegion passes damage to the root's
 * frame, while doLayout and paintTree then work downward. Parents own their children through kids,
 * but up is a raw pointer, so detach and the destructor must reset it. Between levels, coordinates
 * shift by the child's place less the parent's scroll offset.
 */
#include "Comp.h"
#include <algorithm>
#include "Frame.h"

Ref<Comp> Comp::create() { return Ref<Comp>(new Comp()); }

// Children can outlive their parent through other references, so their raw up pointers are cleared
// before they dangle.
Comp::~Comp() {
    for (Ref<Comp>& k : kids) k->up = nullptr;
}

Frame* Comp::rawFrame() const {
    const Comp* c = this;
    while (c->up) c = c->up;
    return c->ownerFrame;
}

Ref<Frame> Comp::frame() const { return Ref<Frame>(rawFrame()); }

void Comp::add(const Ref<ContainerInt>& child) { add(child, ALL_ONES32); }

void Comp::add(const Ref<ContainerInt>& item, u32 position) {
    if (!item) return;
    Ref<Comp> c = item->comp();
    if (!c || c.get() == this) return;
    for (const Comp* a = this; a; a = a->up)
        if (a == c.get()) return;  // would make a cycle
    // A child leaves its old parent first, so position counts the list without it: in A, B, C,
    // add(A, 2) gives B, C, A.
    if (c->up) {
        Ref<Comp> old(c->up);
        s32 i = old->indexOf(c);
        if (i >= 0) old->detach(u32(i));
    }
    if (position > kids.size()) position = u32(kids.size());
    kids.insert(kids.begin() + position, c);
    c->up = this;
    // relayout marks from this component upward only, so the new child needs its own mark.
    c->dirty = true;
    relayout();
    c->repaint();
}

// The focus check has to come while the child is still linked, since it reaches the frame through
// up; the local reference keeps the child alive after the erase.
void Comp::detach(u32 index) {
    Ref<Comp> c = kids[index];
    repaintRegion(Region(c->bounds().translate(-scroll.x, -scroll.y)));
    c->lostFromTree();
    kids.erase(kids.begin() + index);
    c->up = nullptr;
    relayout();
}

void Comp::lostFromTree() {
    // The focus must not stay on a component that left its frame.
    if (Frame* f = rawFrame()) {
        Ref<Comp> fo = f->focusOwner();
        for (Comp* c = fo.get(); c; c = c->up)
            if (c == this) {
                f->setFocus(nullptr);
                break;
            }
    }
}

void Comp::remove(const Ref<ContainerInt>& item) {
    if (!item) return;
    Ref<Comp> c = item->comp();
    s32 i = indexOf(c);
    if (i >= 0) detach(u32(i));
}

void Comp::removeChild(u32 position) {
    if (position < kids.size()) detach(position);
}

void Comp::removeAll() {
    while (!kids.empty()) detach(u32(kids.size() - 1));
}

Ref<Comp> Comp::child(u32 position) const { return position < kids.size() ? kids[position] : nullptr; }

// Searches backwards because paintTree draws later children on top. With scroll (0, 100), p (5,
// 10) is looked up at (5, 110).
Ref<Comp> Comp::childAt(const Point& p) const {
    Point q = p.add(scroll);
    for (size_t i = kids.size(); i-- > 0;)
        if (kids[i]->visible && kids[i]->bounds().contains(q)) return kids[i];
    return nullptr;
}

s32 Comp::indexOf(const Ref<Comp>& c) const {
    for (size_t i = 0; i < kids.size(); ++i)
        if (kids[i] == c) return s32(i);
    return -1;
}

// hasPaint records that a handler was set and stays true when the weak reference expires, so
// paintTree checks both.
void Comp::setPaintHdlr(const Ref<PaintHdlr>& h) {
    paintH = WeakRef<PaintHdlr>(h);
    hasPaint = bool(h);
    repaint();
}

void Comp::setSizeHdlr(const Ref<SizeHdlr>& h) {
    sizeH = WeakRef<SizeHdlr>(h);
    hasSize = bool(h);
    relayout();
}

void Comp::setLayout(const Ref<Layout>& l) {
    lay = l;
    relayout();
}

Ref<EventNode> Comp::eventNode() {
    if (!eventN) eventN = EventNode::create();
    return eventN;
}

Ref<EventNode> Comp::mouseNode() {
    if (!mouseN) mouseN = EventNode::create();
    return mouseN;
}

Ref<EventNode> Comp::layoutNode() {
    if (!layoutN) layoutN = EventNode::create();
    return layoutN;
}

void Comp::setVisible(bool on) {
    if (on == visible) return;
    // Hiding repaints first, because repaintRegion ignores a hidden component; showing has to
    // repaint after the flag is set.
    if (!on) {
        repaint();
        lostFromTree();
    }
    visible = on;
    if (on) repaint();
    if (up) up->relayout();
    if (eventN) eventN->post(Ref<Event>(new VisibleEv(on ? 0 : 1, Ref<Comp>(this))));
}

bool Comp::isShown() const {
    const Comp* c = this;
    for (; c; c = c->up) {
        if (!c->visible) return false;
        if (!c->up) break;
    }
    return c && c->ownerFrame && c->ownerFrame->isVisible();
}

bool Comp::isEnabled() const {
    for (const Comp* c = this; c; c = c->up)
        if (!c->enabled) return false;
    return true;
}

void Comp::setEnabled(bool on) {
    if (on == enabled) return;
    // The effective state is taken before the flag changes, so that under a disabled parent, where
    // it is false both times, no event goes out.
    bool was = isEnabled();
    enabled = on;
    if (!on) lostFromTree();
    enabledChanged(was);
    repaint();
}

void Comp::enabledChanged(bool was) {
    // Every component below whose effective state changed hears of it.
    if (isEnabled() == was) return;
    Ref<Event> ev(new EnableEv(was ? 1 : 0));
    postTree(ev, true);
}

// The kids are copied and self is held since handlers may change the tree while they run. In the
// enabled-change mode, a child disabled by itself is skipped with its whole subtree: its effective
// state was false before and stays so.
void Comp::postTree(const Ref<Event>& ev, bool onlyEnabledChange) {
    if (onlyEnabledChange && !enabled && ev->id() == 0) return;  // stays disabled by itself
    Ref<Comp> self(this);
    if (eventN) eventN->post(ev);
    std::vector<Ref<Comp>> copy = kids;
    for (Ref<Comp>& k : copy) {
        if (onlyEnabledChange && !k->enabled) continue;
        k->postTree(ev, onlyEnabledChange);
    }
}

void Comp::setClipping(bool on) {
    clipping = on;
    repaint();
}

void Comp::requestFocus() {
    Frame* f = rawFrame();
    if (!f || !focusable || !isEnabled()) return;
    f->setFocus(Ref<Comp>(this));
}

bool Comp::hasFocus() const {
    Frame* f = rawFrame();
    return f && f->focusOwner().get() == this;
}

bool Comp::isActive() const {
    Frame* f = rawFrame();
    return f && f->isActive();
}

void Comp::setPos(const Point& p) {
    if (p == at) return;
    // The parent damages the old place before at changes; repaint then covers the new one.
    if (up) up->repaintRegion(Region(bounds().translate(-up->scroll.x, -up->scroll.y)));
    at = p;
    repaint();
}

void Comp::setSize(const Dim& d) {
    // Sizes beyond what a surface can hold are cut, so that nothing downstream overflows.
    Dim c(std::min<u32>(d.w, 0x7FFFFFF), std::min<u32>(d.h, 0x7FFFFFF));
    if (c == dim) return;
    if (up) up->repaintRegion(Region(bounds().translate(-up->scroll.x, -up->scroll.y)));
    dim = c;
    sizeChanged = true;
    // Only this component is marked: a parent that sizes its children during doLayout reaches them
    // later in the same pass.
    dirty = true;
    repaint();
}

Point Comp::framePos() const {
    Point p = at;
    const Comp* c = this;
    while (c->up) {
        c = c->up;
        p = p.sub(c->scroll).add(c->at);
    }
    if (c->ownerFrame) {
        Rect cr = c->ownerFrame->contentRect();
        // The content rectangle places the root, so the root's own position drops out. A child at
        // (10, 20) under a root at (5, 5) scrolled by (0, 15), with content at (4, 24), ends at
        // (14, 29).
        p = p.sub(c->at).add(cr.pos());
    }
    return p;
}

Point Comp::screenPos() const {
    Frame* f = rawFrame();
    Point p = framePos();
    return f ? p.add(f->position()) : p;
}

void Comp::setScrollOffset(const Point& p) {
    if (p == scroll) return;
    scroll = p;
    repaint();
}

void Comp::scrollIntoView(s32 x, s32 y, u32 w, u32 h, u32 hMode, u32 vMode) {
    // Walk up with the rectangle in each component's own coordinates (its
    // children's places less its scroll offset); the handler gets it in those
    // of the nearest clipping component passed, which is what is visible.
    s64 rx = s64(x) - scroll.x, ry = s64(y) - scroll.y;
    s64 vx = rx, vy = ry;
    bool haveViewport = false;
    for (Comp* c = this; c; c = c->up) {
        if (!haveViewport && c->clipping) {
            vx = rx;
            vy = ry;
            haveViewport = true;
        }
        if (Ref<RevealHdlr> r = c->revealH.get()) {
            if (!haveViewport) {
                vx = rx;
                vy = ry;
            }
            r->reveal(s32(std::clamp<s64>(vx, INT32_MIN, INT32_MAX)), s32(std::clamp<s64>(vy, INT32_MIN, INT32_MAX)), w,
                      h, hMode, vMode);
            return;
        }
        if (!c->up) break;
        // From a child at (10, 50) in a parent scrolled by (0, 40), a rectangle at (3, 5) becomes
        // (13, 15).
        rx += c->at.x - c->up->scroll.x;
        ry += c->at.y - c->up->scroll.y;
    }
}

void Comp::setInsets(u32 left, u32 top, u32 right, u32 bottom) {
    inL = left;
    inT = top;
    inR = right;
    inB = bottom;
    relayout();
}

void Comp::insets(u32& left, u32& top, u32& right, u32& bottom) const {
    left = inL;
    top = inT;
    right = inR;
    bottom = inB;
}

void Comp::setMargins(u32 left, u32 top, u32 right, u32 bottom) {
    mL = left;
    mT = top;
    mR = right;
    mB = bottom;
    relayout();
}

void Comp::margins(u32& left, u32& top, u32& right, u32& bottom) const {
    left = mL;
    top = mT;
    right = mR;
    bottom = mB;
}

// A handler that has expired falls through to the layout, and without either only the maximum,
// kind 2, is unbounded; the other kinds give the insets.
Dim Comp::requestSize(u32 kind, const Dim& hint) {
    if (!visible) return Dim();
    Ref<Comp> self(this);
    if (hasSize) {
        if (Ref<SizeHdlr> h = sizeH.get()) return h->size(kind, hint);
    }
    if (lay) return lay->size(self, kind, hint);
    if (kind == 2) return Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
    return Dim(inL + inR, inT + inB);
}

u32 Comp::heightForWidth(u32 width) {
    if (hasSize) {
        if (Ref<SizeHdlr> h = sizeH.get()) return h->heightForWidth(width);
    }
    return lay ? lay->heightForWidth(Ref<Comp>(this), width) : 0;
}

u32 Comp::widthForHeight(u32 height) {
    if (hasSize) {
        if (Ref<SizeHdlr> h = sizeH.get()) return h->widthForHeight(height);
    }
    return lay ? lay->widthForHeight(Ref<Comp>(this), height) : 0;
}

void Comp::repaint() { repaintRegion(Region(Rect(Point(), dim))); }

void Comp::repaintRegion(const Region& r) {
    if (!visible) return;
    // Into frame coordinates, cut to this component and its clipping parents.
    Region cur = r.intersect(Rect(Point(), dim));
    const Comp* c = this;
    while (c->up) {
        const Comp* p = c->up;
        if (!p->visible) return;
        cur = cur.translate(c->at.x - p->scroll.x, c->at.y - p->scroll.y);
        if (p->clipping) cur = cur.intersect(Rect(Point(), p->dim));
        c = p;
    }
    if (!c->ownerFrame || cur.isEmpty()) return;
    Rect cr = c->ownerFrame->contentRect();
    cur = cur.intersect(Rect(Point(), cr.size()));
    for (const Rect& part : cur.parts()) c->ownerFrame->damage(part.translate(cr.x1, cr.y1));
}

void Comp::refresh() {
    Ref<UpdateHdlr> h = updateH.get();
    Frame* f = rawFrame();
    if (!h || !f || !isShown() || !f->surface()) {
        repaint();
        return;
    }
    // The visible part of the component in the frame's surface.
    Point fp = framePos();
    Rect clip = Rect(fp, dim);
    // Clipping parents must cut the area here, because the update handler draws straight to the
    // surface without passing through paintTree, which otherwise applies their limits.
    for (const Comp* c = up; c; c = c->up)
        if (c->clipping) clip = clip.intersect(Rect(c->framePos(), c->dim));
    clip = clip.intersect(f->contentRect());
    Ref<Graphics> base = Graphics::create(f->surface());
    Ref<Graphics> g = base->derive(fp, clip.translate(-fp.x, -fp.y));
    g->setFlushHook([f](const Rect& area) { f->changed(area); });
    h->update(g);
    g->flush();
}

// doLayout descends only into marked children, so every ancestor has to be marked for a pass from
// the root to arrive here.
void Comp::relayout() {
    for (Comp* c = this; c; c = c->up) c->dirty = true;
}

void Comp::doLayout() {
    Ref<Comp> self(this);
    bool post = dirty || sizeChanged;
    // The flags are cleared before the layout runs, so a relayout asked for meanwhile stays marked
    // for a later pass.
    dirty = false;
    sizeChanged = false;
    if (lay) lay->layout(self);
    std::vector<Ref<Comp>> copy = kids;
    for (Ref<Comp>& k : copy)
        if (k->visible && (k->dirty || k->sizeChanged)) k->doLayout();
    if (post && layoutN) layoutN->post(Ref<Event>(new LayoutEv(0)));
}

void Comp::paintTree(const Ref<Graphics>& g, const Rect& damageIn) {
    if (!visible) return;
    Ref<Comp> self(this);
    Rect mine = bounds();
    Rect area = damageIn.intersect(mine);
    if (!area.isEmpty() && hasPaint) {
        if (Ref<PaintHdlr> h = paintH.get()) {
            Ref<Graphics> cg = g->derive(at, area.translate(-at.x, -at.y));
            // The old texts go only when the handler is about to draw again, so a component
            // outside the damage keeps what it last drew.
            texts.clear();
            cg->setTextSink([this](const char* t, const Rect& r) { texts.push_back(DrawnText{t, r}); });
            h->paint(cg, area.translate(-at.x, -at.y));
        }
    }
    if (kids.empty()) return;
    // A child may reach outside a parent that does not clip, so it is given the full damage
    // instead of the parent's share.
    Rect childDamage = clipping ? area : damageIn;
    if (childDamage.isEmpty()) return;
    // Children's coordinates: this component's, moved by the scroll offset.
    Point origin = at.sub(scroll);
    // With at (10, 10) and scroll (0, 100) the origin is (10, -90): a child at (0, 120) lands at
    // (10, 30), and Rect(scroll, dim) covers exactly this component's rectangle.
    Ref<Graphics> kg = g->derive(origin, clipping ? Rect(scroll, dim) : g->clip().translate(-origin.x, -origin.y));
    Rect kd = childDamage.translate(-origin.x, -origin.y);
    std::vector<Ref<Comp>> copy = kids;
    for (Ref<Comp>& k : copy) k->paintTree(kg, kd);
}
