/*
 * Carries request and reply messages between processes over Unix stream sockets. A Chn listens on
 * a socket file in the user's run folder; its receive() loop accepts clients, reads one frame and
 * hands it out as an InMsg, whose reply() goes back through the channel to the client it came
 * from. A Con connects by the same name, sends a frame and waits for the answer. The client list
 * is changed and replied through under clientLock, and the connection manager is told of clients
 * coming and going outside that lock.
 */
#include "Chn.h"
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include "Mem.h"

namespace {

// A frame on the wire: u32 word, u32 payload length, payload. A memory block
// shared with the frame travels as its descriptor beside the head. The largest
// payload carries a block-device transfer of 16 MiB and its request head.
constexpr u32 MAX_PAYLOAD = (16u << 20) + 4096;
// Limits each single wait for the peer, not the time of a whole frame.
constexpr u32 FRAME_TIMEOUT_MS = 2000;

std::atomic<u32> uniqueSequence{0};

// Names that a thread's own unique servers answer to (Chn::createUnique).
std::map<std::string, std::string>& threadAliases() {
    // Per thread, so a Con made on the server's own thread finds that server while other threads
    // still get the plain name.
    thread_local std::map<std::string, std::string> aliases;
    return aliases;
}

std::string upper(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

bool waitFd(int fd, short events, u32 timeoutMs) {
    struct pollfd p {
        fd, events, 0
    };
    for (;;) {
        int r = poll(&p, 1, int(timeoutMs));
        if (r < 0 && errno == EINTR) continue;
        // A hang-up or error also counts as ready: the read or send that follows then reports it.
        // A time-out gives false.
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

// A stream socket may deliver a frame in pieces, so this reads on until n bytes are there; an end
// of stream before that is a failure.
bool readFull(int fd, void* buf, size_t n, u32 timeoutMs) {
    u8* p = static_cast<u8*>(buf);
    size_t done = 0;
    while (done < n) {
        if (!waitFd(fd, POLLIN, timeoutMs)) return false;
        ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

bool writeFull(int fd, const void* buf, size_t n) {
    const u8* p = static_cast<const u8*>(buf);
    size_t done = 0;
    while (done < n) {
        // Without MSG_NOSIGNAL a peer that has gone would end this process with SIGPIPE instead of
        // returning an error.
        ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            if (!waitFd(fd, POLLOUT, FRAME_TIMEOUT_MS)) return false;
            continue;
        }
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

// Sends the head with the shared block's descriptor beside it.
bool writeHeadWithMemory(int fd, const u8* head, int memfd) {
    struct iovec io {
        const_cast<u8*>(head), 8
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    Mem::copy(&memfd, CMSG_DATA(c), sizeof(int));
    ssize_t r;
    do { r = sendmsg(fd, &msg, MSG_NOSIGNAL); } while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    // The descriptor went with the first bytes, so the rest of the head needs no control data:
    // after 3 bytes sent, 5 follow here.
    return writeFull(fd, head + r, 8 - size_t(r));
}

bool writeFrame(int fd, u32 word, const std::vector<u8>& payload, const Ref<PMem>& shared = nullptr) {
    // Refused before any byte is sent, so the connection stays at a frame boundary.
    if (payload.size() > MAX_PAYLOAD) return false;
    u8 head[8];
    putLE32(head, word);
    putLE32(head + 4, u32(payload.size()));
    bool headSent = shared && shared->fd() >= 0 ? writeHeadWithMemory(fd, head, shared->fd()) : writeFull(fd, head, 8);
    return headSent && writeFull(fd, payload.data(), payload.size());
}

// Reads the 8-byte head; a descriptor that came beside it goes to *memory.
bool readHead(int fd, u8* head, u32 timeoutMs, Ref<PMem>* memory) {
    size_t done = 0;
    while (done < 8) {
        if (!waitFd(fd, POLLIN, timeoutMs)) return false;
        struct iovec io {
            head + done, 8 - done
        };
        alignas(struct cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        struct msghdr msg {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Received descriptors are close-on-exec from the start, so a program started by another
        // thread cannot inherit them.
        ssize_t r = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // The length includes the control header; 8 bytes of data behind it are two
            // descriptors.
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t k = 0; k < n; ++k) {
                int passed;
                Mem::copy(CMSG_DATA(c) + k * sizeof(int), &passed, sizeof(int));
                // One block per message; anything more is not ours to keep.
                if (memory && !*memory) *memory = PMem::adopt(passed);
                else ::close(passed);
            }
        }
        done += size_t(r);
    }
    return true;
}

// Reads one frame; false on end, error, time-out or an oversized payload.
bool readFrame(int fd, u32 timeoutMs, u32* word, std::vector<u8>* payload, Ref<PMem>* memory = nullptr) {
    u8 head[8];
    if (!readHead(fd, head, timeoutMs, memory)) return false;
    u32 len = getLE32(head + 4);
    // Checked before the resize, so the length in the head cannot ask for more memory than the
    // limit.
    if (len > MAX_PAYLOAD) return false;
    payload->resize(len);
    if (len && !readFull(fd, payload->data(), len, timeoutMs)) return false;
    *word = getLE32(head);
    return true;
}

bool fillAddress(const std::string& file, struct sockaddr_un* addr) {
    Mem::zero(addr, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path needs room for its closing null: with Linux's 108-byte field at most 107 characters
    // fit.
    if (file.empty() || file.size() >= sizeof addr->sun_path) return false;
    Mem::copy(file.c_str(), addr->sun_path, file.size() + 1);
    return true;
}

// -1 when nobody answers on that file.
int connectTo(const std::string& file) {
    struct sockaddr_un addr;
    if (!fillAddress(file, &addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do { r = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr); } while (r < 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes the folder if needed and accepts only a real directory of this user that is closed to
// everyone else; mode 0755 fails, since 0755 & 077 is 055. lstat keeps a symbolic link from
// passing as its target.
bool safeFolder(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        // Another process may have made it since the first lstat, so EEXIST goes on to the same
        // checks.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (lstat(dir.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Ref<OutMsg> OutMsg::create(u32 initialPayload) {
    Ref<OutMsg> m(new OutMsg());
    m->bytes.reserve(initialPayload < MAX_PAYLOAD ? initialPayload : MAX_PAYLOAD);
    return m;
}

// Takes only what still fits under the payload limit and returns that count, 0 when full.
u32 OutMsg::write(const void* source, u32 length) {
    if (!source || length == 0) return 0;
    if (bytes.size() >= MAX_PAYLOAD) return 0;
    if (length > MAX_PAYLOAD - bytes.size()) length = u32(MAX_PAYLOAD - bytes.size());
    const u8* p = static_cast<const u8*>(source);
    bytes.insert(bytes.end(), p, p + length);
    return length;
}

u32 OutMsg::write(const Ref<String>& text) {
    // Null text travels as length 0 and is read back as an empty string, not as null.
    u32 n = text ? text->length() : 0;
    write(&n, 4);
    return 4 + (n ? write(text->cstr(), n) : 0);
}

Ref<String> InMsg::readString() {
    u32 n = 0;
    if (bytes.size() - pos < 4) return nullptr;
    read(&n, 4);
    if (n > bytes.size() - pos) {
        // A length that runs past the payload uses up the message, so later reads return nothing
        // instead of misplaced data.
        pos = u32(bytes.size());
        return nullptr;
    }
    std::string s(reinterpret_cast<const char*>(bytes.data() + pos), n);
    pos += n;
    return String::create(s);
}

u32 InMsg::read(void* destination, u32 length) {
    if (!destination || pos >= bytes.size()) return 0;
    u32 n = u32(bytes.size()) - pos;
    if (length < n) n = length;
    Mem::copy(bytes.data() + pos, destination, n);
    pos += n;
    return n;
}

bool InMsg::reply(const Ref<OutMsg>& answer) {
    Ref<Chn> chn = refCast<Chn>(channel);
    // False also when the client has been dropped since it sent the request.
    return chn && answer && chn->replyTo(client, answer);
}

// Prefers the session's runtime folder and falls back to one under /tmp named after the user id.
// An empty result means neither was acceptable, and publishing or connecting then fails.
std::string RunFolder::path() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') {
        std::string dir = std::string(xdg) + "/velnar";
        if (safeFolder(dir)) return dir;
    }
    std::string dir = "/tmp/velnar-" + std::to_string(geteuid());
    return safeFolder(dir) ? dir : std::string();
}

std::string RunFolder::socketPath(const std::string& name) {
    if (name.empty() || name.size() > 200) return std::string();
    std::string dir = path();
    if (dir.empty()) return dir;
    // Characters other than letters, digits, '.', '-' and '_' are written as
    // %XX, so that every name stays one file of the folder.
    static const char hex[] = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        // A leading dot is escaped too, so ".." becomes "%2E." and "a/b" becomes "a%2Fb".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !file.empty());
        if (plain) {
            file += char(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    return dir + "/" + file;
}

Ref<Chn> Chn::create(const Ref<ConMan>& server, const Ref<String>& name) {
    if (!name) return nullptr;
    return publish(server, name, RunFolder::socketPath(name->str()));
}

Ref<Chn> Chn::createUnique(const Ref<ConMan>& server, const Ref<String>& name) {
    if (!name) return nullptr;
    // The process id separates processes and the sequence number separates servers within one.
    std::string unique = name->str() + "." + std::to_string(getpid()) + "." + std::to_string(++uniqueSequence);
    std::string file = RunFolder::socketPath(unique);
    Ref<Chn> c = publish(server, name, file);
    // The key is in upper case, so this thread finds its server whatever the case of the name it
    // asks for.
    if (c) threadAliases()[upper(name->str())] = file;
    return c;
}

Ref<Chn> Chn::publish(const Ref<ConMan>& server, const Ref<String>& name, const std::string& file) {
    struct sockaddr_un addr;
    if (!fillAddress(file, &addr)) return nullptr;
    // A live server keeps its name; a file left by a process that died is taken over.
    int probe = connectTo(file);
    if (probe >= 0) {
        ::close(probe);
        return nullptr;
    }
    // bind() fails on an existing file, so the dead server's one must go first.
    unlink(file.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Lets close() wake a receive() that waits in poll without a time limit.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        unlink(file.c_str());
        return nullptr;
    }
    Ref<Chn> c(new Chn());
    c->manager = server;
    c->published = name;
    c->path = file;
    c->listenFd = fd;
    c->wakeRead = wake[0];
    c->wakeWrite = wake[1];
    return c;
}

void Chn::dropClient(size_t slot) {
    Client cl;
    bool tell;
    {
        // Decided under the lock that close() takes, so that each client's
        // end is told exactly once: here, or by close().
        std::lock_guard<std::mutex> g(clientLock);
        if (slot >= clients.size()) return;
        cl = clients[slot];
        clients.erase(clients.begin() + long(slot));
        ::close(cl.fd);
        tell = !closed.load();
    }
    // Called after the lock is released, so the manager may reply to clients or close the channel
    // without a deadlock.
    if (manager && tell) manager->disconnect(cl.id);
}

bool Chn::replyTo(u32 client, const Ref<OutMsg>& answer) {
    // Held through the write, so replies do not mix on one connection and the descriptor is not
    // closed midway.
    std::lock_guard<std::mutex> g(clientLock);
    for (const Client& cl : clients)
        if (cl.id == client) return writeFrame(cl.fd, answer->word(), answer->payload());
    return false;
}

// Reads the client list without the lock. Only receive() and the dropClient() it calls change that
// list, so one thread at a time may call receive().
bool Chn::readRequest(size_t slot, Ref<InMsg>* out) {
    Ref<InMsg> m(new InMsg());
    if (!readFrame(clients[slot].fd, FRAME_TIMEOUT_MS, &m->first, &m->bytes, &m->memory)) return false;
    m->client = clients[slot].id;
    m->channel = Ref<Object>(this);
    *out = m;
    return true;
}

// Returns one request per call; other clients with data waiting are found by the next call's poll.
// Null means the channel is closed or poll failed.
Ref<InMsg> Chn::receive() {
    while (!closed.load()) {
        std::vector<struct pollfd> fds;
        fds.push_back({wakeRead, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(clientLock);
            for (const Client& cl : clients) fds.push_back({cl.fd, POLLIN, 0});
        }
        int r = poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        // The wake byte is never read, so the pipe stays readable once close() has written it.
        if (closed.load() || fds[0].revents) return nullptr;
        if (fds[1].revents & POLLIN) {
            int cfd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (cfd >= 0) {
                // Taken even when the manager refuses the client, so the next one gets a new id.
                u32 id = nextClient++;
                if (manager && !manager->connect(id)) {
                    ::close(cfd);
                } else {
                    bool late;
                    {
                        // Under this lock either close() has already run, or it will find this
                        // client in the list.
                        std::lock_guard<std::mutex> g(clientLock);
                        late = closed.load();
                        if (!late) clients.push_back({cfd, id});
                    }
                    // The channel closed while this client came in: it ends here.
                    if (late) {
                        ::close(cfd);
                        if (manager) manager->disconnect(id);
                    }
                }
            }
        }
        // Client slots follow the two fixed entries, in the order polled.
        for (size_t i = fds.size(); i-- > 2;) {
            if (!fds[i].revents) continue;
            // Going from the last slot down, a drop shifts only slots already handled. A client
            // accepted just above was added at the end, so the polled slots still match.
            size_t slot = i - 2;
            Ref<InMsg> m;
            // Data is tried before a hang-up, so a last request from a client that has already
            // left is still delivered.
            if ((fds[i].revents & POLLIN) && readRequest(slot, &m)) return m;
            dropClient(slot);
        }
    }
    return nullptr;
}

void Chn::close() {
    std::vector<u32> gone;
    {
        std::lock_guard<std::mutex> g(clientLock);
        // Only the first call does the work, so the destructor can call this again.
        if (closed.exchange(true)) return;
        for (const Client& cl : clients) {
            // Shut down rather than closed: another thread may be using the descriptor, and its
            // number must not be reused until the destructor runs.
            shutdown(cl.fd, SHUT_RDWR);
            gone.push_back(cl.id);
        }
    }
    char b = 1;
    if (::write(wakeWrite, &b, 1) < 0) {}
    // The name goes at once, so that new clients fail; the connections close with the channel.
    unlink(path.c_str());
    if (listenFd >= 0) shutdown(listenFd, SHUT_RDWR);
    // The server hears of every client that the end of the channel leaves.
    if (manager)
        for (u32 id : gone) manager->disconnect(id);
}

Chn::~Chn() {
    close();
    for (const Client& cl : clients) ::close(cl.fd);
    if (listenFd >= 0) ::close(listenFd);
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
    // Reaches only the destroying thread's names; one left in another thread goes when Con::create
    // fails to connect to it.
    auto& aliases = threadAliases();
    for (auto it = aliases.begin(); it != aliases.end();) {
        if (it->second == path) it = aliases.erase(it);
        else ++it;
    }
}

Ref<Con> Con::create(const Ref<String>& name, u32 replyTimeoutMs) {
    if (!name) return nullptr;
    int fd = -1;
    auto& aliases = threadAliases();
    // A server made by this thread with createUnique comes before one published under the plain
    // name.
    auto it = aliases.find(upper(name->str()));
    if (it != aliases.end()) {
        fd = connectTo(it->second);
        // That server has gone: the name is the plain one again.
        if (fd < 0) aliases.erase(it);
    }
    if (fd < 0) fd = connectTo(RunFolder::socketPath(name->str()));
    if (fd < 0) return nullptr;
    Ref<Con> c(new Con());
    c->fd = fd;
    c->timeoutMs = replyTimeoutMs ? replyTimeoutMs : 2000;
    return c;
}

Ref<Con> Con::create(const char* name, u32 replyTimeoutMs) {
    return create(String::create(name ? name : ""), replyTimeoutMs);
}

Ref<InMsg> Con::request(const Ref<OutMsg>& message) {
    if (fd < 0 || !message) return nullptr;
    Ref<InMsg> reply(new InMsg());
    if (!writeFrame(fd, message->word(), message->payload(), message->sharedMemory()) ||
        !readFrame(fd, timeoutMs, &reply->first, &reply->bytes)) {
        // After a failure a late answer could be taken for that of the next request, so the
        // connection ends and further requests return null.
        close();
        return nullptr;
    }
    return reply;
}

void Con::interrupt() {
    // Wakes a request() waiting on another thread but leaves the descriptor open; that request
    // then fails and closes it itself.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Con::close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close do nothing, as when the destructor follows a failed request.
    fd = -1;
}

Con::~Con() { close(); }
