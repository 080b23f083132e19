/*
 * Turns raw USB descriptor bytes into plain structures and folds the same bytes into a signature.
 * Nothing is kept between calls: the caller passes a pointer with a byte count, and lengths
 * claimed by the device are held against that count. For a configuration, configurationTotal first
 * sizes the full read; parseConfiguration then steps through the set by length bytes and has
 * readInterface collect the endpoints and class entries of each interface it accepts.
 */
#include "USBDescriptors.h"

u32 descriptorSignature(u32 value, const u8* data, u32 size) {
    // Setting bit 0 keeps the factor odd, so no byte wipes out what came before, and adding the
    // bit tells 2 from 3: from value 1, byte 2 gives 3 and byte 3 gives 4.
    for (u32 i = 0; i < size; ++i) value = value * (data[i] | 1u) + (data[i] & 1u);
    return value == 0 ? 1 : value;
}

u32 configurationTotal(const u8* head, u32 headSize, u32 bufferSize) {
    if (headSize < 4) return 0;
    // Little-endian: bytes 0x20, 0x00 give 32. A claim of 5000 against a 4096-byte buffer becomes
    // 4096, so the caller reads a cut set.
    u32 total = head[2] | u32(head[3]) << 8;
    if (total > bufferSize) total = bufferSize;
    return total < 9 ? 0 : total;
}

namespace {

// The class entries of a class-specific descriptor at data[0..len), bounded by
// its own length.
void readClassEntries(const u8* d, u32 len, std::vector<u32>& out) {
    out.clear();
    if (len < 6) return;
    u32 n = d[5];
    // Entries take 3 bytes each after a 6-byte head, so a 9-byte descriptor that claims 3 entries
    // yields 1. Bytes 0x22, 0x41, 0x00 become 0x22000041.
    u32 room = (len - 6) / 3;
    if (n > room) n = room;
    for (u32 k = 0; k < n; ++k) out.push_back(u32(d[6 + 3 * k]) << 24 | u32(d[8 + 3 * k]) << 8 | d[7 + 3 * k]);
}

// Endpoints and class entries of the interface whose descriptor ends at pos.
void readInterface(const u8* data, u32 size, u32 pos, InterfaceDescriptor& itf) {
    u32 made = 0;
    while (pos + 2 <= size && made < itf.numEndpoints) {
        u32 len = data[pos];
        // A length of 0 would leave pos in place and loop without end.
        if (len < 2 || pos + len > size) break;
        u8 type = data[pos + 1];
        if (type == DESC_INTERFACE) break;  // endpoints belong to their own interface
        if (type == DESC_ENDPOINT) {
            if (len < 7) {
                itf.result = WALK_BAD_ENDPOINT;
                return;
            }
            EndpointDescriptor ep;
            ep.address = data[pos + 2];
            ep.attributes = data[pos + 3];
            ep.maxPacketSize = u16((data[pos + 4] | data[pos + 5] << 8) & 0x7FF);
            ep.interval = data[pos + 6];
            u8 kind = ep.attributes & 0x0F;
            // Kind 0, control, is refused, so makeChannels can take whatever is neither bulk nor
            // interrupt as isochronous.
            if (ep.maxPacketSize == 0 || kind < 1 || kind > 3) {
                itf.result = WALK_BAD_ENDPOINT;
                return;
            }
            itf.endpoints.push_back(ep);
            ++made;
        } else if (type == DESC_CLASS) {
            readClassEntries(data + pos, len, itf.classEntries);
        }
        pos += len;
    }
    itf.result = made < itf.numEndpoints ? WALK_MISSING_ENDPOINT : 0;
}

}  // namespace

int parseConfiguration(const u8* data, u32 size, ConfigurationDescriptor& out) {
    out = ConfigurationDescriptor();
    if (size < 9 || data[1] != DESC_CONFIGURATION) return WALK_BAD_TOTAL;
    out.interfaceCount = data[4];
    out.configurationValue = data[5];
    if (out.interfaceCount == 0) return WALK_NO_INTERFACE;
    u32 pos = data[0] < 9 ? 9 : data[0];
    while (pos + 2 <= size && out.interfaces.size() < out.interfaceCount) {
        u32 len = data[pos];
        if (len < 2 || pos + len > size) break;
        if (data[pos + 1] == DESC_INTERFACE && len >= 9) {
            if (out.interfaces.size() == USB_MAX_INTERFACES) break;  // the tables end here
            InterfaceDescriptor itf;
            itf.numEndpoints = data[pos + 4];
            itf.interfaceClass = data[pos + 5];
            itf.subclass = data[pos + 6];
            itf.protocol = data[pos + 7];
            // The claimed counts are summed, not the endpoints found, because the caller numbers
            // its channels by them; the limit of 15 keeps those indexes within a 16-entry table.
            out.endpointCount += itf.numEndpoints;
            if (out.endpointCount > USB_MAX_ENDPOINT_CHANNELS) return WALK_TOO_MANY_ENDPOINTS;
            readInterface(data, size, pos + len, itf);
            out.interfaces.push_back(std::move(itf));
        }
        // This steps over one descriptor only, so the endpoints readInterface has seen are passed
        // again here and skipped by type.
        pos += len;
    }
    return out.interfaces.empty() ? WALK_NO_INTERFACE : 0;
}

bool validMaxPacketSize0(u8 size) { return size == 8 || size == 16 || size == 32 || size == 64; }

bool parseDeviceDescriptor(const u8* data, u32 size, DeviceDescriptor& out) {
    out = DeviceDescriptor();
    if (size < 18 || data[0] < 18 || data[1] != DESC_DEVICE) return false;
    out.maxPacketSize0 = data[7];
    out.vendorId = u16(data[8] | data[9] << 8);
    out.productId = u16(data[10] | data[11] << 8);
    out.manufacturerIndex = data[14];
    out.productIndex = data[15];
    out.serialIndex = data[16];
    return true;
}

bool parseStringDescriptor(const u8* data, u32 size, std::string& out) {
    out.clear();
    if (size < 2 || data[1] != DESC_STRING || data[0] < 2) return false;
    u32 len = data[0] < size ? data[0] : size;
    // A last unit cut in half is dropped; 6, 3, 0x41, 0, 0x42, 0 gives AB.
    for (u32 i = 2; i + 1 < len; i += 2) out.push_back(char(data[i]));
    return true;
}

bool parseHubDescriptor(const u8* data, u32 size, HubDescriptor& out) {
    out = HubDescriptor();
    if (size < 7 || data[0] < 7 || data[1] != DESC_HUB) return false;
    out.portCount = data[2] > USB_HUB_MAX_PORTS ? USB_HUB_MAX_PORTS : data[2];
    out.powerOnDelayMs = u32(data[5]) * 2;
    return true;
}
