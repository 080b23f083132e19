#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "PMem.h"
#include "String.h"

// Named message channels between programs: a server publishes a name with
// Chn::create, clients open it with Con::create and send requests that the
// server answers. A message is one u32 word (a request's command code, a
// reply's result) and a payload of bytes.
//
// Names are Unix-domain sockets in the private run folder (RunFolder). A name
// dies with its process; opening a name nobody serves fails at once.

// An outgoing message: a request a client sends, or a reply a server gives.
class OutMsg : public virtual Object {
public:
    // initialPayload is a size hint only.
    static Ref<OutMsg> create(u32 initialPayload = 0);

    void setWord(u32 value) { first = value; }
    u32 word() const { return first; }
    // Appends to the payload; bytes taken.
    u32 write(const void* source, u32 length);
    // A text as the platform serialises it: u32 length, then its bytes.
    u32 write(const Ref<String>& text);
    // The memory's block travels with the message, so that the receiver can
    // open it by its handle (PMem::open) while it handles the message.
    void shareMemory(const Ref<PMem>& memory) { shared = memory ? memory->baseMemory() : nullptr; }
    const std::vector<u8>& payload() const { return bytes; }
    const Ref<PMem>& sharedMemory() const { return shared; }

private:
    OutMsg() = default;
    u32 first = 0;
    std::vector<u8> bytes;
    Ref<PMem> shared;
};

// A message received: a request on the server side, a reply on the client side.
class InMsg : public virtual Object {
public:
    u32 word() const { return first; }
    u32 size() const { return u32(bytes.size()); }
    // Takes payload bytes front to back; bytes taken.
    u32 read(void* destination, u32 length);
    // A text that OutMsg::write(String) serialised; null when the payload holds
    // no whole one.
    Ref<String> readString();
    // The whole payload, for handlers that parse it themselves.
    const std::vector<u8>& payload() const { return bytes; }
    // Answers the client that sent this request; false when it is gone.
    bool reply(const Ref<OutMsg>& answer);

private:
    friend class Chn;
    friend class Con;
    InMsg() = default;
    u32 first = 0;
    std::vector<u8> bytes;
    u32 pos = 0;
    u32 client = 0;       // the connection the reply goes to
    Ref<Object> channel;  // the server's Chn, null for a reply
    Ref<PMem> memory;     // a block the sender shared with the message
};

// What a channel's server hears about its clients.
class ConMan : public virtual Object {
public:
    // True accepts the client.
    virtual bool connect(u32 client) = 0;
    virtual void disconnect(u32 client) = 0;
};

// A published name, the server side.
class Chn : public virtual Object {
public:
    // Null when the name is served already or cannot be published.
    static Ref<Chn> create(const Ref<ConMan>& server, const Ref<String>& name);
    // Publishes under a name unique to this call (name, process, sequence) and
    // lets the calling thread's Con::create (name) reach it: several servers of
    // one name can then run at once, each found by the thread that started it.
    static Ref<Chn> createUnique(const Ref<ConMan>& server, const Ref<String>& name);

    // Blocks for the next request; null once the channel is closed.
    Ref<InMsg> receive();
    // Withdraws the name; clients see the channel closed.
    void close();
    Ref<String> name() const { return published; }
    ~Chn() override;

    // Sends a reply to one client; false when it is gone.
    bool replyTo(u32 client, const Ref<OutMsg>& answer);

private:
    Chn() = default;
    static Ref<Chn> publish(const Ref<ConMan>& server, const Ref<String>& name, const std::string& file);
    bool readRequest(size_t slot, Ref<InMsg>* out);
    void dropClient(size_t slot);

    Ref<ConMan> manager;
    Ref<String> published;
    std::string path;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    struct Client {
        int fd;
        u32 id;
    };
    std::mutex clientLock;
    std::vector<Client> clients;
    u32 nextClient = 1;
    std::atomic<bool> closed{false};
};

// A client's connection to a published name.
class Con : public virtual Object {
public:
    // Null at once when nobody serves the name. replyTimeoutMs bounds the wait
    // for each reply (0: 2000 ms).
    static Ref<Con> create(const Ref<String>& name, u32 replyTimeoutMs);
    static Ref<Con> create(const char* name, u32 replyTimeoutMs);

    // Sends the request and waits for the reply; null when the channel closed
    // or the reply did not come in time (the connection is then closed).
    Ref<InMsg> request(const Ref<OutMsg>& message);
    bool isOpen() const { return fd >= 0; }
    // Ends a request waiting on another thread (it answers null); the
    // connection is unusable afterwards.
    void interrupt();
    void close();
    ~Con() override;

private:
    Con() = default;
    int fd = -1;
    u32 timeoutMs = 2000;
};

// The private folder of the run's channel names: $XDG_RUNTIME_DIR/velnar, or
// /tmp/velnar-<uid>; mode 0700 and owned by us, else nothing is published.
struct RunFolder {
    // Empty when no safe folder can be had.
    static std::string path();
    // The socket file of a name; empty when the name is unusable.
    static std::string socketPath(const std::string& name);
};
