/*
 * Shows a picture stretched over its component. The field is the component's size and paint
 * handler at once: size answers from the fixed size if one was set, otherwise from the picture,
 * and paint scales the picture to the size the component really got.
 */
#include "ImageField.h"
#include "ThemableComp.h"

namespace {
class ImageFieldImpl : public ImageField, public PaintHdlr, public SizeHdlr {
public:
    explicit ImageFieldImpl(const Ref<Image>& img) : c(Comp::create()), picture(img) {
        lockRef();
        c->setPaintHdlr(Ref<PaintHdlr>(this));
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->setClassName(widgetClassName("ImageField"));
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        unlockRef();
    }
    Ref<Comp> comp() override { return c; }
    Ref<Image> image() override { return picture; }
    void setImage(const Ref<Image>& img) override {
        Dim before = picture ? picture->size() : Dim();
        picture = img;
        // A picture of the same size needs only the repaint.
        if (img && img->size() != before) c->relayout();
        c->repaint();
    }
    void setSize(const Dim& d) override {
        if (fixed && d == fixedSize) return;
        fixedSize = d;
        fixed = true;
        c->repaint();
    }

    Dim size(u32 kind, const Dim&) override {
        // The same answer for every kind leaves no room to stretch.
        if (fixed) return fixedSize;
        if (kind == 2) return Dim(Dim::UNBOUNDED, Dim::UNBOUNDED);
        return picture ? picture->size() : Dim(1, 1);
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }
    void paint(const Ref<Graphics>& g, const Rect&) override {
        if (picture) g->drawImage(picture, picture->bounds(), Rect(Point(), c->size()));
    }

private:
    Ref<Comp> c;
    Ref<Image> picture;
    Dim fixedSize;
    // A separate flag, since 0 x 0 may itself be the size that was set.
    bool fixed = false;
};
}  // namespace

Ref<ImageField> ImageField::create(const Ref<Image>& image) { return Ref<ImageField>(new ImageFieldImpl(image)); }
