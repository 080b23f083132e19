/*
 * Turns sizes, rates, times and selections of drives into the texts that the screens show, and
 * offers small helpers to split, trim, pad and fill strings. The number formatters build on each
 * other: formatSizeMB scales with mulDiv64 and hands the result to formatGrouped. Indexes come in
 * counting from 0 and are shown counting from 1. Results are new strings, except where an input
 * that needs no change is handed back as it is.
 */
#include "Formatters.h"
#include <algorithm>
#include <set>
#include <string>
#include "Resources.h"
#include "duplora/i18n/TextIds.h"

namespace {
std::string digits(u64 v) { return std::to_string(v); }
std::string two(u64 v) { return v < 10 ? "0" + digits(v) : digits(v); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
}

// The product is formed first, so a * b must fit in 64 bits; a divisor of 0 gives 0.
u64 mulDiv64(u64 a, u64 b, u64 c) { return c ? (a * b) / c : 0; }

Ref<String> formatGrouped(u64 value) {
    std::string d = digits(value), sep = uiText(Txt::ThousandsSeparator)->str(), out;
    u32 n = u32(d.size());
    for (u32 i = 0; i < n; ++i) {
        // A separator goes where a multiple of three digits remains: 1234567 gets one before i = 1
        // and one before i = 4. Testing i keeps 123456 from starting with one.
        if (i && (n - i) % 3 == 0) out += sep;
        out += d[i];
    }
    return String::create(out);
}

Ref<String> formatSizeMB(u64 blocks, u32 blockSize) {
    return formatGrouped(mulDiv64(blocks + 2047, blockSize, 1048576));
}

Ref<String> formatSizeMBUnit(u64 blocks, u32 blockSize) { return formatSizeMB(blocks, blockSize)->concat(" MB"); }

Ref<String> formatSize(u64 blocks, u32 blockSize) {
    // Blocks per MB, 2048 for 512-byte blocks. A block size of 0 or above 1 MB gives 0 here, which
    // the next line turns into 1 to avoid dividing by zero.
    u32 per = blockSize ? 1048576 / blockSize : 0;
    if (!per) per = 1;
    u64 mb = (blocks + per - 1) / per;
    const char* unit = "MB";
    u64 value = mb;
    // 9998 MB is still shown as "9.998 MB", while 9999 becomes (9999 + 1023) / 1024 = 10 and reads
    // "10 GB".
    if (mb >= 9999) {
        value = (mb + 1023) / 1024;
        unit = "GB";
    }
    std::string d = digits(u32(value));
    if (d.size() > 3) d.insert(d.size() - 3, ".");
    return String::create(d + " " + unit);
}

Ref<String> formatRate(u32 kb) {
    if (kb < 4096) return formatGrouped(kb)->concat(" KB/s");
    // 5000 KB/s gives 50000 / 1024 = 48 tenths, shown as 4.8 with the program's decimal separator.
    // From 4096 up there are at least 40 tenths, so there is always a digit before the separator.
    u32 tenths = u32(kb * 10u) / 1024;
    std::string t = digits(tenths);
    return String::create(t.substr(0, t.size() - 1) + uiText(Txt::DecimalSeparator)->str() + t.back() + " MB/s");
}

Ref<String> formatClock(u64 s) {
    u64 hours = s / 3600;
    std::string out;
    // Hours appear only when there are some: 125 seconds give "02:05", 3725 give "01:02:05".
    if (hours) out = two(u32(hours)) + ":";
    out += two((s / 60) % 60) + ":" + two(s % 60);
    return String::create(out);
}

Ref<String> formatMinutes(u64 s) {
    // Started minutes count in full: 61 seconds show as 2 minutes, and 3601 as 1:01 hours.
    u64 m = (s + 59) / 60;
    u64 hours = m / 60, minutes = m % 60;
    if (hours) return String::create(digits(hours) + ":" + two(minutes) + " " + uiText(Txt::HoursUnit)->str());
    return String::create(digits(minutes) + " " + uiText(Txt::MinutesUnit)->str());
}

Ref<Medium> wholeDeviceMedium(const Ref<BlockDev>& device) {
    return Ref<Medium>(new Medium(device, ALL_ONES64, nullptr));
}

std::vector<u32> sortUnsigned(const std::vector<u32>& values) {
    std::vector<u32> v = values;
    std::sort(v.begin(), v.end());
    return v;
}

u32 countDistinct(const std::vector<u32>& values) {
    // An empty selection counts as one, not zero.
    if (values.empty()) return 1;
    return u32(std::set<u32>(values.begin(), values.end()).size());
}

Ref<String> driveNumberList(const std::vector<u32>& values) {
    std::string out;
    for (u32 v : sortUnsigned(values)) out += (out.empty() ? "#" : ", #") + digits(u64(v) + 1);
    return String::create(out);
}

// Keeps the given order, since sorting one list would break the pairs. Drives {0, 1} with
// partitions {2, 0} give "#1:3, #2:1"; entries without a partner are dropped.
Ref<String> partitionPairList(const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    std::string out;
    for (size_t i = 0; i < drives.size() && i < partitions.size(); ++i)
        out += (i ? ", #" : "#") + digits(u64(drives[i]) + 1) + ":" + digits(u64(partitions[i]) + 1);
    return String::create(out);
}

Ref<String> describeDriveNumbers(const std::vector<u32>& values) {
    return uiText(values.size() == 1 ? Txt::Drive : Txt::Drives)->concat(" ")->concat(driveNumberList(values));
}

Ref<String> describePartitionNumbers(const std::vector<u32>& values) {
    return uiText(values.size() == 1 ? Txt::Partition : Txt::Partitions)->concat(" ")->concat(driveNumberList(values));
}

Ref<String> describePartitionPairs(const std::vector<u32>& drives, const std::vector<u32>& partitions) {
    return uiText(drives.size() == 1 ? Txt::Partition : Txt::Partitions)
        ->concat(" ")
        ->concat(partitionPairList(drives, partitions));
}

Ref<String> padToWidth(const Ref<String>& text, const Ref<WinFont>& font, u32 width, bool inFront) {
    if (!text || !font) return text;
    u32 have = font->width(text);
    if (have >= width) return text;
    // Each 0x80 is one pixel wide, so the missing width is also the number of characters. Text
    // that is already wide enough comes back uncut.
    std::string pad(width - have, '\x80');
    return String::create(inFront ? pad + text->str() : text->str() + pad);
}

// Cuts the first token off the holder, so it can be called until it returns null. "a;b" gives "a",
// then "b" with the holder set to null, then null. With "a;" the empty rest ends the loop and is
// not returned as a token.
Ref<String> takeToken(Ref<String>* holder, char separator) {
    if (!holder || !*holder || (*holder)->isEmpty()) return nullptr;
    std::string s = (*holder)->str();
    size_t at = s.find(separator);
    if (at == std::string::npos) {
        Ref<String> all = *holder;
        *holder = nullptr;
        return all;
    }
    *holder = String::create(s.substr(at + 1));
    return String::create(s.substr(0, at));
}

Ref<String> trimLeading(const Ref<String>& t) {
    if (!t) return nullptr;
    const std::string& s = t->str();
    size_t a = 0;
    while (a < s.size() && isBlank(s[a])) ++a;
    return String::create(s.substr(a));
}

Ref<String> trimTrailing(const Ref<String>& t) {
    if (!t) return nullptr;
    const std::string& s = t->str();
    size_t b = s.size();
    while (b > 0 && isBlank(s[b - 1])) --b;
    return String::create(s.substr(0, b));
}

Ref<String> trimString(const Ref<String>& t) { return trimTrailing(trimLeading(t)); }

Ref<String> stripImageExtension(const Ref<String>& t) {
    // A name that is nothing but the extension is kept, so the result does not become empty.
    if (!t || t->length() <= 4) return t;
    if (t->substring(t->length() - 4)->equals(".img")) return t->substring(0, t->length() - 4);
    return t;
}

Ref<String> fillIn(const Ref<String>& text, const std::vector<Ref<String>>& values) {
    const std::string& t = text ? text->str() : std::string();
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // "%1" selects values[0]. A character below '1' wraps to a huge index and fails the range
        // test, as does a '%' at the very end, so both are copied as they stand.
        size_t n = i + 1 < t.size() ? size_t(t[i + 1] - '1') : values.size();
        if (t[i] == '%' && n < values.size() && n < 9) {
            // A null value removes its placeholder. Inserted text is not scanned again, so a '%'
            // within a value stays literal.
            if (values[n]) out += values[n]->str();
            ++i;
        } else {
            out += t[i];
        }
    }
    return String::create(out);
}
