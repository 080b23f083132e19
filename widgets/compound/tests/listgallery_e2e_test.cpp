// A page of text lists and scroll bars, compared with its golden screenshot
// (ninja widgets_goldens writes it anew).
#include "widgets/compound/TextList.h"
#include "widgets/View.h"
#include "widgets/Container.h"
#include "windowsys/windowing/FillLayout.h"
#include "widgets/ScrollView.h"
#include "widgets/tests/WidgetKit.h"

namespace {
// Holds one component at a fixed size.
struct Holder : SizeHdlr {
    Ref<Comp> c = Comp::create();
    Dim dim;
    static Ref<Holder> make(const Ref<ContainerInt>& inner, const Dim& d) {
        Ref<Holder> h = makeRef<Holder>();
        h->dim = d;
        h->c->setSizeHdlr(h);
        h->c->setLayout(FillLayout::create());
        h->c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        h->c->add(inner);
        return h;
    }
    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

// A chequered picture larger than its view.
struct Picture : PaintHdlr, SizeHdlr {
    Ref<Comp> c = Comp::create();
    Dim dim;
    static Ref<Picture> make(const Dim& d) {
        Ref<Picture> p = makeRef<Picture>();
        p->dim = d;
        p->c->setPaintHdlr(p);
        p->c->setSizeHdlr(p);
        p->c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        return p;
    }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        for (u32 y = 0; y < dim.h; y += 20)
            for (u32 x = 0; x < dim.w; x += 20)
                g->fillRect(Rect::ofSize(s32(x), s32(y), 20, 20), ((x + y) / 20) % 2 ? 0xCEE7FF : 0x306090);
    }
    Dim size(u32, const Dim&) override { return dim; }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

class ListGallery : public WidgetTest {
protected:
    std::vector<Ref<Object>> keep;
    template <class W>
    Ref<W> hold(const Ref<W>& w) {
        keep.push_back(Ref<Object>(w.get()));
        return w;
    }
    // A list in a scroll view inside a framed box of a fixed size, as the selection pages show them.
    Ref<ScrollView> framed(const Ref<TextList>& l, const Dim& d, const Ref<Comp>& into) {
        Ref<ScrollView> sv = hold(ScrollView::create(hold(View::create(l, 0)), true, false));
        sv->setBackground(l->style()->entry(0).background);
        Ref<Container> box = hold(Container::create(2, 0, 0));
        box->comp()->setLayout(FillLayout::create());
        box->comp()->add(sv);
        into->add(hold(Holder::make(box, d))->c);
        return sv;
    }
};
}  // namespace

TEST_F(ListGallery, ListsAndScrollBars) {
    Ref<Frame> f = Frame::create(String::create("Lists and scrolling"), Frame::BORDER | Frame::TITLE);
    f->setPosition(10, 10);
    f->setSize(620, 460);
    f->content()->setLayout(VLayout::create());
    f->content()->setInsets(8, 8, 8, 8);
    f->content()->setGaps(8, 8);
    f->setVisible(true);
    frames.push_back(f);
    Ref<Comp> top = Comp::create();
    top->setLayout(HLayout::create());
    top->setGaps(10, 0);
    f->content()->add(top);

    // One row chosen, headings disabled, more rows than fit, the list focused.
    Ref<TextList> drives = hold(TextList::create());
    for (u32 d = 0; d < 4; ++d) {
        drives->addRow(String::create(("Drive " + std::to_string(d + 1) + ": 238,475 MB - ATA disk").c_str()));
        drives->setRowEnabled(drives->rowCount() - 1, false);
        for (u32 p = 0; p < 3; ++p)
            drives->addRow(
                String::create(("        Partition " + std::to_string(p + 1) + ": NTFS - 79,491 MB").c_str()));
    }
    Ref<ScrollView> first = framed(drives, Dim(300, 180), top);
    // Several rows chosen, the cursor on an unchosen one, the list not focused.
    Ref<TextList> targets = hold(TextList::create(true));
    targets->setMaxSelected(TextList::NONE);
    const char* names[] = {"C:  [No label] - NTFS - 100 GB", "D:  'Data' - FAT32 - 32 GB", "E:  'Backup' - NTFS - 1 TB",
                           "F:  [No label] - exFAT - 64 GB", "G:  'Old' - FAT16 - 2 GB"};
    for (const char* n : names) targets->addRow(String::create(n));
    targets->setRowEnabled(4, false);
    framed(targets, Dim(270, 180), top);
    // A picture larger than its view, with both bars always there; one
    // that fits, its bars there but disabled, on the view's background.
    Ref<Comp> bottom = Comp::create();
    bottom->setLayout(HLayout::create());
    bottom->setGaps(10, 0);
    f->content()->add(bottom);
    Ref<Picture> pic = hold(Picture::make(Dim(600, 400)));
    Ref<ScrollView> both = hold(ScrollView::create(hold(View::create(pic->c, 0)), false, false));
    bottom->add(hold(Holder::make(both, Dim(300, 200)))->c);
    Ref<Picture> small = hold(Picture::make(Dim(120, 80)));
    Ref<ScrollView> fits = hold(ScrollView::create(hold(View::create(small->c, 0)), false, false));
    fits->setBackground(0xFFFFE1);
    bottom->add(hold(Holder::make(fits, Dim(200, 200)))->c);
    for (int i = 0; i < 4; ++i) app->step();

    targets->comp()->requestFocus();
    for (u32 r : {0u, 2u}) targets->selectRow(r);
    targets->listField()->setCursor(3);
    drives->comp()->requestFocus();
    drives->selectRow(14);  // below the view: it scrolls there
    both->horizontalBar()->setValue(110);
    both->verticalBar()->setValue(70);
    // The setters post nothing: tell the view that its bars moved.
    both->horizontalBar()->eventNode()->post(Ref<Event>(new ScrollBarEv(4, both->horizontalBar())));
    for (int i = 0; i < 4; ++i) app->step();
    EXPECT_GT(first->verticalBar()->value(), 0u);
    expectGolden(COMPOUNDWIDGETS_GOLDEN_DIR, "lists-scrolling.png");
}
