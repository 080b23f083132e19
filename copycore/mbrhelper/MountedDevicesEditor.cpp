// MountedDevices of the SYSTEM hive, through hivex.
#include <cstring>
#include "copycore/log/Logger.h"
#include "copycore/mbrhelper/WindowsEditors.h"
#include "platform/system/Mem.h"

namespace {
// Rewrites the MountedDevices records of a Windows installation so that they point to the copied
// partitions. The constructor copies the hive, opens it with hivex and loads the key's values into
// memory; patch changes only these, for one offset pair per call, and commit carries them through
// hivex and the local copy to the volume. A failure while loading leaves the editor closed, and
// patch and commit then change nothing.
constexpr u32 MBR_VALUE_LENGTH = 12;
constexpr size_t MAX_VALUES = 0x10000;
constexpr size_t MAX_VALUE_BYTES = 0x10000;

struct VisitState {
    hive_node_h node;
    std::vector<MountedDevicesEditor::Value>* values;
    bool tooMany;
};

// hivex calls this for the values of the key and of its subkeys. A nonzero return stops the visit,
// so a key over the limits is not edited at all: a partial list would drop the remaining values at
// commit.
int collectValue(hive_h*, void* opaque, hive_node_h node, hive_value_h, hive_type t, size_t len, const char* key,
                 const char* value) {
    auto* st = static_cast<VisitState*>(opaque);
    // Values of subkeys would land on the key itself when it is written back.
    if (node != st->node) return 0;
    if (st->values->size() >= MAX_VALUES || len > MAX_VALUE_BYTES) {
        st->tooMany = true;
        return -1;
    }
    MountedDevicesEditor::Value v;
    size_t k = key ? std::strlen(key) : 0;
    // A null key becomes an empty name; the added zero lets commit pass the buffer as a C string.
    v.key.assign(key, key + k);
    v.key.push_back(0);
    v.type = t;
    if (len) v.data.assign(value, value + len);
    st->values->push_back(std::move(v));
    return 0;
}
}

MountedDevicesEditor::MountedDevicesEditor(const Ref<FileAccessorFactory>& factory, const Ref<String>& path,
                                           u32 oldSignature, u32 newSignature)
    : oldSignature(oldSignature), newSignature(newSignature) {
    hive = HiveFile::create(factory, path);
    if (!hive) return;
    handle = hivex_open(hive->localPath().c_str(), HIVEX_OPEN_WRITE);
    if (!handle) {
        hive = nullptr;
        return;
    }
    hive_node_h root = hivex_root(handle);
    // hivex uses 0 for no node, so a hive without the key closes the editor here.
    node = root ? hivex_node_get_child(handle, root, "MountedDevices") : 0;
    if (!node) {
        close();
        return;
    }
    hivex_visitor visitor;
    std::memset(&visitor, 0, sizeof visitor);
    visitor.value_any = collectValue;
    VisitState st{node, &values, false};
    if (hivex_visit_node(handle, node, &visitor, sizeof visitor, &st, 0) != 0) {
        close();
        return;
    }
    logAt(LOG_INFO)->str("Adjusting HKLM/System/MountedDevices").endl();
}

MountedDevicesEditor::~MountedDevicesEditor() { close(); }

// The handle goes before the hive object, whose end removes the file behind it. A second call has
// no effect, which matters because commit and the destructor both end here.
void MountedDevicesEditor::close() {
    if (handle) hivex_close(handle);
    handle = nullptr;
    values.clear();
    hive = nullptr;
}

// Offsets are in bytes: a partition moved from sector 63 to sector 2048, at 512 bytes each, turns
// 32256 into 1048576. When the two signatures differ, a patched value no longer matches, so a
// later pair cannot move it again.
void MountedDevicesEditor::patch(u64 sourceOffset, u64 targetOffset) {
    for (Value& v : values) {
        if (v.type != hive_t_REG_BINARY || v.data.size() != MBR_VALUE_LENGTH) continue;
        u8* d = reinterpret_cast<u8*>(v.data.data());
        if (getLE32(d) != oldSignature || getLE64(d + 4) != sourceOffset) continue;
        putLE32(d, newSignature);
        putLE64(d + 4, targetOffset);
        changed = true;
    }
}

bool MountedDevicesEditor::commit() {
    if (!handle) return true;
    bool ok = true;
    if (!values.empty() && changed) {
        logAt(LOG_INFO)->str("Comitting changes to HKLM/System/MountedDevices").endl();
        // hivex_node_set_values replaces the node's whole set, so unchanged values are passed too.
        // The entries point into values, which must not change until the call returns.
        std::vector<hive_set_value> set(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            set[i] = {values[i].key.data(), values[i].type, values[i].data.size(), values[i].data.data()};
        // The order matters: the values enter the open hive, hivex_commit without a file name
        // writes over the local copy, and writeBack then reads that copy.
        if (hivex_node_set_values(handle, node, set.size(), set.data(), 0) != 0) {
            logAt(LOG_ERROR)->str("MountedDevices values not set").endl();
            ok = false;
        } else if (hivex_commit(handle, nullptr, 0) != 0) {
            logAt(LOG_WARNING)->str("Couldn't write system registry file!").endl();
            ok = false;
        } else if (!hive->writeBack()) {
            logAt(LOG_WARNING)->str("Couldn't write system registry file!").endl();
            ok = false;
        }
    }
    // The editor is closed after a failure as well, so a further commit returns true without doing
    // anything.
    close();
    return ok;
}

Ref<String> findSystemHive(const Ref<FileAccessorFactory>& factory) {
    if (!factory) return nullptr;
    Ref<String> path = String::create("");
    // Each round lists the folder found so far and appends the matching name, for example Windows
    // and then System32 below it. One missing name ends the search with null.
    for (const char* wanted : {"WINDOWS", "SYSTEM32", "CONFIG", "SYSTEM"}) {
        Ref<DirIterator> it = factory->openDirectory(path);
        Ref<String> found;
        // A listing is bounded, so a damaged directory cannot keep the search going.
        for (u32 n = 0; it && n < 0x100000; ++n) {
            Ref<DirEntry> e = it->next();
            if (!e) break;
            Ref<String> name = e->name();
            if (name && name->equals(wanted) && isSafePathComponent(name)) {
                found = name;
                break;
            }
        }
        if (!found) return nullptr;
        path = factory->joinPath(path, found);
    }
    return path;
}
