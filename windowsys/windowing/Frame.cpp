/*
 * Keeps the top-level windows: their stacking order, the active one, and each one's surface, focus
 * and damage. Changes to a frame collect in repaintDamage; paint() redraws those parts into the
 * surface and passes them on through presentDamage, while moves, stacking and visibility go
 * straight to the screen hook. Keys climb from the focused component towards the root, and mouse
 * events go to the installed dispatch hook. The stack, the active frame and the hooks are static
 * state shared by all frames.
 */
#include "Frame.h"
#include <algorithm>
#include "FillLayout.h"

namespace {
// Bottom first, and not owning: create() adds a frame and the destructor must take it out, or the
// pointer would dangle.
std::vector<Frame*>& frames() {
    static std::vector<Frame*> all;
    return all;
}
WeakRef<Frame>& activeFrame() {
    static WeakRef<Frame> f;
    return f;
}
std::function<void(const Rect&)>& screenHook() {
    static std::function<void(const Rect&)> h;
    return h;
}
void screenDamage(const Rect& r) {
    if (screenHook()) screenHook()(r);
}
// Loaded on first use and kept, even when the result is null; the title bar is then painted
// without text.
Ref<WinFont> titleFont() {
    static Ref<WinFont> f = WinFont::create("default.fnt");
    return f;
}
constexpr u32 BORDER_COLOUR = 0x404040;
constexpr u32 TITLE_ACTIVE = 0x306090;
constexpr u32 TITLE_INACTIVE = 0x808080;
}

std::function<void(Frame*, const Ref<MouseEv>&)>& mouseDispatch() {
    static std::function<void(Frame*, const Ref<MouseEv>&)> h;
    return h;
}

void Frame::setMouseDispatch(std::function<void(Frame*, const Ref<MouseEv>&)> hook) {
    mouseDispatch() = std::move(hook);
}

void Frame::setScreenHook(std::function<void(const Rect&)> hook) { screenHook() = std::move(hook); }

Ref<Frame> Frame::create(const Ref<String>& title, u32 flags) { return create(nullptr, title, flags); }

// The new frame goes on top of the stack but is hidden and has no surface until setSize or the
// first setVisible(true). It holds its parent only weakly.
Ref<Frame> Frame::create(const Ref<Frame>& parent, const Ref<String>& title, u32 flags) {
    Ref<Frame> f(new Frame());
    f->owner = WeakRef<Frame>(parent);
    f->caption = title ? title : String::create("");
    f->flagBits = flags;
    f->root = Comp::create();
    f->root->attachFrame(f.get());
    f->root->setLayout(FillLayout::create());
    f->root->setClassName(String::create("FrameContent"));
    frames().push_back(f.get());
    return f;
}

Frame::~Frame() {
    auto& all = frames();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // The content may outlive the frame through references from content(), so its plain pointer
    // back is cleared.
    if (root) root->attachFrame(nullptr);
    if (visible) screenDamage(screenRect());
}

std::vector<Ref<Frame>> Frame::stack() {
    std::vector<Ref<Frame>> out;
    // The list holds plain pointers, so tryRetain must win a reference before a frame is handed
    // out; adopt takes that reference over without counting it twice.
    for (Frame* f : frames())
        if (f->tryRetain()) out.push_back(Ref<Frame>::adopt(f));
    return out;
}

void Frame::setTitle(const Ref<String>& t) {
    caption = t ? t : String::create("");
    // With a border the bar covers rows 1 to 16, hence one row more than TITLE_HEIGHT.
    if (flagBits & TITLE) damage(Rect::ofSize(0, 0, dim.w, TITLE_HEIGHT + 1));
}

void Frame::setBackground(u32 colour) {
    background = colour;
    damage(Rect(Point(), dim));
}

// With border and title, a 200 by 100 frame has its content at (1, 17), sized 198 by 82. A frame
// too small for its decorations gets an empty content size, not a wrapped one.
Rect Frame::contentRect() const {
    u32 b = (flagBits & BORDER) ? 1 : 0;
    u32 t = (flagBits & TITLE) ? TITLE_HEIGHT : 0;
    u32 w = dim.w > 2 * b ? dim.w - 2 * b : 0;
    u32 h = dim.h > 2 * b + t ? dim.h - 2 * b - t : 0;
    return Rect::ofSize(s32(b), s32(b + t), w, h);
}

void Frame::fitContent(const Dim& minimum) {
    u32 b = (flagBits & BORDER) ? 1 : 0;
    u32 t = (flagBits & TITLE) ? TITLE_HEIGHT : 0;
    Dim want = content()->requestSize(1);
    // Summed in 64 bits so that a huge request is capped below instead of wrapping. A preferred
    // 100 by 50 with border and title becomes 102 by 68.
    u64 w = u64(want.w) + 2 * b, h = u64(want.h) + 2 * b + t;
    setSize(u32(std::min<u64>(std::max<u64>(minimum.w, w), Image::MAX_SIDE)),
            u32(std::min<u64>(std::max<u64>(minimum.h, h), Image::MAX_SIDE)));
}

void Frame::setPosition(s32 x, s32 y) {
    if (at == Point(x, y)) return;
    if (visible) screenDamage(screenRect());
    at = Point(x, y);
    if (visible) screenDamage(screenRect());
}

void Frame::setSize(u32 w, u32 h) {
    w = std::min(w, Image::MAX_SIDE);
    h = std::min(h, Image::MAX_SIDE);
    if (u64(w) * h > Image::MAX_PIXELS) h = u32(Image::MAX_PIXELS / std::max<u32>(w, 1));
    // The same size still goes on when there is no surface yet; setVisible relies on this to
    // create the first one.
    if (dim == Dim(w, h) && pixels) return;
    if (visible) screenDamage(screenRect());
    dim = Dim(w, h);
    pixels = Image::create(w, h, 0xFF000000u | background);
    // Old damage belonged to the replaced surface; the new one holds only background and needs
    // painting in full.
    repaintDamage.clear();
    damage(Rect(Point(), dim));
    root->setBounds(Point(), contentRect().size());
    root->relayout();
    if (visible) screenDamage(screenRect());
}

void Frame::setVisible(bool on) {
    if (on == visible) return;
    visible = on;
    screenDamage(screenRect());
    if (on) {
        if (!pixels) setSize(dim.w, dim.h);
        damage(Rect(Point(), dim));
        root->relayout();
        toFront();
        if (!hasOption(OPTION_PASSIVE)) activate();
    } else if (isActive()) {
        // Cleared before another frame is activated: activate() then finds no old frame, so the
        // loss event posted here is not sent twice.
        activeFrame() = WeakRef<Frame>();
        root->postTree(Ref<Event>(new ActiveEv(1)));
        // The next visible frame from the top takes over.
        std::vector<Ref<Frame>> all = stack();
        for (size_t i = all.size(); i-- > 0;)
            if (all[i].get() != this && all[i]->isVisible()) {
                all[i]->activate();
                break;
            }
    }
}

// Raising A in the stack A, A1, B, where A1 is kept above A, gives A1, B, A and then B, A, A1. The
// recursion reorders the list, so the loop runs over a snapshot.
void Frame::toFront() {
    auto& all = frames();
    auto it = std::find(all.begin(), all.end(), this);
    if (it == all.end()) return;
    all.erase(it);
    all.push_back(this);
    // Frames kept above this one follow it up.
    std::vector<Ref<Frame>> snapshot = stack();
    for (Ref<Frame>& f : snapshot)
        if (f.get() != this && f->parent().get() == this && f->hasOption(OPTION_ABOVE_PARENT)) f->toFront();
    if (visible) screenDamage(screenRect());
}

bool Frame::isActive() const { return activeFrame().get().get() == this; }

Ref<Frame> Frame::active() { return activeFrame().get(); }

void Frame::activate() {
    Ref<Frame> old = activeFrame().get();
    if (old.get() == this) return;
    // Set before the events go out, so handlers asking isActive() see the new state. The old frame
    // hears of its loss first.
    activeFrame() = WeakRef<Frame>(Ref<Frame>(this));
    if (old) {
        old->root->postTree(Ref<Event>(new ActiveEv(1)));
        if (old->flagBits & TITLE) old->damage(Rect::ofSize(0, 0, old->dim.w, TITLE_HEIGHT + 1));
    }
    root->postTree(Ref<Event>(new ActiveEv(0)));
    if (flagBits & TITLE) damage(Rect::ofSize(0, 0, dim.w, TITLE_HEIGHT + 1));
}

void Frame::requestClose() {
    // Keeps the frame alive if the handler drops the last other reference.
    Ref<Frame> self(this);
    if (Ref<CloseHdlr> h = closeH.get()) h->closeRequested(self);
    else setVisible(false);
}

Ref<EventNode> Frame::routeInput(const Ref<EventHdlr>& h) {
    if (!h) {
        routeNode = nullptr;
        return nullptr;
    }
    // A fresh node replaces the former handler instead of adding to it. It holds the handler
    // weakly, so the caller must keep that alive.
    routeNode = EventNode::create();
    routeNode->add(h);
    return routeNode;
}

void Frame::dispatch(const Ref<Event>& ev) {
    if (Ref<KeyEv> k = KeyEv::cast(ev)) deliverKey(k);
    else if (Ref<MouseEv> m = MouseEv::cast(ev)) {
        if (mouseDispatch()) mouseDispatch()(this, m);
    }
}

void Frame::focusEvent(const Ref<Comp>& c, u32 id) {
    if (c && c->hasEventHandlers()) c->eventNode()->post(Ref<Event>(new FocusEv(id)));
}

void Frame::setFocus(const Ref<Comp>& c) {
    Ref<Comp> old = focus.get();
    if (old == c) return;
    // Changed before posting, so both handlers already see the new focus owner; the loser is told
    // first.
    focus = WeakRef<Comp>(c);
    focusEvent(old, 1);
    focusEvent(c, 0);
}

namespace {
void collectFocusable(const Ref<Comp>& c, std::vector<Ref<Comp>>& out) {
    // Returning here leaves out the whole subtree, so children of a hidden or disabled component
    // are skipped too.
    if (!c->isVisible() || !c->isEnabled()) return;
    if (c->isFocusable()) out.push_back(c);
    for (u32 i = 0; i < c->childCount(); ++i) collectFocusable(c->child(i), out);
}
}

void Frame::focusNext(bool backward) {
    std::vector<Ref<Comp>> order;
    collectFocusable(root, order);
    if (order.empty()) return;
    Ref<Comp> cur = focus.get();
    // pos == n means the focus is on none of the candidates; the walk then starts at the first or
    // last one.
    size_t n = order.size(), pos = n;
    for (size_t i = 0; i < n; ++i)
        if (order[i] == cur) pos = i;
    size_t next;
    if (pos == n) next = backward ? n - 1 : 0;
    else next = backward ? (pos + n - 1) % n : (pos + 1) % n;
    setFocus(order[next]);
}

void Frame::deliverKey(const Ref<KeyEv>& ev) {
    Ref<Frame> self(this);
    Ref<Comp> c = focus.get();
    if (!c) c = root;
    // Up from the focused component until one with key handlers keeps it.
    while (c) {
        if (c->hasEventHandlers() && c->isEnabled()) {
            // The same event object climbs the tree, so a pass() from a lower component must not
            // count for this one. One passing handler is enough to send the key on.
            ev->resetPassed();
            if (c->eventNode()->post(ev) > 0 && !ev->isPassed()) return;
        }
        c = c->parent();
    }
}

// Turns frame coordinates into those of ever deeper children. With the content at (1, 17), point
// (21, 37) becomes (20, 20); if the root is scrolled by (0, 90), a child at (5, 100) sees (15,
// 10).
Ref<Comp> Frame::compAt(const Point& p) const {
    Rect cr = contentRect();
    if (!cr.contains(p) || !root->isVisible()) return nullptr;
    Ref<Comp> c = root;
    Point local = p.sub(cr.pos());
    for (;;) {
        Ref<Comp> k = c->childAt(local);
        if (!k) return c;
        local = local.add(c->scrollOffset()).sub(k->pos());
        // A clipping parent hides what lies outside it, which childAt already checked.
        c = k;
    }
}

Ref<Comp> Frame::mouseTarget(const Point& p) const {
    for (Ref<Comp> c = compAt(p); c; c = c->parent())
        if (c->hasMouseHandlers()) return c;
    return nullptr;
}

void Frame::damage(const Rect& frameArea) {
    Rect r = frameArea.intersect(Rect(Point(), dim));
    if (!r.isEmpty()) repaintDamage.add(r);
}

bool Frame::onCloseBox(const Point& p) const {
    if (!(flagBits & TITLE) || !(flagBits & CLOSE_BOX)) return false;
    s32 b = (flagBits & BORDER) ? 1 : 0;
    // Must match the box drawn in paintDecorations, or clicks would miss the visible control. In a
    // bordered frame 200 wide it covers x 185 to 196.
    Rect box = Rect::ofSize(s32(dim.w) - b - 14, b + 2, 12, 12);
    return box.contains(p);
}

void Frame::paintDecorations(const Ref<Graphics>& g) {
    s32 b = (flagBits & BORDER) ? 1 : 0;
    if (b) g->drawRect(Rect(Point(), dim), BORDER_COLOUR);
    if (flagBits & TITLE) {
        Rect bar = Rect::ofSize(b, b, dim.w > 2 * u32(b) ? dim.w - 2 * b : 0, TITLE_HEIGHT);
        g->fillRect(bar, isActive() ? TITLE_ACTIVE : TITLE_INACTIVE);
        if (Ref<WinFont> f = titleFont()) {
            s32 ty = b + s32(TITLE_HEIGHT > f->height() ? (TITLE_HEIGHT - f->height()) / 2 : 0);
            g->drawText(f, caption, b + 4, ty, 0xFFFFFF);
        }
        if (flagBits & CLOSE_BOX) {
            Rect box = Rect::ofSize(s32(dim.w) - b - 14, b + 2, 12, 12);
            g->fillRect(box, 0xD4D0C8);
            g->drawRect(box, BORDER_COLOUR);
            g->drawLine(box.x1 + 3, box.y1 + 3, box.x2 - 3, box.y2 - 3, 0);
            g->drawLine(box.x2 - 3, box.y1 + 3, box.x1 + 3, box.y2 - 3, 0);
        }
    }
}

Region Frame::paint() {
    Region done = repaintDamage;
    // Cleared before painting, so damage reported by paint handlers waits for the next pass
    // instead of being lost.
    repaintDamage.clear();
    if (!pixels || done.isEmpty()) return done;
    Ref<Graphics> g = Graphics::create(pixels);
    Rect cr = contentRect();
    for (const Rect& part : done.parts()) {
        Ref<Graphics> pg = g->derive(Point(), part);
        pg->fillRect(part, background);
        // A part wholly inside the content cannot touch border or title, so the decorations are
        // skipped.
        if (!cr.contains(part)) paintDecorations(pg);
        Rect inner = part.intersect(cr);
        if (inner.isEmpty()) continue;
        Ref<Graphics> cg = g->derive(cr.pos(), inner.translate(-cr.x1, -cr.y1));
        // The root's own coordinates start at the content's corner.
        root->paintTree(cg, inner.translate(-cr.x1, -cr.y1));
    }
    presentDamage.add(done);
    return done;
}

void Frame::layoutPass() {
    Rect cr = contentRect();
    // The bounds come first, because the layout places children within the root's current size.
    root->setBounds(Point(), cr.size());
    if (root->needsLayout()) root->doLayout();
}
