/*
 * Adds the checked flag to the shared toggle: a use inverts it through setChecked(), so changes by
 * the user and by the program take the same path.
 */
#include "CheckButton.h"
#include "CompTheme.h"
#include "ToggleBase.h"

namespace {
class CheckButtonImpl : public ToggleBase<CheckButton> {
public:
    CheckButtonImpl(const Ref<ContainerInt>& content, bool on) : ToggleBase(ThemePart::CHECK_BOX, content, on, false) {
        lockRef();
        listen();
        unlockRef();
    }
    bool isChecked() override { return state->checked != 0; }
    void setChecked(bool on) override {
        if (on == isChecked()) return;
        // Stored before the event is posted, so a handler that calls isChecked() gets the new
        // value.
        state->checked = on;
        showState();
        node->post(Ref<Event>(new CheckButtonEv(on ? 0 : 1, Ref<CheckButtonInt>(this))));
    }

private:
    void used() override { setChecked(!isChecked()); }
};
}  // namespace

Ref<CheckButton> CheckButton::create(const Ref<ContainerInt>& content, bool checked) {
    return Ref<CheckButton>(new CheckButtonImpl(content, checked));
}
