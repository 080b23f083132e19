/*
 * Carries request and reply headers of fixed size over a stream socket, each followed by as many
 * payload bytes as the header's length field says. Senders and readers share the same payload
 * bound and the same loops, which go on until the full count has moved. A descriptor can ride
 * along with a reply header. After a false result the stream may stand in the middle of a frame,
 * so no further frame can be read from it reliably.
 */
#include "LinkSocket.h"
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hwlink {

bool writeAll(int fd, const void* data, size_t n) {
    const u8* p = static_cast<const u8*>(data);
    while (n > 0) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
        // would end the process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool readAll(int fd, void* data, size_t n) {
    u8* p = static_cast<u8*>(data);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed; bytes already read do not make a short read count as
        // success.
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

namespace {
// One message carrying a reply header and room for one descriptor.
struct FdMessage {
    iovec io;
    // cmsghdr structures are laid over this buffer, hence the alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    FdMessage(void* data, size_t n) : io{data, n} {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
};

bool readPayload(int fd, u32 length, std::vector<u8>* payload) {
    // The length comes from the peer, so it is checked before any memory is sized by it.
    if (length > MAX_PAYLOAD) return false;
    // A caller that wants no payload still has it read into scratch, otherwise its bytes would be
    // taken for the next header.
    std::vector<u8> scratch;
    std::vector<u8>& into = payload ? *payload : scratch;
    into.resize(length);
    return length == 0 || readAll(fd, into.data(), length);
}
}  // namespace

bool sendRequest(int fd, const Request& r, const void* payload) {
    if (r.length > MAX_PAYLOAD) return false;
    return writeAll(fd, &r, sizeof r) && (r.length == 0 || writeAll(fd, payload, r.length));
}

bool readRequest(int fd, Request* r, std::vector<u8>* payload) {
    return readAll(fd, r, sizeof *r) && readPayload(fd, r->length, payload);
}

bool sendReply(int fd, const Reply& r, const void* payload, int passFd) {
    if (r.length > MAX_PAYLOAD) return false;
    if (passFd < 0) return writeAll(fd, &r, sizeof r) && (r.length == 0 || writeAll(fd, payload, r.length));
    FdMessage f(const_cast<Reply*>(&r), sizeof r);
    msghdr& m = f.m;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    ssize_t w;
    do w = sendmsg(fd, &m, MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    // A header sent only in part counts as failure and is not resumed.
    if (w != ssize_t(sizeof r)) return false;
    return r.length == 0 || writeAll(fd, payload, r.length);
}

// A descriptor may already be in *receivedFd when a later read fails, so the caller owns it even
// on false.
bool readReply(int fd, Reply* r, std::vector<u8>* payload, int* receivedFd) {
    if (receivedFd) *receivedFd = -1;
    FdMessage f(r, sizeof *r);
    msghdr& m = f.m;
    ssize_t got;
    do got = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        int passed;
        std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
        // The first descriptor goes to the caller; others, or one nobody asked for, are closed so
        // that they do not leak.
        if (receivedFd && *receivedFd < 0) *receivedFd = passed;
        else close(passed);
    }
    // A stream may deliver the header in pieces: if 4 bytes came with recvmsg, the rest is read
    // from offset 4.
    if (size_t(got) < sizeof *r && !readAll(fd, reinterpret_cast<u8*>(r) + got, sizeof *r - size_t(got))) return false;
    return readPayload(fd, r->length, payload);
}

int connectTo(const std::string& path) {
    sockaddr_un a{};
    // The path must leave room for the terminating zero, which the zeroed structure supplies.
    if (path.empty() || path.size() >= sizeof a.sun_path) return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace hwlink
