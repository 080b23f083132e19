/*
 * Turns usb.inf into two ordered tables, one of product and vendor ids and one of interface
 * classes, and starts the service that the first fitting row names. dispatch() takes hubs out
 * before any lookup and gives them to the built-in USBHubDevice; for the rest it loads the row's
 * library and calls its exported create function. One registry is shared by the process, built on
 * first use under instanceLock.
 */
#include "USBServiceRegistry.h"
#include <mutex>
#include <string>
#include "USBHubDevice.h"
#include "platform/loader/Binary.h"
#include "platform/textio/StdIO.h"

namespace {
std::mutex instanceLock;
// Gives the slot itself, so that callers can assign to it; they must hold instanceLock.
Ref<USBServiceRegistry>& shared() {
    static Ref<USBServiceRegistry> r;
    return r;
}

// A hexadecimal id piece; anything else reads as far as it is a number.
u32 hexPiece(const std::string& s) {
    // "1Fz" gives 0x1F and an empty string 0. Beyond eight digits the first ones are shifted out.
    u32 v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        v = v << 4 | u32(d);
    }
    return v;
}

// Splits at sep into at most max pieces; the last piece keeps the rest.
std::vector<std::string> split(const std::string& s, char sep, size_t max) {
    // With max 3, "3:1:2:9" gives "3", "1" and "2:9". There is at least one piece even for an
    // empty string, so callers read the first without a check.
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < max) {
        size_t at = s.find(sep, start);
        if (at == std::string::npos) break;
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(s.substr(start));
    return out;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}
}  // namespace

Ref<USBServiceRegistry> USBServiceRegistry::create(const Ref<IniFile>& ini) {
    Ref<USBServiceRegistry> r(new USBServiceRegistry());
    if (ini) {
        r->readSection(ini, "PV", false);
        r->readSection(ini, "CLASS", true);
    }
    return r;
}

Ref<USBServiceRegistry> USBServiceRegistry::instance() {
    std::lock_guard<std::mutex> g(instanceLock);
    // The lock is held while the file is read, so two first callers do not both read it.
    if (!shared()) shared() = create(IniFile::create(String::create(Binary::programFolder() + "/usb.inf")));
    return shared();
}

void USBServiceRegistry::replaceInstance(const Ref<USBServiceRegistry>& registry) {
    std::lock_guard<std::mutex> g(instanceLock);
    shared() = registry;
}

void USBServiceRegistry::readSection(const Ref<IniFile>& ini, const char* name, bool classSection) {
    u32 section = ini->findSection(name);
    if (section == ALL_ONES32) return;
    std::vector<std::pair<u32, u32>> pending;  // value, mask
    for (u32 e = 0; e < ini->entryCount(section); ++e) {
        std::string key = ini->entryKey(section, e)->str();
        std::string value = ini->entryValue(section, e)->str();
        // An entry without a key carries its ids in the value; it names no library and waits for a
        // later entry that does.
        std::vector<std::string> pieces = split(key.empty() ? value : key, ':', classSection ? 3 : 2);
        u32 v = 0, mask = 0;
        if (classSection) {
            for (size_t k = 0; k < pieces.size(); ++k) {
                std::string p = trimmed(pieces[k]);
                // The pieces fill the bytes from the top, at shifts 16, 8 and 0: "3:1:*" gives
                // value 0x030100 and mask 0xFF. Missing pieces stay 0 and are compared, so "9"
                // fits only 0x090000.
                u32 shift = 16 - 8 * u32(k);
                if (p == "*") mask |= 0xFFu << shift;
                else v |= (hexPiece(p) & 0xFF) << shift;
            }
        } else {
            u32 productId = hexPiece(trimmed(pieces[0])) & 0xFFFF;
            u32 vendorId = pieces.size() > 1 ? hexPiece(trimmed(pieces[1])) & 0xFFFF : 0;
            // The file has the product first, but the vendor goes in the upper half: "1234:abcd"
            // becomes 0xABCD1234.
            v = vendorId << 16 | productId;
        }
        pending.push_back({v, mask});
        if (key.empty()) continue;
        std::vector<std::string> words = split(value, ' ', 2);
        Ref<String> library = words[0].empty() ? nullptr : String::create(words[0]);
        Ref<String> argument = words.size() > 1 ? String::create(trimmed(words[1])) : nullptr;
        // All waiting ids get this entry's library and argument, in file order. Ids with no keyed
        // entry after them make no row.
        for (const auto& p : pending) (classSection ? cls : pv).push_back({p.first, p.second, library, argument});
        pending.clear();
    }
}

// The first fitting row wins, so a narrow row must stand before a wildcard. The pointer leads into
// this registry's tables and is good only while the registry lives.
const USBServiceEntry* USBServiceRegistry::match(u32 productVendor, u32 classBytes) const {
    // Ids of a device whose descriptor could not be read are no ids.
    for (size_t i = 0; productVendor != ALL_ONES32 && i < pv.size(); ++i) {
        const USBServiceEntry& row = pv[i];
        if ((row.value & ~row.mask) != (productVendor & ~row.mask)) continue;
        if (row.library) return &row;
        break;  // matched without a library: the class decides
    }
    // A class row without a library ends the search with null, which lets it shut out a later,
    // wider row.
    for (const USBServiceEntry& row : cls)
        if ((row.value & ~row.mask) == (classBytes & ~row.mask)) return row.library ? &row : nullptr;
    return nullptr;
}

int USBServiceRegistry::dispatch(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation, u32 productVendor,
                                 u32 classBytes) {
    if (!device) return 1000;
    // Class 9 is the USB hub class. It is tested before the tables, so no row can replace the
    // built-in driver for hubs whose low byte is 0.
    if ((classBytes >> 16 & 0xFF) == 9 && (classBytes & 0xFF) == 0) {
        Ref<USBHubInt> upstream = device->getHub();
        // Each external hub adds 1 to the depth of the one above, which bounds the chain: an
        // upstream depth of 6 is accepted, 7 is not.
        if (!upstream || upstream->hubDepth() > 6) return 100;
        Ref<USBHubDevice> hub = USBHubDevice::start(device);
        // Also done when the start failed: slot 0 then gets null and the unplug notice is turned
        // off.
        device->setService(0, hub);
        device->setNotifyOnUnplug(bool(hub));
        return hub ? 0 : 100;
    }
    const USBServiceEntry* row = match(productVendor, classBytes);
    if (!row) return 1000;
    if (!Binary::load(row->library)) {
        StdIO::line(std::string("SERVICE LIBRARY NOT LOADED: ") + row->library->cstr());
        return 1000;
    }
    // The cast checks nothing, so a library's export must have exactly the signature of
    // USBCreateServiceFn.
    auto create = reinterpret_cast<USBCreateServiceFn>(Binary::info(row->library, USB_CREATE_SERVICE));
    if (!create) return 1000;
    return create(device, interfaceIndex, classInformation, row->argument);
}
