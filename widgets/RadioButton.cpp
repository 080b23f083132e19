/*
 * Supplies the selected state and its events for a toggle whose own use can only switch it on, so
 * switching it off is left to callers of setSelected.
 */
#include "RadioButton.h"
#include "ToggleBase.h"

namespace {
class RadioButtonImpl : public ToggleBase<RadioButton> {
public:
    explicit RadioButtonImpl(const Ref<ContainerInt>& content) : ToggleBase(ThemePart::RADIO, content, false, true) {
        lockRef();
        listen();
        unlockRef();
    }
    bool isSelected() override { return state->checked != 0; }
    void setSelected(bool on) override {
        // Posting only on a real change lets a handler set buttons in answer without starting an
        // endless exchange of events.
        if (on == isSelected()) return;
        state->checked = on;
        showState();
        node->post(Ref<Event>(new RadioButtonEv(source.get(), on ? 0 : 1)));
    }
    void setSource(const Ref<RadioButtonInt>& s) override { source = WeakRef<RadioButtonInt>(s); }

private:
    void used() override { setSelected(true); }
    // Weak, as the application usually names the button itself.
    WeakRef<RadioButtonInt> source;
};
}  // namespace

Ref<RadioButton> RadioButton::create(const Ref<ContainerInt>& content) {
    return Ref<RadioButton>(new RadioButtonImpl(content));
}
