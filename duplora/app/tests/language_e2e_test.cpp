// The language of duplora-cl follows the user's locale, and the "#id" setting
// shows every text by its id.
#include <gtest/gtest.h>
#include <cstdlib>
#include "tests/support/TestSupport.h"

using namespace testsupport;

// Runs duplora-cl without arguments once per row and looks for its missing-mode error in the
// expected language. The variables are process-wide, so each pass sets or clears every one it
// uses, or a row would inherit the previous row's values.
TEST(CommandLineLanguage, FollowsTheLocaleOrTheSetting) {
    struct Case {
        const char* lcAll;
        const char* lang;
        // Null leaves DUPLORA_LANGUAGE unset, so the locale decides; a value outranks it, as "it"
        // does over de_DE.
        const char* setting;
        const char* line;
    } cases[] = {
        {nullptr, "fr_FR.UTF-8", nullptr, "Erreur: aucun mode indiqu\xC3\xA9 (-mode:)\n"},  // Latin-1 shown as UTF-8
        {nullptr, "pl_PL.UTF-8", nullptr, "Blad: nie podano trybu (-mode:)\n"},
        {nullptr, "de_DE.UTF-8", nullptr, "Fehler: kein Modus angegeben (-mode:)\n"},
        {"C.UTF-8", "de_DE.UTF-8", nullptr, "Error: no mode given (-mode:)\n"},  // LC_ALL decides
        {nullptr, "es_ES.UTF-8", nullptr, "Error: no mode given (-mode:)\n"},    // not one of ours
        {nullptr, "de_DE.UTF-8", "it", "Errore: nessuna modalit\xC3\xA0 indicata (-mode:)\n"},
        {nullptr, "de_DE.UTF-8", "#id", "#641: #620\n"},
    };
    TempDir dir;
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    setenv("DUPLORA_DRIVES", dir.file("none.img").c_str(), 1);
    for (const Case& c : cases) {
        if (c.lcAll) setenv("LC_ALL", c.lcAll, 1);
        else unsetenv("LC_ALL");
        // LC_MESSAGES ranks above LANG, so one inherited from the caller's shell could override
        // the row's language.
        unsetenv("LC_MESSAGES");
        setenv("LANG", c.lang, 1);
        if (c.setting) setenv("DUPLORA_LANGUAGE", c.setting, 1);
        else unsetenv("DUPLORA_LANGUAGE");
        ToolResult r = runTool({DUPLORA_CL_PATH});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.lang << " " << (c.setting ? c.setting : "") << ":\n"
                                                            << r.output;
    }
    unsetenv("LC_ALL");
    // LANG still holds the last row's de_DE; this setting keeps later tests in the same process
    // English.
    setenv("DUPLORA_LANGUAGE", "en", 1);
}
