/*
 * Runs the export from parsed arguments to exit status: it scans for devices that open, lets the
 * user pick one on a text menu and hands the choice to exportTo. A device travels through the menu
 * as one "::"-joined string, which is split again for its description when drawn and for its name
 * when opened. All messages pass through the printer out, while colours and cursor are set on the
 * console directly, so the order of flushes matters. Failures collect in the flag failed, which
 * run turns into the status after the terminal is restored.
 */
#include "LogExport.h"
#include "DeviceNames.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/inputcodes/KeyCodes.h"
#include "platform/system/Mem.h"
#include "platform/system/Thd.h"

namespace {
constexpr u32 WHITE = 0xFFFFFF, DARK_BLUE = 0x80, LIGHT_GREY = 0xC0C0C0, BLACK = 0;

// Pads with spaces and never cuts: text already as long as width comes back unchanged. With right
// set, "7" at width 2 becomes " 7".
std::string padded(const std::string& s, size_t width, bool right) {
    if (s.size() >= width) return s;
    std::string fill(width - s.size(), ' ');
    return right ? fill + s : s + fill;
}
}  // namespace

LogExportArgs LogExportArgs::parse(const std::vector<Ref<String>>& args) {
    LogExportArgs a;
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] && args[i]->equalsExact("--nousb")) a.noUsb = true;
    // Tested before argument 1 is read below, so a missing or null one is never dereferenced.
    if (args.size() < 2 || !args[1]) {
        a.missing = true;
        return a;
    }
    if (args[1]->equalsExact("log")) {
        a.logMode = true;
        a.partTable = args.size() == 3 && args[2] && args[2]->equalsExact("parttable");
    } else {
        a.fileName = args[1];
    }
    return a;
}

Ref<String> DeviceEntry::make(const char* kind, const std::string& description, const std::string& name) {
    return String::create(std::string(kind) + "::" + description + "::" + name);
}

// In "f::Legacy Floppy Drive::/dev/floppy/0" first is 1 and last is 22, so the description is the
// 22 - 1 - 2 = 19 characters from 3 and the name starts at 24. Text without "::" is taken as a
// bare name; with a single "::" the description stays empty.
DeviceEntry DeviceEntry::split(const Ref<String>& entry) {
    DeviceEntry e;
    const std::string& s = entry->str();
    size_t first = s.find("::"), last = s.rfind("::");
    if (first == std::string::npos) {
        e.name = s;
        return e;
    }
    e.kind = s.substr(0, first);
    e.name = s.substr(last + 2);
    if (last > first) e.description = s.substr(first + 2, last - first - 2);
    return e;
}

// Replaces byte for byte, so the length stays the same; 0xA0 and above pass, and null gives an
// empty string.
std::string consoleText(const Ref<String>& text) {
    std::string s = text ? text->str() : std::string();
    for (char& c : s) {
        u8 b = u8(c);
        // Bytes that a terminal takes as commands never reach it from a device.
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) c = '?';
    }
    return s;
}

// A device counts as present when its name opens. With USB included this tries 12192 floppy and
// 12240 disk names, one open for each.
Ref<TList<Ref<String>>> scanDevices(bool noUsb) {
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    if (BlockDev::create(String::create("/dev/floppy/0")))
        list->add(DeviceEntry::make("f", "Legacy Floppy Drive", "/dev/floppy/0"));
    if (noUsb) return list;
    for (const std::string& name : DeviceNames::usbFloppies())
        if (BlockDev::create(String::create(name))) list->add(DeviceEntry::make("f", "USB Floppy Drive 3\xBD\"", name));
    for (const std::string& name : DeviceNames::usbDisks()) {
        Ref<BlockDev> dev = BlockDev::create(String::create(name));
        // The text comes from the device itself, so it is filtered before it can reach the menu;
        // the name is kept unfiltered because the device is opened by it later.
        if (dev) list->add(DeviceEntry::make("d", "USB Mass Storage Device " + consoleText(dev->name()), name));
    }
    return list;
}

// Counter 7 gives DUPLO007.LOG. The null past 999 is also what ends the search loop in exportLogs.
Ref<String> logFileName(u32 counter) {
    if (counter < 1 || counter > 999) return nullptr;
    std::string digits = std::to_string(counter);
    while (digits.size() < 3) digits = "0" + digits;
    return String::create("DUPLO" + digits + ".LOG");
}

// Adds 32 bytes and the file name to the content.
std::string logSection(const std::string& fileName, const std::string& content) {
    return "\r\n\r\n**********\r\n" + fileName + "\r\n**********\r\n\r\n" + content;
}

// Needs at least one entry: with none, UP from 0 would give -1, which is MENU_ABORT. run leaves on
// an empty list before the menu starts. The selection wraps, so of 3 entries UP from 0 gives 2 and
// DOWN from 2 gives 0.
int menuKey(int selection, u32 keyCode, u32 entries) {
    int count = int(entries);
    switch (keyCode) {
    case Key::ESC: return MENU_ABORT;
    case Key::ENTER:
    case Key::KP_ENTER: return MENU_DONE;
    case Key::UP: return selection > 0 ? selection - 1 : count - 1;
    case Key::DOWN: return selection + 1 < count ? selection + 1 : 0;
    default: return selection;
    }
}

// The terminal must not be null, since its console is fetched at once.
LogExport::LogExport(const LogExportArgs& args, const Ref<TerminalMan>& terminal)
    : args(args), terminal(terminal), console(terminal->console()) {
    out = CharPrinter::create(CharWriter::create(console->out()));
}

void LogExport::leave(int status) {
    out->flush();
    terminal->restore();
    Proc::exit(status);
}

// Does not end the run: the caller has to return by itself, and exportTo still syncs the volume
// afterwards.
void LogExport::fail(const std::string& reason) {
    out->str("Error: ").str(reason).endl();
    failed = true;
}

int LogExport::run() {
    out->str("logexport main").endl();
    if (args.missing) {
        out->str("Usage: logexport log [parttable] [--nousb] | logexport FILENAME [--nousb]").endl();
        leave(EXIT_FAILED);
    }
    Ref<TList<Ref<String>>> devices = scanDevices(args.noUsb);
    if (devices->size() == 0) {
        out->str("No devices found...").endl();
        leave(EXIT_DONE);
    }
    int chosen = chooseDevice(devices);
    if (chosen < 0) {
        out->str("Aborted by user.").endl();
        leave(EXIT_DONE);
    }
    exportTo(DeviceEntry::split(devices->get(u32(chosen))));
    // Same steps as leave, but returning lets main stop the machine.
    out->flush();
    terminal->restore();
    return failed ? EXIT_FAILED : EXIT_DONE;
}

int LogExport::chooseDevice(const Ref<TList<Ref<String>>>& devices) {
    console->setColours(WHITE, DARK_BLUE);
    console->clear();
    out->endl().endl().endl().str("  THE FOLLOWING DEVICES ARE AVAILABLE:").endl().endl();
    int selection = 0;
    for (;;) {
        drawDeviceMenu(devices, selection);
        u8 event[TerminalMan::EVENT_BYTES];
        // Input that has ended can choose nothing: the run is aborted.
        if (!terminal->nextEvent(event)) {
            selection = MENU_ABORT;
            break;
        }
        // Other events change nothing; the menu is just drawn again.
        if (event[0] != TerminalMan::EVENT_KEY) continue;
        int next = menuKey(selection, getLE32(event + 2), devices->size());
        // Leaves before the assignment below, so selection still holds the chosen index and not
        // MENU_DONE.
        if (next == MENU_DONE) break;
        selection = next;
        if (selection == MENU_ABORT) break;
    }
    console->setColours(WHITE, BLACK);
    console->clear();
    return selection;
}

void LogExport::drawDeviceMenu(const Ref<TList<Ref<String>>>& devices, int selection) {
    // The heading printed by chooseDevice fills rows 0 to 4, so the list starts at row 5 and a
    // redraw overwrites it in place.
    console->setCursor(0, 5);
    for (u32 i = 0; i < devices->size(); ++i) {
        console->setColours(WHITE, DARK_BLUE);
        out->str("  ");
        // Text still held in the printer would take the colours set next, and the margin would be
        // highlighted too.
        out->flush();
        if (int(i) == selection) console->setColours(DARK_BLUE, WHITE);
        else console->setColours(WHITE, DARK_BLUE);
        out->str(padded(std::to_string(i + 1), 2, true)).str(": ");
        out->str(padded(DeviceEntry::split(devices->get(i)).description, 70, false)).endl();
        console->setColours(WHITE, DARK_BLUE);
    }
    console->setColours(LIGHT_GREY, DARK_BLUE);
    out->endl().str("  Use arrow keys to change, Enter to select, Esc to abort.").endl();
}
