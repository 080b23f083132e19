// A small page in the layout of the wizard's copy-type page, drawn with the
// program's loaded fonts, pictures and texts by id, for the language tests
// (VELNAR_TEST_SCRIPT drives it headless). A text wider than its place is a
// line "too wide: ID" on standard output.
#include <cstdio>
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "windowsys/windowsvc/App.h"

namespace {
// A text by id with an optional picture before it, on its own component.
struct Label : PaintHdlr, SizeHdlr {
    Ref<Comp> c = Comp::create();
    Ref<WinFont> font;
    Ref<String> text;
    Ref<Image> picture;
    u32 colour = 0x000000, background = 0;
    bool filled = false;
    void paint(const Ref<Graphics>& g, const Rect&) override {
        Dim d = c->size();
        if (filled) {
            g->fillRect(Rect(Point(), d), background);
            g->drawRect(Rect(Point(), d), 0x707880);
        }
        s32 x = filled ? s32(d.w - textWidth()) / 2 : 0;
        if (picture) {
            g->drawImage(picture, x, (s32(d.h) - s32(picture->height())) / 2);
            x += s32(picture->width()) + 6;
        }
        if (font) g->drawText(font, text, x, (s32(d.h) - s32(font->height())) / 2, colour);
    }
    u32 textWidth() const { return (picture ? picture->width() + (font ? 6 : 0) : 0) + (font ? font->width(text) : 0); }
    Dim size(u32, const Dim&) override { return c->size(); }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
};

struct Page : PaintHdlr {
    std::vector<Ref<Label>> labels;
    Ref<Comp> root = Comp::create();
    void paint(const Ref<Graphics>& g, const Rect&) override {
        const UiResources& r = uiResources();
        g->fillRect(Rect::ofSize(0, 0, 640, 480), 0xFFFFFF);
        g->fillRect(Rect::ofSize(0, 48, 180, 392), 0xDCE6F0);
        g->drawLine(0, 47, 639, 47, 0x707880);
        g->fillRect(Rect::ofSize(0, 440, 640, 40), 0xE8E8E8);
        if (r.logo) g->drawImage(r.logo, 8, 8);
        if (r.helpButton) g->drawImage(r.helpButton, 576, 12);
        if (r.closeButton) g->drawImage(r.closeButton, 606, 12);
    }
    Ref<Label> add(u32 id, const Ref<WinFont>& font, Rect at, const Ref<Image>& picture = nullptr,
                   bool filled = false) {
        Ref<Label> l(new Label());
        l->filled = filled;
        l->font = font;
        l->text = font ? uiText(id) : String::create("");
        l->picture = picture;
        l->c->setPaintHdlr(l);
        l->c->setSizeHdlr(l);
        l->c->setBounds(Point(at.x1, at.y1), Dim(at.width(), at.height()));
        root->add(l->c);
        labels.push_back(l);
        if (l->textWidth() + (l->filled ? 8 : 0) > at.width()) std::printf("too wide: %u\n", id);
        return l;
    }
    Ref<Label> button(u32 id, s32 x) {
        Ref<Label> b = add(id, uiResources().boldFont, Rect::ofSize(x, 448, 96, 24), nullptr, true);
        b->background = 0xF4F4F4;
        return b;
    }
};
}

int main() {
    Ref<App> app = App::getApp();
    app->start();
    loadResources();
    const UiResources& r = uiResources();
    Ref<Frame> frame = Frame::create(uiText(83), 0);
    frame->setSize(640, 480);
    Ref<Page> page(new Page());
    page->root->setPaintHdlr(page);
    frame->content()->add(page->root);
    page->root->setBounds(Point(), Dim(640, 480));

    page->add(3, r.largeFont, Rect::ofSize(116, 12, 440, 26));
    // the step overview, the current step in bold
    const u32 steps[] = {3, 6, 8, 10, 11};
    const Ref<Image> stepPictures[] = {r.optIcon, r.harddisk16, r.harddisk16, r.optIcon, r.icon16};
    for (u32 i = 0; i < 5; ++i)
        page->add(steps[i], i == 0 ? r.boldFont : r.normalFont, Rect::ofSize(8, 60 + s32(i) * 26, 168, 20),
                  stepPictures[i]);
    page->add(188, r.normalFont, Rect::ofSize(196, 58, 436, 16));
    // the copy types, source and target pictures before each
    struct Tile {
        u32 id;
        Ref<Image> from, to;
    } tiles[] = {{26, r.harddisk32, r.harddisk32},  {27, r.harddisk32, r.partition32}, {28, r.harddisk32, r.image32},
                 {29, r.partition32, r.harddisk32}, {32, r.image32, r.harddisk32},     {33, r.image32, r.partition32}};
    for (u32 i = 0; i < 6; ++i) {
        s32 x = 196 + s32(i % 2) * 220, y = 84 + s32(i / 2) * 48;
        page->add(0, nullptr, Rect::ofSize(x, y, 32, 40), tiles[i].from);
        page->add(tiles[i].id, r.boldFont, Rect::ofSize(x + 34, y, 180, 40), tiles[i].to);
    }
    // LeanCopy and its explanation
    page->add(56, r.boldFont, Rect::ofSize(196, 240, 436, 36), r.leanCopyOff);
    page->add(57, r.normalFont, Rect::ofSize(234, 276, 398, 16));
    page->add(58, r.normalFont, Rect::ofSize(234, 292, 398, 16));
    // what the lists call one and several
    page->add(62, r.normalFont, Rect::ofSize(196, 330, 100, 18), r.harddisk16);
    page->add(63, r.normalFont, Rect::ofSize(300, 330, 100, 18), r.harddisk16);
    page->add(60, r.normalFont, Rect::ofSize(404, 330, 110, 18), r.partition16);
    page->add(61, r.normalFont, Rect::ofSize(518, 330, 114, 18), r.partition16);
    page->add(195, r.normalFont, Rect::ofSize(196, 410, 436, 16));
    page->button(1, 320);
    page->button(2, 424);
    page->button(5, 536);
    frame->setVisible(true);
    std::fflush(stdout);
    return app->run();
}
