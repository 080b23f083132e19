#include "CopyPage.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/Resources.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "platform/layouts/BoxLayout.h"
#include "platform/windowing/WinTimer.h"
#include "widgets/Container.h"
#include "widgets/ProgressBar.h"

namespace {
constexpr u32 CELL_COLOUR = 0x306090, WHITE = 0xFFFFFF;
// Per row: its caption text and its place (table 0 or 1, line 0 to 3).
struct RowPlace {
    u32 caption, table, line;
};
constexpr RowPlace PLACES[CopyPage::ROWS] = {{12, 0, 0}, {13, 1, 3}, {16, 1, 0}, {17, 1, 1},
                                             {18, 1, 2}, {14, 0, 1}, {15, 0, 2}, {19, 0, 3}};

class CopyPageImpl : public CopyPage, public EventHdlr {
public:
    CopyPageImpl() {
        lockRef();
        timer = WinTimer::create(100);
        timer->eventNode()->add(Ref<EventHdlr>(this));
        build();
        unlockRef();
    }
    ~CopyPageImpl() override { timer->stop(); }
    Ref<Comp> comp() override { return pageComp; }

    void setCopyKind(u32 s, u32 t, bool several) override {
        const UiResources& r = uiResources();
        sourcePicture->setPicture(s == 1 ? r.harddisk64x51 : s == 2 ? r.partition64x51 : r.image64x51);
        targetPicture->setPicture(t == 1   ? (several ? r.harddiskMulti : r.harddisk64x51)
                                  : t == 2 ? (several ? r.partitionMulti : r.partition64x51)
                                           : r.image64x51);
    }
    void setRowText(u32 row, const Ref<String>& text) override {
        if (row < ROWS) cells[row]->setText(text);
    }
    void setRowNumber(u32 row, u64 value) override {
        if (row < ROWS) cells[row]->setText(formatGrouped(value));
    }
    void clearRow(u32 row) override { setRowText(row, String::create("")); }
    Ref<String> rowText(u32 row) override { return row < ROWS ? cells[row]->text() : String::create(""); }
    void setPercent(u32 percent) override {
        percentLabel->setText(String::create(std::to_string(percent) + "%"));
        progressBar->setValue(percent);
    }
    void clearPercent() override {
        percentLabel->setText(String::create(""));
        progressBar->setValue(0);
    }
    Ref<String> percentText() override { return percentLabel->text(); }
    void setStatusText(const Ref<String>& text) override { statusLabel->setText(text); }
    void clearStatusText() override { statusLabel->setText(String::create("")); }
    Ref<String> statusText() override { return statusLabel->text(); }
    bool animationEnabled() override { return animationOn; }
    void setAnimationEnabled(bool on) override { animationOn = on; }
    bool isAnimating() override { return animating; }
    void startAnimation() override {
        animating = true;
        timer->start();
    }
    void stopAnimation() override {
        animating = false;
        timer->stop();
    }
    void reset() override {
        for (u32 row = 0; row < ROWS; ++row) clearRow(row);
        clearPercent();
        clearStatusText();
        animationPicture->setPicture(nullptr);
    }
    u32 animationFrame() override { return frame; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!WinTimerEv::cast(ev) || !animationOn) return;
        const std::vector<Ref<Image>>& frames = uiResources().run;
        if (frames.empty()) return;
        if (frame >= frames.size()) frame = 0;
        animationPicture->setPicture(frames[frame]);
        if (++frame == frames.size()) frame = 0;
    }

private:
    void build() {
        const UiResources& r = uiResources();
        pageComp = Comp::create();
        pageComp->setLayout(VLayout::create());
        pageComp->setClassName(String::create("CopyPage"));
        parts.push_back(Spacer::create(Dim(16, 16)));
        pageComp->add(parts.back());
        // upper part: first table, pictures with the percentage, second table
        Ref<Comp> upper = Comp::create();
        upper->setLayout(HLayout::create());
        upper->setGaps(10, 0);
        Ref<Table> tables[2] = {Table::create(2, 4), Table::create(2, 4)};
        for (u32 row = 0; row < ROWS; ++row) {
            const RowPlace& p = PLACES[row];
            Ref<TextLine> caption = TextLine::create(uiText(p.caption)->concat(":"), r.boldFont, WHITE);
            tables[p.table]->add(0, p.line, caption);
            parts.push_back(caption);
            cells[row] = TextLine::create(String::create(""), r.normalFont, WHITE);
            cells[row]->setBackground(CELL_COLOUR);
            cells[row]->setMinWidth(78);
            cells[row]->setTextAlignment(Comp::ALIGN_RIGHT);
            tables[p.table]->add(1, p.line, cells[row]);
        }
        Ref<Comp> middle = Comp::create();
        middle->setLayout(VLayout::create());
        Ref<Comp> strip = Comp::create();
        strip->setLayout(HLayout::create());
        sourcePicture = TextLine::create(String::create(""), nullptr, 0);
        animationPicture = TextLine::create(String::create(""), nullptr, 0);
        animationPicture->setMinWidth(36);
        targetPicture = TextLine::create(String::create(""), nullptr, 0);
        strip->add(sourcePicture);
        strip->add(animationPicture);
        strip->add(targetPicture);
        middle->add(strip);
        percentLabel = TextLine::create(String::create(""), r.largeFont, WHITE);
        percentLabel->setMinWidth(140);
        percentLabel->setTextAlignment(Comp::ALIGN_HCENTRE);
        middle->add(percentLabel);
        parts.push_back(tables[0]);
        parts.push_back(tables[1]);
        upper->add(tables[0]);
        upper->add(middle);
        upper->add(tables[1]);
        pageComp->add(upper);
        // lower part: the bar and the status line
        Ref<Comp> lower = Comp::create();
        lower->setLayout(VLayout::create());
        lower->setMargins(0, 16, 0, 0);
        lower->setGaps(0, 8);
        progressBar = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
        lower->add(progressBar);
        statusLabel = TextLine::create(String::create(""), r.boldFont, WHITE);
        lower->add(statusLabel);
        pageComp->add(lower);
        setCopyKind(1, 1, false);
    }
    Ref<Comp> pageComp;
    // the captions, tables and spacers: the components keep their painters only weakly
    std::vector<Ref<ContainerInt>> parts;
    Ref<TextLine> cells[ROWS];
    Ref<TextLine> sourcePicture, targetPicture, animationPicture, statusLabel, percentLabel;
    Ref<ProgressBar> progressBar;
    Ref<WinTimer> timer;
    u32 frame = 0;
    bool animating = false, animationOn = true;
};
}

Ref<CopyPage> CopyPage::create() { return Ref<CopyPage>(new CopyPageImpl()); }
