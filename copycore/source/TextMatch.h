#pragma once
#include "platform/system/String.h"
#include "platform/system/TList.h"

// Matches text against a pattern in which '*' stands for any run of
// characters up to the pattern's next character.
bool matchWildcard(const Ref<String>& text, const Ref<String>& pattern, bool caseSensitive);
// The pieces between separators; runs of separators give no empty pieces.
Ref<TList<Ref<String>>> splitText(const Ref<String>& text, char separator);
