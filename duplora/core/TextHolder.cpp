/*
 * Splits a text piece by piece: a call cuts at the first separator and stores the rest in the
 * holder, where the next call goes on.
 */
#include "TextHolder.h"

Ref<TextHolder> TextHolder::create(const Ref<String>& text) { return Ref<TextHolder>(new TextHolder(text)); }

Ref<String> takeToken(const Ref<TextHolder>& holder, char separator) {
    if (!holder) return nullptr;
    Ref<String> text = holder->text();
    if (!text || text->isEmpty()) return nullptr;
    u32 at = text->indexOf(separator);
    if (at == ALL_ONES32) {
        holder->setText(nullptr);
        return text;
    }
    holder->setText(text->substring(at + 1));
    return text->substring(0, at);
}
