/*
 * Turns the INI text of a machine description into checked structures, and those into QEMU's
 * argument list. load reads the file and hands its text and folder to parse, which goes through
 * the sections in file order and stops at the first bad one. Order matters: a USB device or fault
 * must name a controller from an earlier section. qemuArgs then works from the memory size,
 * controllers and devices; drives, faults and the hardware mask do not appear in its arguments.
 */
#include "MachineDesc.h"
#include <cctype>
#include <fstream>
#include <sstream>
#include "platform/inifile/IniFile.h"

namespace {

// Ids, bus names and serials that pass here go into QEMU options unescaped, so commas, equals
// signs and dots must stay out. The cast to u8 below matters because isalnum is undefined for
// negative char values.
bool plainName(const std::string& s) {
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!std::isalnum(u8(c)) && c != '-' && c != '_') return false;
    return true;
}

// USB port paths: "2", or "1.3" behind a hub.
bool portPath(const std::string& s) {
    if (s.empty() || s.size() > 16 || s.front() == '.' || s.back() == '.') return false;
    for (char c : s)
        if (!std::isdigit(u8(c)) && c != '.') return false;
    return true;
}

// At most ten characters means at most eight digits after 0x, which fit 32 bits. "0x1F" gives 1,
// then 1 * 16 + 15 = 31. *out is written only on success.
bool hexNumber(const std::string& s, u32* out) {
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    u32 v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        if (!std::isxdigit(u8(s[i]))) return false;
        v = v * 16 + u32(std::isdigit(u8(s[i])) ? s[i] - '0' : (std::tolower(u8(s[i])) - 'a' + 10));
    }
    *out = v;
    return true;
}

bool number(const std::string& s, u32 low, u32 high, u32* out) {
    // Nine digits reach 999999999 at most, so the sum below cannot overflow before the range is
    // checked.
    if (s.empty() || s.size() > 9) return false;
    u32 v = 0;
    for (char c : s) {
        if (!std::isdigit(u8(c))) return false;
        v = v * 10 + u32(c - '0');
    }
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// A null lookup becomes an empty string, so callers test for emptiness alone and keep their
// defaults then.
std::string value(const Ref<IniFile>& ini, u32 section, const char* key) {
    Ref<String> v = ini->value(section, String::create(key));
    return v ? v->str() : std::string();
}

std::string pathFrom(const std::string& folder, const std::string& p) {
    // An empty path stays empty rather than becoming the folder, which lets callers still detect a
    // missing image.
    if (p.empty() || p[0] == '/' || folder.empty()) return p;
    return folder + "/" + p;
}

// A hexadecimal digit (upper case, as the platform writes them) up to high.
bool digit(char c, u32 high) {
    // 99 lies above every limit passed in, so lower-case letters and other characters fail.
    u32 v = c >= '0' && c <= '9' ? u32(c - '0') : c >= 'A' && c <= 'F' ? u32(c - 'A' + 10) : 99;
    return v <= high;
}

}  // namespace

bool MachineDesc::bootedDriveName(const std::string& n) {
    if (n == "/dev/floppy/0") return true;
    // The length is tested first, which keeps the indexing in range. "IDEF11" passes; "IDE020"
    // fails because its fifth character may only be 0 or 1.
    if (n.size() == 6 && n.compare(0, 3, "IDE") == 0) return digit(n[3], 15) && digit(n[4], 1) && digit(n[5], 1);
    if (n.size() == 7 && n.compare(0, 4, "SCSI") == 0) return digit(n[4], 15) && digit(n[5], 15) && n[6] == '0';
    if (n.size() == 6 && n.compare(0, 2, "FW") == 0)
        return digit(n[2], 3) && n.compare(3, 2, "BD") == 0 && digit(n[5], 15);
    if (n.size() == 7 && n.compare(0, 4, "AHCI") == 0) return digit(n[4], 7) && digit(n[5], 7) && n[6] == '0';
    return false;
}

std::string MachineDesc::standInSocket(const std::string& dir, const std::string& id) {
    return dir + "/" + id + ".dev";
}

std::string MachineDesc::escapeOption(const std::string& value) {
    // QEMU splits option values at commas; a doubled comma stands for one.
    std::string out;
    for (char c : value) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

bool MachineDesc::load(const std::string& path, MachineDesc* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "machine description " + path + " cannot be read";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    size_t slash = path.rfind('/');
    // A path without a slash takes "." as its folder, so an image "stick.img" becomes
    // "./stick.img".
    return parse(all.str(), slash == std::string::npos ? "." : path.substr(0, slash), out, error);
}

namespace {
// A USB device section; the problem, or empty when the device is added.
std::string readUsbDevice(const Ref<IniFile>& ini, u32 s, const std::string& kind, const std::string& id,
                          const std::string& folder, MachineDesc* out) {
    // The device is built in a local and appended only at the end, so a problem leaves
    // out->devices as it was.
    MachineDesc::UsbDevice d;
    d.kind = kind;
    // The default id counts the devices added so far: a third device without an id becomes "dev2".
    d.id = id.empty() ? "dev" + std::to_string(out->devices.size()) : id;
    d.bus = value(ini, s, "bus");
    d.port = value(ini, s, "port");
    if (!plainName(d.id) || !plainName(d.bus)) return "bad id or bus";
    if (!d.port.empty() && !portPath(d.port)) return "bad port";
    bool known = false;
    for (const MachineDesc::Controller& c : out->controllers) known = known || c.id == d.bus;
    if (!known) return "bus " + d.bus + " is no controller described before";
    if (kind == "usb-storage" || kind == "usb-bot") {
        d.image = pathFrom(folder, value(ini, s, "image"));
        if (d.image.empty()) return "image missing";
        std::string bs = value(ini, s, "blocksize");
        if (!bs.empty() && bs != "512" && bs != "4096") return "blocksize is 512 or 4096";
        // An absent blocksize falls to 512, as any other value was refused just above.
        d.blockSize = bs == "4096" ? 4096 : 512;
        d.removable = value(ini, s, "removable") == "1";
        d.serial = value(ini, s, "serial");
        if (!d.serial.empty() && !plainName(d.serial)) return "bad serial";
    }
    if (kind == "usb-bot") {
        if (d.removable) return "removable is for usb-storage only";
        // The list ends at the first gap: with image1 and image3 but no image2, only image1 is
        // taken. qemuArgs numbers the units by position, so the key numbers and LUNs agree.
        for (u32 lun = 1; lun < 8; ++lun) {
            std::string more = value(ini, s, ("image" + std::to_string(lun)).c_str());
            if (more.empty()) break;
            d.moreUnits.push_back(pathFrom(folder, more));
        }
    }
    if (kind == "usb-floppy") {
        // Unlike the storage kinds, an empty image is accepted here and means a drive without a
        // medium.
        d.image = pathFrom(folder, value(ini, s, "image"));
        d.writeProtected = value(ini, s, "writeprotect") == "1";
    }
    out->devices.push_back(d);
    return "";
}
}  // namespace

// *out is reset first and filled as sections pass, so after false it can hold the entries read
// before the bad section.
bool MachineDesc::parse(const std::string& text, const std::string& folder, MachineDesc* out, std::string* error) {
    *out = MachineDesc();
    Ref<IniFile> ini = IniFile::parse(text);
    // Sections are counted from 1 in the message. The constant false result lets callers report
    // and return in one statement.
    auto bad = [&](u32 s, const std::string& what) {
        *error =
            "machine description, section " + std::to_string(s + 1) + " [" + ini->sectionName(s)->str() + "]: " + what;
        return false;
    };
    for (u32 s = 0; s < ini->sectionCount(); ++s) {
        std::string kind = ini->sectionName(s)->toLower()->str();
        std::string id = value(ini, s, "id");
        if (kind == "machine") {
            std::string m = value(ini, s, "memory");
            // number stores into the field only when the value is in range; without the key the
            // default memory size stays.
            if (!m.empty() && !number(m, 16, 2048, &out->memoryMiB)) return bad(s, "memory must be 16..2048 MiB");
            std::string mask = value(ini, s, "hwmask");
            if (!mask.empty() && !hexNumber(mask, &out->hwMask)) return bad(s, "hwmask is hexadecimal (0x...)");
        } else if (kind == "ehci" || kind == "ohci" || kind == "uhci") {
            // The default id uses the count of controllers of all kinds, so an unnamed OHCI after
            // one EHCI becomes "ohci1".
            Controller c{kind, id.empty() ? kind + std::to_string(out->controllers.size()) : id, 0};
            if (!plainName(c.id)) return bad(s, "bad id");
            std::string n = value(ini, s, "companions");
            if (!n.empty() && (kind != "ehci" || !number(n, 0, 3, &c.companions)))
                return bad(s, "companions are 0..3, for EHCI only");
            c.biosOwned = value(ini, s, "biosowned") == "1";
            if (c.biosOwned && kind != "ehci") return bad(s, "biosowned is for EHCI only");
            out->controllers.push_back(c);
        } else if (kind == "usb-storage" || kind == "usb-bot" || kind == "usb-mouse" || kind == "usb-hub" ||
                   kind == "usb-kbd" || kind == "usb-floppy") {
            std::string problem = readUsbDevice(ini, s, kind, id, folder, out);
            if (!problem.empty()) return bad(s, problem);
        } else if (kind == "fault") {
            Fault f;
            f.controller = value(ini, s, "controller");
            bool known = false;
            for (const Controller& c : out->controllers) known = known || c.id == f.controller;
            if (!known) return bad(s, "controller " + f.controller + " is none described before");
            // The checks run left to right, so the range and evenness tests see an offset that has
            // already been parsed.
            if (!hexNumber(value(ini, s, "offset"), &f.offset) || f.offset >= 0x1000 || f.offset % 2 ||
                !hexNumber(value(ini, s, "mask"), &f.mask) || !hexNumber(value(ini, s, "value"), &f.value))
                return bad(s, "offset (even, below 0x1000), mask and value are hexadecimal (0x...)");
            out->faults.push_back(f);
        } else if (kind == "drive") {
            Drive d{value(ini, s, "name"), pathFrom(folder, value(ini, s, "image"))};
            if (!bootedDriveName(d.name))
                return bad(s, "name is no booted drive name (IDE000, SCSI000, FW0BD0, AHCI000, /dev/floppy/0)");
            if (d.image.empty()) return bad(s, "image missing");
            // A name identifies one drive, so a second section with it is refused; two names may
            // share an image.
            for (const Drive& other : out->drives)
                if (other.name == d.name) return bad(s, "drive " + d.name + " described twice");
            out->drives.push_back(d);
        } else {
            return bad(s, "unknown kind");
        }
    }
    return true;
}

// Expects a description that parse has accepted: ids and ports are joined in as they are, while
// file and socket paths go through escapeOption. The RAM size appears twice, in -m and in the
// memory backend, and QEMU needs both to agree. share=on makes guest writes reach the RAM file,
// where another process mapping it can see them. wait=off lets QEMU start before anyone connects
// to its sockets.
std::vector<std::string> MachineDesc::qemuArgs(const std::string& dir) const {
    std::string mem = std::to_string(memoryMiB) + "M";
    std::vector<std::string> a = {
        "-M", "pc,memory-backend=ram0", "-nodefaults", "-display", "none", "-m", mem, "-object",
        "memory-backend-file,id=ram0,size=" + mem + ",mem-path=" + escapeOption(dir + "/ram") + ",share=on", "-qtest",
        "unix:" + escapeOption(dir + "/qtest.sock") + ",server=on,wait=off", "-qtest-log", "/dev/null", "-qmp",
        "unix:" + escapeOption(dir + "/qmp.sock") + ",server=on,wait=off",
        // The halting disk boots first: a stick image may carry a boot signature of its own.
        "-drive", "file=" + escapeOption(dir + "/halt.img") + ",format=raw,if=none,id=halt", "-device",
        "ide-hd,drive=halt,bootindex=0"};
    for (const Controller& c : controllers) {
        if (c.kind == "ehci") {
            a.insert(a.end(), {"-device", "ich9-usb-ehci1,id=" + c.id});
            // Each UHCI companion serves two ports of the EHCI root hub, so three companions get
            // firstport 0, 2 and 4. masterbus ties them to the EHCI's bus.
            for (u32 i = 0; i < c.companions; ++i)
                a.insert(a.end(), {"-device", "ich9-usb-uhci" + std::to_string(i + 1) + ",id=" + c.id + "-uhci" +
                                                  std::to_string(i + 1) + ",masterbus=" + c.id +
                                                  ".0,firstport=" + std::to_string(2 * i)});
        } else if (c.kind == "ohci") {
            a.insert(a.end(), {"-device", "pci-ohci,id=" + c.id});
        } else {
            a.insert(a.end(), {"-device", "piix3-usb-uhci,id=" + c.id});
        }
    }
    for (const UsbDevice& d : devices) {
        // A stand-in device is a redirected one: QEMU carries its transfers to our socket.
        bool standIn = d.kind == "usb-floppy";
        // QEMU names a controller's first bus after its id with ".0" added, so bus "ehci" becomes
        // "ehci.0".
        std::string dev = (standIn ? "usb-redir" : d.kind) + ",id=" + d.id + ",bus=" + d.bus + ".0";
        if (standIn) {
            a.insert(a.end(),
                     {"-chardev", "socket,id=chr-" + d.id + ",path=" + escapeOption(standInSocket(dir, d.id))});
            dev += ",chardev=chr-" + d.id;
        }
        if (!d.port.empty()) dev += ",port=" + d.port;
        if (d.kind == "usb-storage") {
            // if=none keeps QEMU from attaching the drive by itself; the device claims it through
            // the drv- id.
            a.insert(a.end(), {"-drive", "if=none,id=drv-" + d.id + ",format=raw,file=" + escapeOption(d.image)});
            dev += ",drive=drv-" + d.id;
            if (d.blockSize == 4096) dev += ",logical_block_size=4096,physical_block_size=4096";
            if (d.removable) dev += ",removable=on";
            if (!d.serial.empty()) dev += ",serial=" + d.serial;
        }
        if (d.kind == "usb-bot") {
            // The bulk-only device first, then one SCSI disk per unit on its bus.
            if (!d.serial.empty()) dev += ",serial=" + d.serial;
            a.insert(a.end(), {"-device", dev});
            // The main image becomes LUN 0 and moreUnits follow from 1. For id "bot" with one
            // further image the drives are drv-bot-0 and drv-bot-1, both disks on bus bot.0 with
            // scsi-id 0.
            std::vector<std::string> images{d.image};
            images.insert(images.end(), d.moreUnits.begin(), d.moreUnits.end());
            for (size_t lun = 0; lun < images.size(); ++lun) {
                std::string drive = "drv-" + d.id + "-" + std::to_string(lun);
                std::string disk =
                    "scsi-hd,bus=" + d.id + ".0,scsi-id=0,lun=" + std::to_string(lun) + ",drive=" + drive;
                if (d.blockSize == 4096) disk += ",logical_block_size=4096,physical_block_size=4096";
                a.insert(a.end(), {"-drive", "if=none,id=" + drive + ",format=raw,file=" + escapeOption(images[lun]),
                                   "-device", disk});
            }
            // This kind's own -device was added before its disks, which need its bus; falling
            // through would add it a second time.
            continue;
        }
        a.insert(a.end(), {"-device", dev});
    }
    return a;
}
