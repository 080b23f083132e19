#pragma once
#include <atomic>
#include <string>
#include "../system/Stream.h"
#include "../system/String.h"

// Writes characters to an output stream.
class CharWriter : public virtual Object {
public:
    static Ref<CharWriter> create(const Ref<OutStrm>& out);
    virtual void write(const char* text, u32 n);
    virtual void flush();
    Ref<OutStrm> stream() const { return out; }

protected:
    CharWriter() = default;
    Ref<OutStrm> out;
};

// Formats text and numbers onto a writer. Numbers follow the printer's mode:
// decimal until hex() is selected, then hexadecimal (upper-case digits) until dec().
// Every operation returns the printer, so that writes chain.
class CharPrinter : public virtual Object {
public:
    static Ref<CharPrinter> create(const Ref<CharWriter>& writer);

    virtual CharPrinter& str(const char* text);
    virtual CharPrinter& str(const Ref<String>& text);
    virtual CharPrinter& str(const std::string& text);
    virtual CharPrinter& chr(char c);
    virtual CharPrinter& num(u64 value);
    // At least minDigits digits, with leading zeros.
    virtual CharPrinter& num(u64 value, u32 minDigits);
    // Signed, always decimal.
    virtual CharPrinter& snum(s64 value);
    virtual CharPrinter& hex();
    virtual CharPrinter& dec();
    virtual CharPrinter& endl();
    virtual CharPrinter& raw(const void* data, u32 n);
    virtual CharPrinter& flush();
    bool isHex() const { return hexMode.load(); }

protected:
    CharPrinter() = default;
    Ref<CharWriter> writer;
    std::atomic<bool> hexMode{false};
};

// A printer that writes nothing at all.
class NullPrinter : public CharPrinter {
public:
    static Ref<CharPrinter> create() { return Ref<CharPrinter>(new NullPrinter()); }
    CharPrinter& str(const char*) override { return *this; }
    CharPrinter& str(const Ref<String>&) override { return *this; }
    CharPrinter& str(const std::string&) override { return *this; }
    CharPrinter& chr(char) override { return *this; }
    CharPrinter& num(u64) override { return *this; }
    CharPrinter& num(u64, u32) override { return *this; }
    CharPrinter& snum(s64) override { return *this; }
    CharPrinter& hex() override { return *this; }
    CharPrinter& dec() override { return *this; }
    CharPrinter& endl() override { return *this; }
    CharPrinter& raw(const void*, u32) override { return *this; }
    CharPrinter& flush() override { return *this; }

private:
    NullPrinter() = default;
};

// A printer that collects into a text.
class StringPrinter : public CharPrinter {
public:
    static Ref<StringPrinter> create();
    std::string text() const;
    Ref<String> toString() const;

private:
    StringPrinter() = default;
    Ref<MemOutStrm> mem;
};
