/*
 * Serves one USB mouse interface: interrupt reports come in, and MouseEvent bytes go out as
 * replies on a named channel. create() runs the whole set-up, which finds the endpoints, settles
 * the protocol and the report layout, and creates the channel before the worker that reads from
 * it. The worker takes one request at a time and waits for a report to answer it. stop() and the
 * end of the worker share the channel member, so both take the monitor.
 */
#include "HIDMouseService.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include "platform/filesvc/Directory.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"

namespace {
constexpr u32 WORKER_PRIORITY = 16;

void say(const char* text) { StdIO::out()->str(text).endl().flush(); }
void say(const char* text, const Ref<String>& value) { StdIO::out()->str(text).str(value).endl().flush(); }
}  // namespace

Ref<String> mouseServiceName(const Ref<USBDeviceInt>& device, u32 interfaceIndex) {
    Ref<USBHubInt> hub = device->getHub();
    std::string n = "USB";
    if (hub) n += hub->typeName()->str() + StrConv::hex(hub->controllerIndex())->str();
    n += "MOUSE" + StrConv::hex(device->number())->str();
    if (interfaceIndex != 0) n += "i" + StrConv::hex(interfaceIndex)->str();
    return String::create(n);
}

HIDMouseService::HIDMouseService(const Ref<USBDeviceInt>& device, u32 interfaceIndex, const Ref<String>& name)
    : interfaceIndex(interfaceIndex), name(name), device(device) {
    if (Ref<USBChannelInt> c = device->channel(0)) controlChannel = c->asControl();
}

Ref<HIDMouseService> HIDMouseService::create(const Ref<USBDeviceInt>& device, u32 interfaceIndex,
                                             const Ref<String>& name, u32 mode) {
    // setUp makes new references from this, so one owner must already hold the object.
    Ref<HIDMouseService> s(new HIDMouseService(device, interfaceIndex, name));
    s->setUp(mode);
    return s;
}

HIDMouseService::~HIDMouseService() { say("USB INPUT (MOUSE) SERVICE REMOVED"); }

// Sends the setup packet, then one IN transfer, whose result is returned; readDescriptor takes a
// negative one as failure. With no data to fetch, the empty IN transfer is the request's status
// stage.
int HIDMouseService::control(u8 type, u8 request, u16 value, u16 length, const Ref<USBMemInt>& buffer) {
    Ref<USBChannelInt> c = refCast<USBChannelInt>(controlChannel);
    if (!c) return USB_GONE;
    controlChannel->setup(type, request, value, u16(interfaceIndex), length);
    return length && buffer ? c->transferIn(buffer->address(), length) : c->transferIn(0, 0);
}

// ready and published tell createService how this ended: ready false is a failure, ready without
// published leaves the interface unserved without an error, and both together get the service
// registered.
void HIDMouseService::setUp(u32 mode) {
    for (u8 k = 1; k <= device->endpointCount(); ++k) {
        Ref<USBChannelInt> c = device->channel(k);
        // The interface test matters on devices with several interfaces, where another one's
        // interrupt IN endpoint would deliver foreign reports.
        if (c && c->transferType() == USB_INTERRUPT && c->direction() == USB_IN &&
            c->interfaceIndex() == interfaceIndex && c->asInterrupt()) {
            interruptData = c;
            interruptChannel = c->asInterrupt();
            break;
        }
    }
    Ref<USBHubInt> hub = device->getHub();
    if (!interruptChannel || !controlChannel || !hub) {
        say("ERROR: FAILED TO GET INTERRUPT CHANNEL FOR DEVICE ", name);
        say("       DEVICE WILL BE DEACTIVATED");
        say("");
        return;
    }
    reportBuffer = hub->allocMemory(interruptData->maxPacketSize());
    monitor = Mon::create();

    protocolValue = mode == BOOT_MODE ? 0 : 1;
    control(0x21, 0x0B, u16(protocolValue), 0, nullptr);  // SET_PROTOCOL
    Ref<USBMemInt> answer = hub->allocMemory(1);
    // The device's answer decides, not the value asked for. If no transfer overwrites the
    // prefilled 0xFF, it matches neither protocol, so the layout stays unusable and set-up ends
    // without a channel.
    protocolValue = NO_PROTOCOL_ANSWER;
    if (answer) {
        answer->data()[0] = u8(NO_PROTOCOL_ANSWER);
        control(0xA1, 0x03, 0, 1, answer);  // GET_PROTOCOL
        protocolValue = answer->data()[0];
    }
    StdIO::out()->str("protocol = ").hex().num(protocolValue).dec().endl().flush();
    if (protocolValue == 1 && mode == BOOT_MODE) return;  // the device will not speak the boot protocol

    fields.reportLength = 32;
    if (protocolValue == 1) {
        readDescriptor(mode);
    } else if (protocolValue == 0) {
        // decodeReport ignores the offsets in the boot protocol; the zeros only make usable()
        // true.
        fields.xOffset = 0;
        fields.yOffset = 0;
    }
    if (!fields.usable() || !reportBuffer) {
        say("Exiting this mouse driver");
        ready = true;
        return;
    }

    Ref<HIDMouseService> self(this);
    channel = Chn::create(Ref<ConMan>(self), name);
    if (!channel) {
        // Without its name nobody can reach the mouse: as good as no layout.
        say("Exiting this mouse driver");
        ready = true;
        return;
    }
    published = true;
    if (Ref<Directory> dir = Directory::open(MOUSE_FOLDER, true)) dir->addEntry(name);
    // A Ref captured directly would live as long as the lambda. The service owns the worker, so a
    // worker that kept its lambda would keep the service alive for good.
    auto box = std::make_shared<Ref<HIDMouseService>>(self);
    worker = Thd::create(
        [box] {
            Ref<HIDMouseService> me = std::move(*box);  // the worker holds the service only while it runs
            me->run();
        },
        WORKER_PRIORITY);
    ready = true;
    say("Mouse driver successfully created");
}

// mode holds the descriptor's type in its top byte and its length in the low 16 bits: 0x22000034
// asks for type 0x22, sent as value 0x2200, and 52 bytes. On failure the offsets stay HID_NONE,
// which setUp sees as unusable.
void HIDMouseService::readDescriptor(u32 mode) {
    // The descriptor's length comes from the device: never more than our buffer.
    u32 length = std::min<u32>(mode & 0xFFFF, HID_MAX_DESCRIPTOR);
    Ref<USBMemInt> buffer = device->getHub()->allocMemory(HID_MAX_DESCRIPTOR);
    if (!buffer) return;
    memset(buffer->data(), 0, HID_MAX_DESCRIPTOR);
    int r = control(0x81, 6, u16((mode >> 24) << 8), u16(length), buffer);
    say("parseHID");
    if (r < 0) return;
    parseHID(buffer->data(), std::min<u32>(u32(r), length), fields);
    fitHIDLayout(fields, interruptData->maxPacketSize());
}

bool HIDMouseService::readEvent(MouseEvent& event) {
    // One report fills at most one packet: that is all the buffer holds.
    u32 length = std::min<u32>(fields.reportBytes(), u32(reportBuffer->size()));
    bool boot = protocolValue == 0;
    for (;;) {
        Thd::sleep(interruptChannel->interval());
        if (Thd::currentCancelled()) return false;
        memset(reportBuffer->data(), 0, length);
        int r = interruptData->transferIn(reportBuffer->address(), length);
        if (r < 0) continue;
        u32 received = std::min<u32>(u32(r), length);
        // The endpoint may carry reports with other IDs, whose bytes the layout does not describe.
        if (!boot && fields.reportId != HID_NONE && (received == 0 || reportBuffer->data()[0] != fields.reportId))
            continue;
        event = decodeReport(fields, boot, reportBuffer->data(), received);
        return true;
    }
}

bool HIDMouseService::run() {
    Ref<Chn> chn = channel;
    if (!interruptChannel || !reportBuffer) {
        if (worker) worker->cancel();
    }
    if (Thd::currentCancelled() && chn) chn->close();
    while (!Thd::currentCancelled() && chn) {
        Ref<InMsg> request = chn->receive();
        if (!request) break;
        Ref<OutMsg> reply = OutMsg::create(0);
        if (request->word() == MOUSE_NEXT_EVENT) {
            MouseEvent ev;
            if (readEvent(ev)) {
                u8 bytes[MOUSE_EVENT_BYTES] = {ev.buttons, u8(ev.dx), u8(ev.dy), u8(ev.wheel)};
                reply->write(bytes, MOUSE_EVENT_BYTES);
                reply->setWord(interruptData->maxPacketSize());
            }
        }
        if (!Thd::currentCancelled()) request->reply(reply);
    }
    // Holding the monitor keeps stop() from losing the channel between its test and its close.
    // Dropping the device breaks the circle in which device and service hold each other.
    MonLock hold(monitor);
    channel = nullptr;
    device = nullptr;
    return Thd::currentCancelled();
}

void HIDMouseService::stop() {
    say("DISCONNECTED");
    if (!monitor) return;
    MonLock hold(monitor);
    // Cancel comes before close, so that a worker coming back from receive() after the close finds
    // itself cancelled.
    if (!Thd::currentCancelled() && worker) worker->cancel();
    if (channel) channel->close();
    if (published)
        if (Ref<Directory> dir = Directory::open(MOUSE_FOLDER, false)) dir->removeEntry(name);
}

bool HIDMouseService::connect(u32) {
    say("CONNECT");
    return true;
}

void HIDMouseService::disconnect(u32) { say("DISCONNECT"); }
