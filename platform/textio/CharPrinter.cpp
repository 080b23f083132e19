/*
 * Formats text and numbers and hands the characters from printer to writer to output stream.
 * Neither the printer nor the writer buffers, so a write reaches the stream within the call and
 * flush() is merely passed on. The number mode is the only formatting state, and it stays in force
 * from one call to the next. A StringPrinter ends the chain in a memory stream and reads its text
 * back from there.
 */
#include "CharPrinter.h"
#include <cstring>

Ref<CharWriter> CharWriter::create(const Ref<OutStrm>& out) {
    if (!out) return nullptr;
    Ref<CharWriter> w(new CharWriter());
    w->out = out;
    return w;
}

void CharWriter::write(const char* text, u32 n) {
    if (n) out->write(text, n);
}

void CharWriter::flush() { out->flush(); }

Ref<CharPrinter> CharPrinter::create(const Ref<CharWriter>& writer) {
    if (!writer) return nullptr;
    Ref<CharPrinter> p(new CharPrinter());
    p->writer = writer;
    return p;
}

CharPrinter& CharPrinter::str(const char* text) {
    if (text) writer->write(text, u32(std::strlen(text)));
    return *this;
}

CharPrinter& CharPrinter::str(const Ref<String>& text) {
    if (text) writer->write(text->cstr(), text->length());
    return *this;
}

CharPrinter& CharPrinter::str(const std::string& text) {
    writer->write(text.data(), u32(text.size()));
    return *this;
}

CharPrinter& CharPrinter::chr(char c) {
    writer->write(&c, 1);
    return *this;
}

CharPrinter& CharPrinter::num(u64 value) { return num(value, 1); }

CharPrinter& CharPrinter::num(u64 value, u32 minDigits) {
    char buf[72];
    int i = 0;
    // The mode is read once, so one number never mixes two bases if the mode changes meanwhile.
    u64 base = hexMode.load() ? 16 : 10;
    // Digits are produced lowest first and turned round below: 10 in hex mode with two digits is
    // stored as A, 0 and written as 0A. The loop runs at least once, so zero gives one digit.
    do {
        u64 d = value % base;
        buf[i++] = char(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value && i < 64);
    while (u32(i) < minDigits && i < 64) buf[i++] = '0';
    char out[72];
    for (int k = 0; k < i; ++k) out[k] = buf[i - 1 - k];
    writer->write(out, u32(i));
    return *this;
}

CharPrinter& CharPrinter::snum(s64 value) {
    bool wasHex = hexMode.exchange(false);
    if (value < 0) {
        chr('-');
        // The negation is done unsigned because negating the smallest s64 would overflow. For -12
        // it gives 12.
        num(u64(0) - u64(value));
    } else {
        num(u64(value));
    }
    hexMode.store(wasHex);
    return *this;
}

CharPrinter& CharPrinter::hex() {
    hexMode.store(true);
    return *this;
}
CharPrinter& CharPrinter::dec() {
    hexMode.store(false);
    return *this;
}

CharPrinter& CharPrinter::endl() {
    writer->write("\n", 1);
    writer->flush();
    return *this;
}

CharPrinter& CharPrinter::raw(const void* data, u32 n) {
    writer->write(static_cast<const char*>(data), n);
    return *this;
}

CharPrinter& CharPrinter::flush() {
    writer->flush();
    return *this;
}

Ref<StringPrinter> StringPrinter::create() {
    Ref<StringPrinter> p(new StringPrinter());
    // The stream is kept beside the writer because text() and toString() read from it.
    p->mem = MemOutStrm::create();
    p->writer = CharWriter::create(p->mem);
    return p;
}

std::string StringPrinter::text() const { return mem->text(); }
Ref<String> StringPrinter::toString() const { return String::create(mem->text()); }
