/*
 * Shows one content component through a clipping component whose layout derives the content's
 * bounds from the view's size. In mode 0 the content also decides the preferred and maximum size
 * the view asks for; in the other modes those are fixed. The content is placed at the view's
 * origin, and what reaches beyond the view is cut off.
 */
#include "View.h"
#include "ThemableComp.h"

namespace {
// Sizes the view from its content (mode 0) or lets the content grow along one axis (modes 1, 2).
class ViewLayout : public Layout {
public:
    explicit ViewLayout(u32 m) : mode(m) {}
    Dim size(const Ref<Comp>& comp, u32 kind, const Dim& hint) override {
        if (kind == 0) return Dim(1, 1);
        if (mode == 0) {
            Ref<Comp> content = comp->child(0);
            return content ? content->requestSize(kind, hint) : Dim();
        }
        return kind == 1 ? Dim(100, 100) : Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
    }
    void layout(const Ref<Comp>& comp) override {
        Ref<Comp> content = comp->child(0);
        if (!content) return;
        Dim view = comp->size();
        if (mode == 0) {
            Dim pref = content->requestSize(1, view), max = content->requestSize(2, view);
            // For a view 100 wide: maximum 80 gives 80; preferred 60 with maximum 300 gives 100;
            // preferred 150 with maximum 300 gives 150, partly clipped.
            u32 w = max.w <= view.w ? max.w : std::max(pref.w, view.w);
            u32 h = max.h <= view.h ? max.h : std::max(pref.h, view.h);
            content->setBounds(Point(), Dim(w, h));
        } else if (mode == 1) {
            // Only the width is bound to the view; the height may come out smaller or larger than
            // the view's.
            content->setBounds(Point(), Dim(view.w, content->heightForWidth(view.w)));
        } else if (mode == 2) {
            content->setBounds(Point(), Dim(content->widthForHeight(view.h), view.h));
        }
    }

private:
    u32 mode;
};

class ViewImpl : public View {
public:
    ViewImpl(const Ref<ContainerInt>& contentOf, u32 m) : c(Comp::create()), viewed(contentOf), mode(m) {
        c->setClassName(widgetClassName("View"));
        c->setTransparent(true);
        c->setClipping(true);
        // Without content the component has no child, which the layout tests for before using
        // child(0).
        if (viewed) c->add(viewed);
        c->setLayout(Ref<Layout>(new ViewLayout(mode)));
    }
    Ref<Comp> comp() override { return c; }
    Ref<ContainerInt> content() override { return viewed; }

private:
    Ref<Comp> c;
    Ref<ContainerInt> viewed;
    u32 mode;
};
}  // namespace

Ref<View> View::create(const Ref<ContainerInt>& content, u32 mode) { return Ref<View>(new ViewImpl(content, mode)); }
