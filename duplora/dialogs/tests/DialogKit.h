#pragma once
// The dialogs' tests: the headless screen, the "#id" texts and the
// program's fonts and pictures, loaded once.
#include <cstdlib>
#include <string>
#include <vector>
#include "duplora/core/AppListeners.h"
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

// Writes the name of every answer that reaches the application.
struct ListenerRecorder : DialogListener {
    std::vector<std::string> calls;
    void dialogStartCopy(bool readLock, bool writeLock) override {
        calls.push_back(std::string("start ") + (readLock ? "1" : "0") + (writeLock ? "1" : "0"));
    }
    void abortCopy() override { calls.push_back("abort"); }
    void continueCopy() override { calls.push_back("continue"); }
    void abortVerify() override { calls.push_back("abortVerify"); }
    void continueVerify() override { calls.push_back("continueVerify"); }
    void showCopyStatusReport() override { calls.push_back("report"); }
    void newSession() override { calls.push_back("new"); }
    void endSession() override { calls.push_back("end"); }
    void copyFinished() override { calls.push_back("finished"); }
    void removeMediaAndFinish() override { calls.push_back("removeMedia"); }
    void mbrHelperStep(bool, bool) override { calls.push_back("boot"); }
};
