#pragma once
#include <vector>
#include "USBInterfaces.h"
#include "platform/inifile/IniFile.h"

// One row of usb.inf.
struct USBServiceEntry {
    u32 value;
    u32 mask;  // bits not compared
    Ref<String> library;
    Ref<String> argument;
};

// Chooses the class service of an interface from usb.inf, by product and
// vendor id first and by interface class second, and starts it.
class USBServiceRegistry : public virtual Object {
public:
    // Rows of an INI file; null gives an empty registry.
    static Ref<USBServiceRegistry> create(const Ref<IniFile>& ini);
    // The process's registry, read from "usb.inf" in the program's folder on
    // the first call.
    static Ref<USBServiceRegistry> instance();
    // Tests put their own rows in place of the file's; null reads the file again.
    static void replaceInstance(const Ref<USBServiceRegistry>& registry);

    // 0 a service took the interface, 100 the hub driver could not start,
    // 1000 no row, no library or no export; otherwise the service's result.
    int dispatch(Ref<USBDeviceInt> device, u32 interfaceIndex, u32 classInformation, u32 productVendor, u32 classBytes);

    const std::vector<USBServiceEntry>& productRows() const { return pv; }
    const std::vector<USBServiceEntry>& classRows() const { return cls; }

private:
    USBServiceRegistry() = default;
    void readSection(const Ref<IniFile>& ini, const char* name, bool classSection);
    const USBServiceEntry* match(u32 productVendor, u32 classBytes) const;
    std::vector<USBServiceEntry> pv;
    std::vector<USBServiceEntry> cls;
};
