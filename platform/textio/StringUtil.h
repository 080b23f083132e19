#pragma once
#include "../system/String.h"
#include "../system/TList.h"

struct StringUtil {
    // Pieces between separators; an empty text gives one empty piece.
    static Ref<TList<Ref<String>>> split(const Ref<String>& text, char separator);
    static Ref<String> trim(const Ref<String>& text);
    static bool isEmpty(const Ref<String>& text) { return !text || text->isEmpty(); }
};
