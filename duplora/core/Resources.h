#pragma once
#include <vector>
#include "windowsys/graphicsvc/Image.h"
#include "platform/system/String.h"

// The product settings lines: 0 to 3 banner lines, 10, 11 and 13 version
// lines, 12 the language. Null for a line that does not exist.
Ref<String> settingsLine(u32 n);
// "en", "it", "pt", "pl", "fr" or "de", from settings line 12.
Ref<String> languageCode();
// The code for a language line (the first match of ENGLISH, ITALIAN,
// PORTUGUES, POLISH, FRAN wins; "de" otherwise).
Ref<String> languageCodeOf(const Ref<String>& languageLine);
// The word of the language line for a language code ("DEUTSCH" for "de");
// English for any other code.
const char* languageWord(const std::string& code);
// The embedded keyboard map of a language code ("/emb/de.klayout" for "de");
// Polish and any unknown code type on the US map.
Ref<String> keyboardMapFile(const Ref<String>& languageCode);
// Loads the translation table of the language into the program's table; with
// the "#id" setting every text is "#" and its id instead. The command line
// needs no more than this.
void loadTexts();
// The window program's start: the pictures and fonts (uiResources) and the
// texts, in that file order. A missing file leaves its reference null and
// writes a log line. True.
bool loadResources();
// The first image of a GIF file of the embedded file system; null (and a log
// line) when it is missing or damaged.
Ref<Image> loadGif(const Ref<String>& name);
// Every image of a GIF file, in order; none (and a log line) when it is
// missing or damaged.
std::vector<Ref<Image>> loadAnimatedGif(const Ref<String>& name);
// The lines of a text file of the embedded file system, without their line
// ends (a line feed, or a carriage return and a line feed); none, and a log
// line, when there is no such file.
std::vector<Ref<String>> readTextLines(const Ref<String>& name);
// Writes the version-information block to standard output.
void logVersionInfo();
// The text of an id in the program's translation table.
Ref<String> uiText(u32 id);
