/*
 * Lets clients ask over a named channel whether a host has begun its work. Calls to cycle raise a
 * counter that the server thread reads for each request, and its reply is 1 once the count is
 * above zero. The client repeats the question until it sees that 1, gets no answer or runs out of
 * time.
 */
#include "DeviceService.h"
#include "platform/system/Sys.h"

namespace {
constexpr u32 ASK_READY = 1;

struct AcceptAll : ConMan {
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
};
}  // namespace

Ref<String> DeviceService::channelName(const Ref<String>& name) {
    return String::create("devsvc.")->concat(name ? name : String::create(""));
}

Ref<DeviceService> DeviceService::create(const Ref<String>& name) {
    if (!name || name->length() == 0) return nullptr;
    Ref<Chn> chn = Chn::create(makeRef<AcceptAll>(), channelName(name));
    if (!chn) return nullptr;
    Ref<DeviceService> s(new DeviceService());
    s->published = name;
    s->channel = chn;
    // The thread holds the channel and the counter block, not the service, so it adds no reference
    // that would delay the destructor.
    std::shared_ptr<State> st = s->state;
    s->server = Thd::create([chn, st] {
        for (Ref<InMsg> m = chn->receive(); m; m = chn->receive()) {
            Ref<OutMsg> r = OutMsg::create(0);
            r->setWord(m->word() == ASK_READY && st->cycles.load() > 0 ? 1 : 0);
            m->reply(r);
        }
    });
    if (!s->server) return nullptr;
    return s;
}

void DeviceService::cycle() { state->cycles.fetch_add(1); }

DeviceService::~DeviceService() {
    // Close before join: the server loop leaves only on a null receive.
    if (channel) channel->close();
    if (server) server->join();
}

Ref<DeviceClient> DeviceClient::create(const Ref<String>& name, u32) {
    Ref<Con> con = Con::create(DeviceService::channelName(name), 2000);
    if (!con) return nullptr;
    Ref<DeviceClient> c(new DeviceClient());
    c->con = con;
    return c;
}

bool DeviceClient::wait(u32 timeoutMs) {
    u64 until = Sys::info(Sys::INFO_TICK) + timeoutMs;
    for (;;) {
        Ref<OutMsg> ask = OutMsg::create(0);
        ask->setWord(ASK_READY);
        Ref<InMsg> answer = con->request(ask);
        if (!answer) return false;
        if (answer->word() == 1) return true;
        // Tested after asking, so a timeout of 0 still gets one request.
        if (Sys::info(Sys::INFO_TICK) >= until) return false;
        Thd::sleep(20);
    }
}
