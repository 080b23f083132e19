/*
 * Builds a table with a heading and four step rows and keeps its texts and pictures current as
 * choices are made. The setters for copy type, source, target and options turn their arguments
 * into picture and text pairs for setChoice(), which shortens the texts to the column and rebuilds
 * the cell in that step's row. The column widths are worked out once in the constructor, before a
 * text is fitted, because the fitting reads them. setActiveStep() picks the name that the timer
 * then pulses through event(); with no active step the ticks are ignored.
 */
#include "StepOverview.h"
#include "widgets/Filler.h"
#include "widgets/Table.h"
#include <algorithm>
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "duplora/i18n/TextIds.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"
#include "widgets/Container.h"

namespace {
constexpr u32 WHITE = 0xFFFFFF, SUMMARY_COLOUR = 0x06274E;

// The table is as wide as the wizard frame below it, less the box's insets;
// its columns keep their widths on every page, and a text longer than its
// cell ends in "...". The choice cells are as high as their pictures.
constexpr u32 TABLE_WIDTH = 590, SPACER_WIDTH = 10, SUMMARY_WIDTH = 200, PICTURE_SIDE = 16;
// Room between a step's name and its choice.
constexpr u32 NAME_GAP = 6;
// The room a line or a picture keeps left and right (styledLabel, linePicture), and between two of them in a cell.
constexpr u32 SIDE_ROOM = 4, ITEM_GAP = 2;

// Makes a table cell ask for one width, whatever it holds, and at least a height.
class FixedCell : public SizeHdlr {
public:
    FixedCell(const Ref<Comp>& c, u32 w, u32 h) : cell(c), width(w), minHeight(h) {}
    Dim size(u32, const Dim& hint) override {
        // The cell's own layout still decides the height, so a tall picture or font is not cut; a
        // cell without a layout counts as empty and gets minHeight.
        Dim d = cell->layout() ? cell->layout()->size(cell, 1, hint) : Dim();
        return Dim(width, std::max(d.h, minHeight));
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

private:
    Ref<Comp> cell;
    u32 width, minHeight;
};

// A missing font or text measures 0, so the width sums need no checks of their own.
u32 textWidth(const Ref<WinFont>& font, const Ref<String>& text) { return font && text ? font->width(text) : 0; }

class StepOverviewImpl : public StepOverview, public EventHdlr {
public:
    StepOverviewImpl() {
        // The lock spans the whole constructor because it hands out a Ref to this, here to the
        // timer's event node, before a caller holds one.
        lockRef();
        const UiResources& r = uiResources();
        timer = WinTimer::create(100);
        timer->eventNode()->add(Ref<EventHdlr>(this));
        box = Container::create(1, 0x306090, WHITE, 12);
        box->comp()->setLayout(HLayout::create());
        // rows as high as their pictures: the box keeps the height the window gives it
        box->comp()->setMargins(10, 0, 10, 0);
        box->comp()->setInsets(4, 4, 4, 4);
        box->comp()->setClassName(String::create("StepOverview"));
        table = Table::create(4, 5);
        box->comp()->add(table);
        const u32 names[] = {Txt::CopyType, Txt::Source, Txt::Target, Txt::Options};
        // The name column is as wide as the longest bold caption plus 10, but at most a quarter of
        // the table, 147. The choice column gets what the other three leave: with the widest name
        // column that is 590 - 147 - 10 - 200 = 233.
        u32 nameWidth = textWidth(r.boldFont, uiText(Txt::YourCopy));
        for (u32 id : names) nameWidth = std::max(nameWidth, textWidth(r.boldFont, uiText(id)));
        widths[0] = std::min(nameWidth + SIDE_ROOM + NAME_GAP, TABLE_WIDTH / 4);
        widths[2] = SPACER_WIDTH;
        widths[3] = SUMMARY_WIDTH;
        widths[1] = TABLE_WIDTH - widths[0] - widths[2] - widths[3];
        for (u32 col = 0; col < 4; ++col)
            for (u32 row = 0; row < 5; ++row) {
                Ref<Comp> cell = table->cell(col, row)->comp();
                // Choice cells below the heading get at least the picture's height; the others
                // take the height of what they hold. The vector keeps a reference to each handler.
                cells.push_back(Ref<SizeHdlr>(new FixedCell(cell, widths[col], row && col == 1 ? PICTURE_SIDE : 0)));
                cell->setSizeHdlr(cells.back());
            }
        heading = styledLabel(fitted(uiText(Txt::YourCopy), r.boldFont, 0), r.boldFont, WHITE);
        table->add(0, 0, heading);
        // Row 0 belongs to the heading, so step k sits in table row k + 1, and setChoice() takes
        // that table row, not the step number.
        for (u32 k = 0; k < 4; ++k) {
            stepLabels[k] = styledLabel(fitted(uiText(names[k]), r.boldFont, 0), r.boldFont, 0x000000);
            table->add(0, k + 1, stepLabels[k]);
            setChoice(k + 1, {{nullptr, uiText(Txt::NotChosen)}});
            fillers[k] = Filler::create(0, Dim(SPACER_WIDTH, 1));
            table->add(2, k + 1, fillers[k]);
            summaryLabels[k] = styledLabel(String::create(""), r.boldFont, SUMMARY_COLOUR);
            table->add(3, k + 1, summaryLabels[k]);
        }
        timer->start();
        unlockRef();
    }
    ~StepOverviewImpl() override { timer->stop(); }
    Ref<Comp> comp() override { return box->comp(); }

    // A source that is neither drive nor partition counts as an image, and so does such a target
    // when the source is a drive or a partition. Image to image has no caption: id stays 0 and the
    // row keeps its earlier text.
    void setCopyTypes(u32 s, u32 t) override {
        u32 id = 0;
        if (s == DRIVE_TYPE)
            id = t == DRIVE_TYPE ? Txt::DriveToDrive : t == PARTITION_TYPE ? Txt::DriveToPartition : Txt::DriveToImage;
        else if (s == PARTITION_TYPE)
            id = t == DRIVE_TYPE       ? Txt::PartitionToDrive
                 : t == PARTITION_TYPE ? Txt::PartitionToPartition
                                       : Txt::PartitionToImage;
        else if (t == DRIVE_TYPE || t == PARTITION_TYPE)
            id = t == DRIVE_TYPE ? Txt::ImageToDrive : Txt::ImageToPartition;
        if (id) setChoice(1, {{nullptr, uiText(id)}});
    }
    void clearCopyTypes() override { setChoice(1, {{nullptr, uiText(Txt::NotChosen)}}); }
    void setSourceImage(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) override {
        setChoice(2, imagePairs(d, p, i));
    }
    void setSourcePartition(const Ref<String>& d, const Ref<String>& p) override { setChoice(2, partitionPairs(d, p)); }
    void setSourceDrive(const Ref<String>& d) override { setChoice(2, {{uiResources().harddisk16, d}}); }
    void clearSource() override { setChoice(2, {{nullptr, uiText(Txt::NotChosen)}}); }
    void setSourceImageFile(const Ref<String>& i) override { setChoice(2, {{uiResources().image16, i}}); }
    void setTargetImage(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) override {
        setChoice(3, imagePairs(d, p, i));
    }
    void setTargetPartition(const Ref<String>& d, const Ref<String>& p) override { setChoice(3, partitionPairs(d, p)); }
    void setTargetDrive(const Ref<String>& d) override { setChoice(3, {{uiResources().harddisk16, d}}); }
    void clearTarget() override { setChoice(3, {{nullptr, uiText(Txt::NotChosen)}}); }
    void setTargetImageFile(const Ref<String>& i) override { setChoice(3, {{uiResources().image16, i}}); }
    void clearOptions() override { setChoice(4, {{nullptr, uiText(Txt::NotChosen)}}); }
    void setOptions(const Ref<String>& text) override { setChoice(4, {{uiResources().optIcon, text}}); }

    // Repaints the four names, so the step that pulsed before goes back to black from whatever
    // grey it had reached. A step above 3 matches no row and leaves active at -1, which stops the
    // pulse.
    void setActiveStep(u32 step) override {
        active = -1;
        for (u32 k = 0; k < 4; ++k) {
            stepLabels[k]->setColor(k == step ? WHITE : 0x000000);
            if (k == step) active = s32(k);
        }
    }
    s32 activeStep() override { return active; }
    // A row above 3 is ignored and a null text clears the summary. Longer texts are cut to the
    // summary column, 200 - 4 = 196 wide.
    void setSummary(u32 row, const Ref<String>& text) override {
        if (row < 4) summaryLabels[row]->setText(fitted(text ? text : String::create(""), uiResources().boldFont, 3));
    }
    u32 stepColour(u32 step) override { return step < 4 ? stepColours[step] : 0; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!WinTimerEv::cast(ev) || active < 0) return;
        if (hold > 0) {
            --hold;
            return;
        }
        // The grey rises and falls once in 64 ticks. Phase 4 gives b = -124 and grey 131, phase
        // 128 gives b = 0 and full white 255, and phase 256 gives b = -128 and the darkest grey,
        // 127. There the pulse rests for five ticks. Wrapping of the u32 phase does no harm, as
        // its range is a multiple of 256.
        phase += 4;
        s32 b = s32(phase % 256) - 128;
        if (b == -128) hold = 5;
        u32 g = u32(255 - (b < 0 ? -b : b));
        stepLabels[active]->setColor((g << 16) | (g << 8) | g);
        stepColours[active] = (g << 16) | (g << 8) | g;
    }

private:
    struct Pair {
        Ref<Image> picture;
        Ref<String> text;
    };
    std::vector<Pair> partitionPairs(const Ref<String>& d, const Ref<String>& p) {
        const UiResources& r = uiResources();
        // The order matters: the partition comes first because fittedTexts() shortens from the
        // end, so the drive's name is cut before it.
        return {{r.partition16, p}, {r.harddisk16, d}};
    }
    std::vector<Pair> imagePairs(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) {
        const UiResources& r = uiResources();
        // The image and partition lines are present even when the partition is null; the drive
        // line is left out when there is no drive.
        std::vector<Pair> pairs = {{r.image16, i}, {r.partition16, (p ? p : String::create(""))->concat(" ")}};
        if (d) pairs.push_back({r.harddisk16, d});
        return pairs;
    }
    // A text as it fits its column: whole, or its start and "...".
    Ref<String> fitted(const Ref<String>& text, const Ref<WinFont>& font, u32 column) {
        // The label's side room comes off the column width, and a column no wider than that gets 0
        // instead of wrapping below zero.
        return shortenedText(font, text, widths[column] > SIDE_ROOM ? widths[column] - SIDE_ROOM : 0);
    }
    // The pairs in one row of the choice column: where they are too long,
    // the last texts give way first (the drive before the partition before
    // the image), down to "...".
    std::vector<Ref<String>> fittedTexts(const std::vector<Pair>& pairs) {
        Ref<WinFont> font = uiResources().normalFont;
        std::vector<Ref<String>> texts;
        // Adds up what the row would take: a gap between pairs, and for each pair a picture, the
        // side room of picture and label, the gap between them and the text. Two pairs take 2 + 2
        // * 26 = 54 before any text is counted.
        u64 used = pairs.empty() ? 0 : u64(ITEM_GAP) * (pairs.size() - 1);
        for (const Pair& p : pairs) {
            texts.push_back(p.text ? p.text : String::create(""));
            used += PICTURE_SIDE + 2 * SIDE_ROOM + ITEM_GAP + textWidth(font, texts.back());
        }
        // With a column of 280 and texts of 150 and 120, used is 324, which is 44 too much, so the
        // last text gets room for 76. If a text is narrower than the excess its room becomes 0 and
        // the loop goes on to the one before it.
        for (size_t i = texts.size(); i-- > 0 && used > widths[1];) {
            u32 width = textWidth(font, texts[i]);
            u32 room = u32(std::max<s64>(0, s64(width) - s64(used - widths[1])));
            texts[i] = shortenedText(font, texts[i], room);
            used -= width - textWidth(font, texts[i]);
        }
        return texts;
    }
    // Replaces the whole content of one choice cell. The row is a table row from 1 to 4, because
    // choices is indexed with row - 1. The texts are measured in normalFont, the same font the
    // labels are drawn in, or they would not fit.
    void setChoice(u32 row, const std::vector<Pair>& pairs) {
        Ref<ContainerInt> cell = table->cell(1, row);
        if (!cell) return;
        cell->comp()->removeAll();
        cell->comp()->setGaps(ITEM_GAP, 0);
        cell->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        choices[row - 1].clear();
        std::vector<Ref<String>> texts = fittedTexts(pairs);
        for (size_t i = 0; i < pairs.size(); ++i) {
            // a row without a picture keeps the picture's place, and so its height
            Ref<ImageField> picture = linePicture(pairs[i].picture);
            if (!pairs[i].picture) picture->setSize(Dim(PICTURE_SIDE, PICTURE_SIDE));
            cell->comp()->add(picture);
            choices[row - 1].push_back(picture);
            Ref<Label> line = styledLabel(texts[i], uiResources().normalFont, 0x000000);
            cell->comp()->add(line);
            choices[row - 1].push_back(line);
        }
    }
    Ref<Container> box;
    Ref<Table> table;
    Ref<Label> heading, stepLabels[4], summaryLabels[4];
    Ref<Filler> fillers[4];
    u32 widths[4] = {0, 0, 0, 0};
    std::vector<Ref<SizeHdlr>> cells;
    std::vector<Ref<ContainerInt>> choices[4];
    u32 stepColours[4] = {0, 0, 0, 0};
    Ref<WinTimer> timer;
    u32 phase = 0, hold = 0;
    // The step whose name pulses, or -1 for none; event() uses it as an index without a further
    // check.
    s32 active = -1;
};
}

Ref<StepOverview> StepOverview::create() { return Ref<StepOverview>(new StepOverviewImpl()); }
