/*
 * Presents a USB mass-storage floppy drive over a Unix socket that speaks the usb-redir protocol.
 * listen() must succeed before start(), whose worker thread runs serve(): it accepts one
 * connection, hooks the parser's callbacks to the methods here and loops until the peer leaves or
 * the destructor sets stopping. Incoming packets reach control(), bulk() and the small setting
 * handlers, which ask the UfiDrive and queue a reply in the parser; the loop then writes it out.
 * The callbacks run on the worker thread, so interruptsOn and configuration need no lock, while
 * the drive locks itself.
 */
#include "UfiStandIn.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>
#include <vector>

namespace {

// The parser gives each callback its priv pointer, which serve() sets to the UfiStandIn.
UfiStandIn* self(void* priv) { return static_cast<UfiStandIn*>(priv); }

// Index of an endpoint in the protocol's endpoint tables: OUT 0-15, IN 16-31.
u32 slot(u8 endpoint) { return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F); }

constexpr u32 MAX_TRANSFER = 0x10000;  // the longest data stage the drive is given at once

}  // namespace

// The worker uses listenFd and the parser, so it has to be joined before anything is closed. Its
// polls time out after 100 ms, which bounds how long an idle worker takes to see stopping.
UfiStandIn::~UfiStandIn() {
    stopping = true;
    if (worker.joinable()) worker.join();
    if (listenFd >= 0) close(listenFd);
    if (!path.empty()) unlink(path.c_str());
}

bool UfiStandIn::listen(const std::string& socketPath, std::string* error) {
    sockaddr_un a{};
    // The path must leave room for the terminating zero, which comes from zero-initialising the
    // address; hence >= and not >.
    if (socketPath.size() >= sizeof a.sun_path) {
        *error = "the stand-in's socket path is too long: " + socketPath;
        return false;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socketPath.c_str(), socketPath.size());
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // After a failure the descriptor stays in listenFd for the destructor to close.
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 1) != 0) {
        *error = "cannot serve the stand-in's socket " + socketPath + ": " + std::strerror(errno);
        return false;
    }
    // Recorded only on success, so that a failed bind does not make the destructor unlink a file
    // that was already there.
    path = socketPath;
    return true;
}

void UfiStandIn::start() {
    worker = std::thread([this] { serve(); });
}

// Follows the parser's convention for its read callback: a positive byte count, 0 for "nothing
// now, try later", -1 for a connection that is finished. The end of the stream, where read() gives
// 0, must therefore become -1, or the loop would go on polling a dead socket.
int UfiStandIn::readSome(u8* data, int count) {
    ssize_t n = read(fd, data, size_t(count));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return n <= 0 ? -1 : int(n);  // 0: QEMU closed the connection
}

int UfiStandIn::writeSome(const u8* data, int count) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process.
    ssize_t n = send(fd, data, size_t(count), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return n < 0 ? -1 : int(n);
}

// Packet data handed to a callback belongs to the callback and must be released through the
// parser, once for each packet. Packets without data pass null.
void UfiStandIn::freeData(u8* data) {
    if (data) usbredirparser_free_packet_data(parser, data);
}

// Describes the device to the peer. The protocol wants the interface and endpoint tables before
// the connect message, because the peer sets the device up from them when it connects.
void UfiStandIn::connectDevice() {
    usb_redir_interface_info_header info{};
    info.interface_count = 1;
    // Class 8, subclass 4, protocol 0 must match the interface in
    // UfiDrive::configurationDescriptor(), which the guest reads for itself.
    info.interface_class[0] = 8;
    info.interface_subclass[0] = 4;
    info.interface_protocol[0] = 0;
    usbredirparser_send_interface_info(parser, &info);

    usb_redir_ep_info_header ep{};
    // Endpoints not listed below stay marked as absent. A memset works because each type is a
    // single byte.
    std::memset(ep.type, usb_redir_type_invalid, sizeof ep.type);
    struct {
        u8 address, type, interval;
        u16 maxPacket;
    } endpoints[] = {{0x00, usb_redir_type_control, 0, 64},
                     {0x80, usb_redir_type_control, 0, 64},
                     {UfiDrive::BULK_IN, usb_redir_type_bulk, 0, 64},
                     {UfiDrive::BULK_OUT, usb_redir_type_bulk, 0, 64},
                     {UfiDrive::INTERRUPT_IN, usb_redir_type_interrupt, 32, 2}};
    for (const auto& e : endpoints) {
        // For example, address 0x00 fills slot 0 and address 0x80 fills slot 16, so the two
        // directions of endpoint 0 stay apart.
        ep.type[slot(e.address)] = e.type;
        ep.interval[slot(e.address)] = e.interval;
        ep.max_packet_size[slot(e.address)] = e.maxPacket;
    }
    usbredirparser_send_ep_info(parser, &ep);

    // The ids come from the descriptor itself, so the connect message and what the guest reads
    // later agree. The fields are little-endian: bytes 12 and 13 are 0x00 and 0x01, giving version
    // 0x0100.
    std::vector<u8> d = UfiDrive::deviceDescriptor();
    usb_redir_device_connect_header c{};
    c.speed = usb_redir_speed_full;
    c.vendor_id = u16(d[8] | d[9] << 8);
    c.product_id = u16(d[10] | d[11] << 8);
    c.device_version_bcd = u16(d[12] | d[13] << 8);
    usbredirparser_send_device_connect(parser, &c);
}

// The device is announced only after the peer's hello, since the capabilities in it decide the
// layout of the messages that follow.
void UfiStandIn::hello() { connectDevice(); }

// Sends the drive's completion status if one waits and the peer is receiving interrupts. Taking
// the status clears it in the drive, so it must not be fetched while interruptsOn is false; it
// then waits for startInterrupts().
void UfiStandIn::sendStatus() {
    u8 status[2];
    int n = interruptsOn ? ufi.interruptIn(status, sizeof status) : 0;
    if (n <= 0) return;
    usb_redir_interrupt_packet_header h{};
    h.endpoint = UfiDrive::INTERRUPT_IN;
    h.status = usb_redir_success;
    h.length = u16(n);
    usbredirparser_send_interrupt_packet(parser, 0, &h, status, n);
}

// Answers one control transfer. The header is copied because the reply reuses it with a new status
// and length. A request that no branch accepts is answered with a stall.
void UfiStandIn::control(u64 id, void* header, u8* data, int length) {
    usb_redir_control_packet_header h = *static_cast<usb_redir_control_packet_header*>(header);
    std::vector<u8> answer;
    bool in = h.requesttype & 0x80;
    bool ok = true;
    u32 moved = 0;
    if (h.requesttype == 0x80 && h.request == 6) {  // GET_DESCRIPTOR
        // The value holds the descriptor type in its high byte and the index in its low byte:
        // 0x0302 asks for string 2.
        u8 type = u8(h.value >> 8), index = u8(h.value);
        answer = type == 1   ? UfiDrive::deviceDescriptor()
                 : type == 2 ? UfiDrive::configurationDescriptor()
                 : type == 3 ? UfiDrive::stringDescriptor(index)
                             : std::vector<u8>();
        ok = !answer.empty();
    } else if (in && h.request == 0) {  // GET_STATUS
        answer = {0, 0};
    } else if ((h.requesttype & 0x60) == 0 && (h.request == 1 || h.request == 3)) {
        // CLEAR_FEATURE and SET_FEATURE: a halt cleared is a drive ready for its next command.
    } else if (h.requesttype == 0x21 && h.request == 0 && length >= 12) {  // ADSC
        // The command block arrives as the data stage of this request. A command that the drive
        // refuses stalls here, and the reason waits in its sense data.
        ok = ufi.command(data, u32(length)) == 0;
        moved = ok ? u32(length) : 0;
    } else {
        ok = false;
    }
    // Freed only now because the drive reads the command block from this buffer.
    freeData(data);
    // A host may ask for less than there is, such as the first 8 of the device descriptor's 18
    // bytes.
    if (in && answer.size() > h.length) answer.resize(h.length);
    h.status = ok ? usb_redir_success : usb_redir_stall;
    h.length = u16(in ? answer.size() : moved);
    usbredirparser_send_control_packet(parser, id, &h, in && ok ? answer.data() : nullptr,
                                       in && ok ? int(answer.size()) : 0);
    // Comes after the control reply, so the peer sees a command accepted or stalled before its
    // completion status.
    sendStatus();
}

// Moves one piece of a command's data stage between the peer and the drive. The command itself
// must have come through control() before.
void UfiStandIn::bulk(u64 id, void* header, u8* data, int length) {
    usb_redir_bulk_packet_header h = *static_cast<usb_redir_bulk_packet_header*>(header);
    // The length is split in two halves: 0x10000 arrives as length 0 and length_high 1.
    u32 wanted = u32(h.length) | u32(h.length_high) << 16;
    std::vector<u8> answer;
    int r;
    if (h.endpoint == UfiDrive::BULK_IN) {
        // The limit bounds the buffer whatever length the peer asks for; the reply reports the
        // bytes really moved.
        answer.resize(wanted < MAX_TRANSFER ? wanted : MAX_TRANSFER);
        r = ufi.bulkIn(answer.data(), u32(answer.size()));
        answer.resize(r > 0 ? size_t(r) : 0);
    } else if (h.endpoint == UfiDrive::BULK_OUT) {
        r = ufi.bulkOut(data, u32(length));
    } else {
        r = UfiDrive::STALL;
    }
    freeData(data);
    h.status = r >= 0 ? usb_redir_success : usb_redir_stall;
    u32 moved = r > 0 ? u32(r) : 0;
    h.length = u16(moved);
    h.length_high = u16(moved >> 16);
    // For OUT transfers answer is empty, so the reply carries only the count of bytes taken.
    usbredirparser_send_bulk_packet(parser, id, &h, answer.empty() ? nullptr : answer.data(), int(answer.size()));
}

void UfiStandIn::startInterrupts(u64 id, u8 endpoint) {
    usb_redir_interrupt_receiving_status_header s{};
    s.endpoint = endpoint;
    s.status = endpoint == UfiDrive::INTERRUPT_IN ? usb_redir_success : usb_redir_inval;
    usbredirparser_send_interrupt_receiving_status(parser, id, &s);
    // The acknowledgement has gone first; a status left by an earlier command can follow it at
    // once.
    if (endpoint == UfiDrive::INTERRUPT_IN) {
        interruptsOn = true;
        sendStatus();
    }
}

void UfiStandIn::stopInterrupts(u64 id, u8 endpoint) {
    if (endpoint == UfiDrive::INTERRUPT_IN) interruptsOn = false;
    usb_redir_interrupt_receiving_status_header s{};
    s.endpoint = endpoint;
    s.status = usb_redir_success;
    usbredirparser_send_interrupt_receiving_status(parser, id, &s);
}

// Accepts 0 (unconfigured) and 1, the one configuration in the descriptor. The reply names the
// configuration in force: with 1 active, a request for 2 gets a stall and still reports 1.
void UfiStandIn::setConfiguration(u64 id, u8 value) {
    usb_redir_configuration_status_header s{};
    s.status = value <= 1 ? usb_redir_success : usb_redir_stall;
    if (value <= 1) configuration = value;
    s.configuration = configuration;
    usbredirparser_send_configuration_status(parser, id, &s);
}

void UfiStandIn::getConfiguration(u64 id) {
    usb_redir_configuration_status_header s{};
    s.status = usb_redir_success;
    s.configuration = configuration;
    usbredirparser_send_configuration_status(parser, id, &s);
}

void UfiStandIn::setAltSetting(u64 id, u8 interface, u8 alt) {
    usb_redir_alt_setting_status_header s{};
    s.status = interface == 0 && alt == 0 ? usb_redir_success : usb_redir_stall;
    s.interface = interface;
    s.alt = 0;
    usbredirparser_send_alt_setting_status(parser, id, &s);
}

// Setting and getting share one reply message. Passing alt 0 leaves the interface number as the
// only thing that can fail.
void UfiStandIn::getAltSetting(u64 id, u8 interface) { setAltSetting(id, interface, 0); }

void UfiStandIn::serve() {
    pollfd waitConn{listenFd, POLLIN, 0};
    // A result of 0 is a timeout, which gives the loop a chance to notice stopping while no peer
    // has connected.
    while (!stopping && poll(&waitConn, 1, 100) == 0) {}
    if (stopping) return;
    // Non-blocking, so that a read or write inside the parser cannot hold up the loop; readSome()
    // and writeSome() report such cases as 0.
    fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;

    parser = usbredirparser_create();
    if (!parser) return;
    // The callbacks and priv have to be in place before usbredirparser_init(), which queues the
    // hello message.
    parser->priv = this;
    parser->log_func = [](void*, int, const char*) {};
    parser->read_func = [](void* p, uint8_t* d, int n) { return self(p)->readSome(d, n); };
    parser->write_func = [](void* p, uint8_t* d, int n) { return self(p)->writeSome(d, n); };
    parser->hello_func = [](void* p, usb_redir_hello_header*) { self(p)->hello(); };
    parser->reset_func = [](void* p) { self(p)->drive().reset(); };
    parser->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h, uint8_t* d, int n) {
        self(p)->control(id, h, d, n);
    };
    parser->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* d, int n) {
        self(p)->bulk(id, h, d, n);
    };
    // The device has no interrupt OUT endpoint, so such a packet is dropped, but its data still
    // has to be freed.
    parser->interrupt_packet_func = [](void* p, uint64_t, usb_redir_interrupt_packet_header*, uint8_t* d, int) {
        self(p)->freeData(d);
    };
    parser->start_interrupt_receiving_func = [](void* p, uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
        self(p)->startInterrupts(id, h->endpoint);
    };
    parser->stop_interrupt_receiving_func = [](void* p, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
        self(p)->stopInterrupts(id, h->endpoint);
    };
    parser->set_configuration_func = [](void* p, uint64_t id, usb_redir_set_configuration_header* h) {
        self(p)->setConfiguration(id, h->configuration);
    };
    parser->get_configuration_func = [](void* p, uint64_t id) { self(p)->getConfiguration(id); };
    parser->set_alt_setting_func = [](void* p, uint64_t id, usb_redir_set_alt_setting_header* h) {
        self(p)->setAltSetting(id, h->interface, h->alt);
    };
    parser->get_alt_setting_func = [](void* p, uint64_t id, usb_redir_get_alt_setting_header* h) {
        self(p)->getAltSetting(id, h->interface);
    };
    parser->cancel_data_packet_func = [](void*, uint64_t) {};  // every packet is answered at once

    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability counts only if both sides announce it. These enable the device version, the
    // packet sizes, 64-bit ids and the length_high half that bulk() relies on.
    for (int c : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                  usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, c);
    // The usb_host flag puts the parser on the side that owns the device.
    usbredirparser_init(parser, "duplora ufi stand-in", caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);

    while (!stopping) {
        // POLLOUT is requested only while output is queued; an idle socket is nearly always
        // writable and would make the loop spin.
        pollfd p{fd, short(POLLIN | (usbredirparser_has_data_to_write(parser) ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
        // Runs the callbacks for the packets read. Only an I/O error ends the connection here, not
        // a packet that fails to parse.
        if ((p.revents & POLLIN) && usbredirparser_do_read(parser) == usbredirparser_read_io_error) break;
        if (p.revents & (POLLERR | POLLHUP)) break;
        // Sends replies queued by the callbacks just run without waiting for another poll. What
        // the socket does not take stays queued.
        if (usbredirparser_has_data_to_write(parser) && usbredirparser_do_write(parser) != 0) break;
    }
    usbredirparser_destroy(parser);
    parser = nullptr;
    close(fd);
    fd = -1;
}
