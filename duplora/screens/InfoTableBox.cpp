/*
 * Lays out a title, a two-column table and a filler from top to bottom in a box of fixed size
 * policy. The constructor creates every label once with empty text, and the setters later change
 * those labels in place, so the layout is never rebuilt. The labels are the only store of the
 * texts: value reads back what the label holds.
 */
#include "InfoTableBox.h"
#include "widgets/Filler.h"
#include "widgets/Table.h"
#include <vector>
#include "duplora/core/UiResources.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Container.h"
#include "widgets/Label.h"

namespace {
// The named font is created only when the shared resources have none.
Ref<WinFont> fontOr(const Ref<WinFont>& f, const char* name) { return f ? f : WinFont::create(name); }

class InfoTableBoxImpl : public InfoTableBox {
public:
    InfoTableBoxImpl(const Ref<String>& title, u32 rows, u32 width, u32 lineColour, u32 boxColour, u32 captionColour,
                     u32 valueColour, u32 margin, u32 spacing)
        : box(Container::create(1, boxColour, lineColour, 15)) {
        Ref<Comp> c = box->comp();
        c->setLayout(VLayout::create());
        c->setInsets(margin, margin, margin, margin);
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        // Captions and values start at table row 1, leaving table row 0 without labels. With rows
        // = 3 the table has 4 rows, and setValue(2, ...) changes the label in table row 3.
        Ref<Table> table = Table::create(2, rows + 1);
        // A spacing of 0 leaves the gaps as the table sets them itself.
        if (spacing > 0) table->comp()->setGaps(spacing, spacing);
        titleLabel = Label::create(title);
        titleLabel->setColor(captionColour);
        titleLabel->setFont(fontOr(uiResources().boldFont, "dpl_b7.fnt"));
        Ref<WinFont> normal = fontOr(uiResources().normalFont, "dpl_n7.fnt");
        for (u32 i = 0; i < rows; i++) {
            Ref<Label> caption = Label::create(String::create(""));
            caption->setColor(captionColour);
            caption->setFont(normal);
            captions.push_back(caption);
            table->add(0, i + 1, caption);
            Ref<Label> value = Label::create(String::create(""));
            value->setColor(valueColour);
            // Values start out shortenable; captions and the title stay as Label creates them
            // until their setters are called.
            value->setEllipsis(true);
            value->setFont(normal);
            value->comp()->setMargins(4, 0, 4, 0);
            table->add(1, i + 1, value);
            values.push_back(value);
        }
        c->add(titleLabel);
        c->add(table);
        // The requested width enters the layout only here, as the width of a filler 1 high.
        filler = Filler::create(1, Dim(width, 1));
        c->add(filler);
        grid = table;
    }
    Ref<Comp> comp() override { return box->comp(); }
    void setCaptionShortenable(u32 row, bool on) override {
        // Row numbers count from 0 without the table's extra row. With 3 rows, row 3 is ignored,
        // and so is -1, which becomes a huge u32.
        if (row < captions.size()) captions[row]->setEllipsis(on);
    }
    void setValueShortenable(u32 row, bool on) override {
        if (row < values.size()) values[row]->setEllipsis(on);
    }
    void setTitleShortenable(bool on) override { titleLabel->setEllipsis(on); }
    void setTitle(const Ref<String>& title) override { titleLabel->setText(title); }
    void setCaption(u32 row, const Ref<String>& text) override {
        if (row < captions.size()) captions[row]->setText(text);
    }
    void setValue(u32 row, const Ref<String>& text) override {
        if (row < values.size()) values[row]->setText(text);
    }
    Ref<String> value(u32 row) override { return row < values.size() ? values[row]->text() : nullptr; }

private:
    Ref<Container> box;
    Ref<Label> titleLabel;
    // Both vectors get one entry per row in the constructor and never change size, so the same
    // index means the same row in each.
    std::vector<Ref<Label>> captions;
    std::vector<Ref<Label>> values;
    // The components keep their handlers only weakly.
    Ref<Table> grid;
    Ref<Filler> filler;
};
}  // namespace

Ref<InfoTableBox> InfoTableBox::create(const Ref<String>& title, u32 rows, u32 width, u32 lineColour, u32 boxColour,
                                       u32 captionColour, u32 valueColour, u32 margin, u32 spacing) {
    return Ref<InfoTableBox>(
        new InfoTableBoxImpl(title, rows, width, lineColour, boxColour, captionColour, valueColour, margin, spacing));
}
