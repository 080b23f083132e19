#include <gtest/gtest.h>
#include <cstdlib>
#include "platform/system/HostLanguage.h"

TEST(HostLanguage, LocaleVariablesAsTheCLibraryWeighsThem) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"},
        {nullptr, nullptr, "fr_CA", "fr"},
        {nullptr, nullptr, "it_IT@euro", "it"},
        {nullptr, nullptr, "pl", "pl"},
        {nullptr, nullptr, "pt_BR.UTF-8", "pt"},
        {nullptr, nullptr, "en_GB.UTF-8", "en"},
        {nullptr, nullptr, "es_ES.UTF-8", "en"},  // none of the six
        {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, nullptr, "en"},  // nothing set
        {"", "", "DE_AT", "de"},            // empty values do not count; letter case does not matter
        {nullptr, "fr_FR", "de_DE", "fr"},  // LC_MESSAGES before LANG
        {"it_IT", "fr_FR", "de_DE", "it"},  // LC_ALL before both
        {"C", nullptr, "de_DE", "en"},      // LC_ALL decides even when it names no language of ours
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostLanguage::localeCode(c.lcAll, c.lcMessages, c.lang), c.code)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
}

TEST(HostLanguage, TheSettingOverridesTheLocaleAndSelectsTheIdTexts) {
    setenv("LC_ALL", "pt_PT.UTF-8", 1);
    setenv(HostLanguage::SETTING, "pl", 1);
    EXPECT_EQ(HostLanguage::code(), "pl");
    EXPECT_FALSE(HostLanguage::idTexts());
    setenv(HostLanguage::SETTING, "#id", 1);
    EXPECT_EQ(HostLanguage::code(), "pt");  // the language still follows the locale
    EXPECT_TRUE(HostLanguage::idTexts());
    setenv(HostLanguage::SETTING, "klingon", 1);
    EXPECT_EQ(HostLanguage::code(), "pt");
    EXPECT_FALSE(HostLanguage::idTexts());
    unsetenv(HostLanguage::SETTING);
    unsetenv("LC_ALL");
}
