/*
 * Builds the options page as a column with a title and keeps its option values in two maps keyed
 * by option number. The setters fill the maps and the getters read them, with a fallback for an
 * option never set.
 */
#include "OptionsScreen.h"
#include <map>
#include "duplora/core/Resources.h"
#include "duplora/core/TextLine.h"
#include "duplora/core/UiResources.h"
#include "platform/layouts/BoxLayout.h"

namespace {
// Holds the values the frame loads into it and hands them back unchanged:
// the option tiles come with the options screen itself.
class OptionsScreenImpl : public OptionsScreen {
public:
    OptionsScreenImpl() : box(Comp::create()) {
        box->setLayout(VLayout::create());
        box->setMargins(10, 10, 10, 0);
        title = TextLine::create(uiText(10), uiResources().boldFont, 0xFFFFFF);
        box->add(title);
    }
    Ref<Comp> comp() override { return box; }
    u64 getNumber(u32 option) override {
        // Looked up with find rather than [], so that reading an unset option adds no entry.
        auto it = numbers.find(option);
        return it == numbers.end() ? OptionStore::NOT_SET : it->second;
    }
    void setNumber(u32 option, u64 value) override { numbers[option] = value; }
    bool isEnabled(u32 option) override {
        auto it = enabled.find(option);
        // An option never set counts as enabled; only a stored false turns it off.
        return it == enabled.end() || it->second;
    }
    void setEnabled(u32 option, bool on) override { enabled[option] = on; }

private:
    Ref<Comp> box;
    Ref<TextLine> title;
    std::map<u32, u64> numbers;
    std::map<u32, bool> enabled;
};
}

Ref<OptionsScreen> OptionsScreen::create(const Ref<OptionStore>&, u32, u32) {
    return Ref<OptionsScreen>(new OptionsScreenImpl());
}
