/*
 * Appends text to a resource text looked up by id, treating a missing one as empty.
 */
#include "DialogLines.h"
#include "duplora/core/Resources.h"

Ref<String> textWith(u32 id, const std::string& rest) {
    Ref<String> t = uiText(id);
    return String::create((t ? t->str() : std::string()) + rest);
}

Ref<String> labelled(u32 id, const Ref<String>& value) { return textWith(id, ": " + (value ? value->str() : "")); }
