#pragma once
// The dialogs' tests: the headless screen, the "#id" texts and the
// program's fonts and pictures, loaded once.
#include <cstdlib>
#include "duplora/core/Resources.h"
#include "widgets/tests/WidgetKit.h"

class DialogTest : public WidgetTest {
protected:
    static void SetUpTestSuite() {
        setenv("VELNAR_WINDOW", "headless", 1);
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        static bool loaded = loadResources();
        (void)loaded;
    }
    // The texts the component tree shows, as the test driver dumps them.
    bool shows(const std::string& text) { return driver->findText(text) != nullptr; }
};
