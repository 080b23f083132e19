/*
 * Builds the service name and the display texts from a device's hub and its raw inquiry bytes,
 * with fallbacks where the hub or a text is null.
 */
#include "BlockServiceTexts.h"
#include "platform/textio/StrConv.h"

namespace blockservicetexts {

std::string serviceName(const Ref<USBDeviceInt>& device, const char* kind) {
    Ref<USBHubInt> hub = device->getHub();
    std::string n = "USB";
    // Without a hub the type is left out and the index counts as 0.
    n += hub ? hub->typeName()->str() : std::string();
    n += StrConv::hex(hub ? hub->controllerIndex() : 0)->str();
    n += kind;
    n += StrConv::hex(device->number())->str();
    return n;
}

Ref<String> inquiryText(const u8* field, u32 length, bool dropHighBytes) {
    std::string s;
    for (u32 i = 0; i < length; ++i) {
        u8 c = field[i];
        if (c <= 0x1F || (c >= 0x80 && dropHighBytes)) continue;
        // With the final trim below, "  AB  C " becomes "AB C".
        if (c == ' ' && (s.empty() || (i > 0 && field[i - 1] == ' '))) continue;
        // Bytes outside plain ASCII have no agreed meaning in these fields.
        s += c >= 0x80 ? '?' : char(c);
    }
    if (!s.empty() && s.back() == ' ') s.pop_back();
    return String::create(s);
}

Ref<String> busText(const Ref<USBDeviceInt>& device) {
    Ref<USBHubInt> hub = device ? device->getHub() : nullptr;
    Ref<String> type = hub ? hub->typeName() : String::create("");
    // Any other type, also the empty one used when there is no device or hub, gives the UHCI text.
    return String::create(type->equals("EHCI")   ? "USB 2.0 (EHCI)"
                          : type->equals("OHCI") ? "USB 1.1 (OHCI)"
                                                 : "USB 1.0 (UHCI)");
}

// "ABC" and "X1" give "ABC X1", "ABC" and "-X1" give "ABC-X1"; a null text counts as empty.
Ref<String> deviceName(const Ref<String>& vendor, const Ref<String>& product) {
    std::string v = vendor ? vendor->str() : "", p = product ? product->str() : "";
    return String::create(v.empty() || (!p.empty() && p[0] == '-') ? v + p : v + " " + p);
}

}  // namespace blockservicetexts
