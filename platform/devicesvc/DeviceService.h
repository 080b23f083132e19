#pragma once
#include <atomic>
#include <memory>
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

// A device service's published name ("USBEHCI0", "IDE0"): while the process
// that registered it lives, clients find it; it dies with that process. The
// service counts as ready once its host has run one cycle (a controller's first
// pass over its root ports).
class DeviceService : public virtual Object {
public:
    // Null when the name is taken by a live service or cannot be published.
    static Ref<DeviceService> create(const Ref<String>& name);
    // The per-cycle call of the host (once per root-hub round).
    void cycle();
    u32 cycles() const { return state->cycles.load(); }
    Ref<String> name() const { return published; }
    ~DeviceService() override;

    // The channel name under which a device service is published.
    static Ref<String> channelName(const Ref<String>& name);

private:
    struct State {
        std::atomic<u32> cycles{0};
    };
    DeviceService() = default;
    Ref<String> published;
    Ref<Chn> channel;
    Ref<Thd> server;
    std::shared_ptr<State> state = std::make_shared<State>();
};

// A client's view of a device service.
class DeviceClient : public virtual Object {
public:
    // Null at once when no service of that name is registered. flags: none yet.
    static Ref<DeviceClient> create(const Ref<String>& name, u32 flags);
    // Waits up to timeoutMs for the service to be ready; false when it did not
    // get ready in time or went away.
    bool wait(u32 timeoutMs);

private:
    DeviceClient() = default;
    Ref<Con> con;
};
