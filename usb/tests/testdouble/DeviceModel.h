#pragma once
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "hwlink/standin/UfiDrive.h"
#include "platform/system/Object.h"

// Device models behind the test double of a hub port: each answers at the
// transfer level as a USB 2.0 device does (chapter 9): default, addressed and
// configured states, the standard requests honouring wLength, data toggles
// checked on the device side, STALL and halt clearing. Knobs let a test make
// an endpoint stall, NAK or time out.
namespace usbtest {

using Bytes = std::vector<u8>;

struct Setup {
    u8 requestType;
    u8 request;
    u16 value;
    u16 index;
    u16 length;
};

struct EndpointModel {
    u8 address;     // bit 7 IN
    u8 attributes;  // transfer type
    u16 maxPacket;
    u8 interval;
};

struct InterfaceModel {
    u8 interfaceClass, subclass, protocol;
    Bytes classDescriptor;  // bytes between the interface and its endpoints (a HID descriptor)
    std::vector<EndpointModel> endpoints;
};

Bytes deviceDescriptor(u16 vendor, u16 product, u8 maxPacket0, u8 deviceClass = 0);
Bytes configurationDescriptor(const std::vector<InterfaceModel>& interfaces, u8 value = 1);
Bytes stringDescriptor(const std::string& text);

class DeviceModel : public virtual Object {
public:
    enum class State { Detached, Default, Addressed, Configured };

    // The descriptors, public so that tests can damage them.
    Bytes device;
    Bytes configuration;
    std::map<u8, Bytes> strings;  // index 0: the language ids

    u32 speed = 0;  // speed word

    void busReset();  // the port was reset: default state, address 0, toggles DATA0
    void unplug();
    State state() const { return st; }
    u8 address() const { return addr; }
    u8 configurationValue() const { return config; }

    // Knobs, per endpoint address (0x81, 0x02, ...): the next count transfers stall
    // (the endpoint halts until CLEAR_FEATURE), answer NAK, or time out.
    void stall(u8 endpoint);
    void nak(u8 endpoint, u32 count);
    void timeOut(u8 endpoint, u32 count);
    // Every request of this bRequest (standard or class) stalls, or times out, while set.
    void stallRequest(u8 request, bool on);
    void timeOutRequest(u8 request, bool on);
    // The next count control requests time out.
    void timeOutControl(u32 count);

    u32 toggleErrors() const { return toggleMismatches; }
    u32 requestCount(u8 request) const;
    bool isHalted(u8 endpoint);

    // The transfer level, called by the test double (result: bytes or a USBResult).
    int control(const Setup& s, u8* data, u32 length);
    // One data transfer; hostToggle gives the host's toggle of each packet sent.
    int data(u8 endpoint, u8* buffer, u32 length, u16 maxPacket, const std::function<u8()>& hostToggle);
    u16 endpointMaxPacket(u8 endpoint) const;

protected:
    // Class and vendor requests; stall by default.
    virtual int classRequest(const Setup& s, u8* data, u32 length);
    // Data of a bulk or interrupt endpoint: bytes moved, or a USBResult.
    virtual int dataOut(u8 endpoint, const u8* data, u32 length) = 0;
    virtual int dataIn(u8 endpoint, u8* data, u32 length) = 0;
    virtual void onReset() {}
    // The endpoint halts now; the caller holds lock.
    void halt(u8 endpoint) { halted[endpoint] = true; }

    std::mutex lock;  // the model's state against the tests' knobs and plug actions

private:
    int standardRequest(const Setup& s, u8* data, u32 length);
    int answer(const Bytes& bytes, const Setup& s, u8* data, u32 length);
    State st = State::Detached;
    u8 addr = 0;
    u8 config = 0;
    std::map<u8, u8> toggles;  // the device's next toggle per endpoint address
    std::map<u8, bool> halted;
    std::map<u8, u32> naks;
    std::map<u8, u32> timeouts;
    std::map<u8, int> failedRequests;
    std::map<u8, u32> requests;
    u32 controlTimeouts = 0;
    u32 toggleMismatches = 0;
};

// A bulk-only mass-storage device on RAM disks: logical unit 0 by default,
// more through addUnit. Knobs change or remove a unit's medium and damage the
// next command's stages, as failing sticks and card readers do.
class StorageModel : public DeviceModel {
public:
    static Ref<StorageModel> create(u32 blocks = 64, bool highSpeed = true, u8 inEndpoint = 0x81,
                                    u8 outEndpoint = 0x01);
    Bytes disk;  // unit 0's medium
    u32 commandCount = 0;

    struct Unit {
        Bytes disk;  // units above 0
        u32 blockSize = 512;
        u64 blocks = 0;            // the medium's size; blocks past the RAM disk read as zeros
        std::map<u64, Bytes> far;  // written blocks past the RAM disk
        bool present = true;
        u8 senseKey = 0, asc = 0, ascq = 0;  // the pending sense
        u32 attentions = 0;                  // unit attentions still to report
        u8 deviceType = 0;
        Bytes inquiry;  // 36 bytes
        bool rejectCapacity16 = false;
    };
    // A further logical unit of blocks of blockSize bytes; its number.
    u8 addUnit(u64 blocks, u32 blockSize = 512);
    Unit& unit(u8 lun);
    Bytes& diskOf(u8 lun) { return lun == 0 ? disk : units[lun].disk; }
    // Reads a block of the medium, near or far.
    Bytes block(u8 lun, u64 lba);

    // Knobs.
    void changeMedium(u8 lun, Bytes newDisk);  // a new medium; a unit attention follows
    void removeMedium(u8 lun);                 // NOT READY, medium not present
    void insertMedium(u8 lun);                 // back, with a unit attention
    void notReady(u8 lun, u8 asc, u8 ascq);    // NOT READY with this code until cleared
    void unitAttentions(u8 lun, u32 count);
    void phaseErrorNext() { phaseErrors = 1; }
    void badSignatureNext(u32 count = 1) { badSignatures = count; }
    void stallDataNext() { stallData = true; }
    // The medium goes during the data stage of a read, after this many data transfers.
    void removeDuringData(u8 lun, u32 afterTransfers) {
        removeAt = afterTransfers + 1;
        removeLun = lun;
    }
    s32 maxLun = 0;  // GET MAX LUN answer: -1 stalls; above the units, no unit behind
    // What the units were sent: the operation codes, in order.
    std::vector<u8> operations;
    u32 resets = 0;

protected:
    int classRequest(const Setup& s, u8* data, u32 length) override;
    int dataOut(u8 endpoint, const u8* data, u32 length) override;
    int dataIn(u8 endpoint, u8* data, u32 length) override;
    void onReset() override;

private:
    StorageModel() = default;
    void command(const u8* cbw);
    // The command's steps: data for the host (cut to what it expects), and
    // the commands that take more than a line.
    void answerIn(Bytes b);
    void requestSense(Unit& u);
    void readCapacity(Unit& u, const u8* cb);
    void readOrWrite(Unit& u, u8 lun, const u8* cb);
    void finish(u8 status, u32 residue);
    void fail(Unit& u, u8 key, u8 asc, u8 ascq);
    bool readyFor(Unit& u);
    void store(u8 lun, u64 lba, const u8* bytes);
    enum class Phase { Command, DataOut, DataIn, Status } phase = Phase::Command;
    Bytes pendingIn;
    u32 tag = 0;
    u32 expected = 0;
    u64 writeBlock = 0;
    u8 writeLun = 0;
    Bytes written;
    Bytes csw;
    std::map<u8, Unit> units;
    u32 phaseErrors = 0, badSignatures = 0;
    bool stallData = false;
    u32 removeAt = 0;
    u8 removeLun = 0;
    u8 currentLun = 0;
    u8 senseKey = 0;  // of a command to a unit that is not there
    u8 flags = 0;     // of the command block
    u32 discard = 0;  // data-out bytes of a failed command still to drop
};

// A HID boot mouse: reports of buttons, x, y and wheel on its interrupt endpoint.
// A test may give it another report descriptor and packet size, and send
// reports of any bytes.
class MouseModel : public DeviceModel {
public:
    static Ref<MouseModel> create();
    static Ref<MouseModel> create(const Bytes& reportDescriptor, u16 maxPacket);
    void push(u8 buttons, s8 dx, s8 dy, s8 wheel);
    void pushRaw(const Bytes& report);
    u8 protocol = 1;
    // Knobs: GET_PROTOCOL stalls; SET_PROTOCOL to boot is ignored.
    bool stallGetProtocol = false;
    bool refuseBoot = false;
    Bytes reportDescriptor;

protected:
    int classRequest(const Setup& s, u8* data, u32 length) override;
    int dataOut(u8, const u8*, u32) override;
    int dataIn(u8 endpoint, u8* data, u32 length) override;

private:
    MouseModel() = default;
    std::deque<Bytes> reports;
};

// A USB floppy drive (UFI over control/bulk/interrupt) on image files: the
// hardware link's drive model on a test port. Tests change its medium
// through drive.
class UfiModel : public DeviceModel {
public:
    static Ref<UfiModel> create();
    UfiDrive drive;

protected:
    int classRequest(const Setup& s, u8* data, u32 length) override;
    int dataOut(u8 endpoint, const u8* data, u32 length) override;
    int dataIn(u8 endpoint, u8* data, u32 length) override;
    void onReset() override { drive.reset(); }

private:
    UfiModel() = default;
};

// A hub with downstream ports (1-based in its requests) and models plugged into them.
class HubModel : public DeviceModel {
public:
    static Ref<HubModel> create(u8 ports = 4, bool withStatusEndpoint = true);
    void plug(u8 port, const Ref<DeviceModel>& model);  // port 0-based
    void unplug(u8 port);
    void overCurrent();  // a hub status change
    // The models reachable behind the hub's enabled ports, depth first.
    void reachable(std::vector<Ref<DeviceModel>>& out);
    u8 portCount() const { return u8(ports.size()); }
    u32 resetCount(u8 port);

protected:
    int classRequest(const Setup& s, u8* data, u32 length) override;
    int dataOut(u8, const u8*, u32) override;
    int dataIn(u8 endpoint, u8* data, u32 length) override;
    void onReset() override;

private:
    HubModel() = default;
    struct Port {
        Ref<DeviceModel> model;
        u16 status = 0x100;  // powered
        u16 change = 0;
        u32 resets = 0;
    };
    std::vector<Port> ports;
    u16 hubChange = 0;
};

}  // namespace usbtest
