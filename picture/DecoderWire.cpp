/*
 * Carries messages between the decoder's processes. A request goes out as one message, cut off
 * after its name, with its descriptors as ancillary data; the receiver collects the descriptors
 * first, then checks the message and either hands them all over or closes them all. Answers are
 * strings of tagged fields, built by appending and read back by walking them with each length
 * checked before use. Text is copied character by character, with unprintable bytes escaped. No
 * function here keeps state between calls.
 */
#include "picture/DecoderWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// `count` may be at most kDecoderRequestFds, which the control buffer is sized for. The kernel
// gives the receiver its own duplicates, so the caller still has to close `fds`.
bool decoderSendRequest(int socket, const DecoderRequest& request, const int* fds, int count) {
    // Only the used part of the name travels: "a.png" adds 6 bytes, its terminator included, not
    // PATH_MAX. Stopping strnlen one short of the array keeps the size within the struct.
    const std::size_t size =
        offsetof(DecoderRequest, name) + strnlen(request.name, sizeof request.name - 1) + 1;
    msghdr msg{};
    iovec iov{const_cast<DecoderRequest*>(&request), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDecoderRequestFds)] = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    ssize_t n;
    do {
        // With MSG_NOSIGNAL a peer that has gone makes this return false; otherwise SIGPIPE could
        // end the process.
        n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

// A malformed request still returns true, with `fds` empty, so a caller can tell it from a closed
// or failed socket and go on receiving.
bool decoderReceiveRequest(int socket, DecoderRequest& request, std::vector<int>& fds, int count) {
    msghdr msg{};
    iovec iov{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDecoderRequestFds)];
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    fds.clear();
    // The descriptors are already open in this process, so they are gathered before the request is
    // judged: a rejected one must have them closed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t received = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < received; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
    }
    const bool valid = static_cast<std::size_t>(n) > offsetof(DecoderRequest, name) &&
                       request.magic == kDecoderRequestMagic &&
                       fds.size() == static_cast<std::size_t>(count);
    if (!valid) {
        for (int fd : fds) {
            close(fd);
        }
        fds.clear();
        return true;
    }
    const std::size_t nameBytes = static_cast<std::size_t>(n) - offsetof(DecoderRequest, name);
    // The sender's terminator is not relied on. For "a.png" nameBytes is 6 and name[6] is set; a
    // name filling the array has its last byte overwritten.
    request.name[std::min(nameBytes, sizeof request.name - 1)] = '\0';
    return true;
}

bool decoderWriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as failure too, or the loop might never end.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void decoderClose(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void decoderUnmap(unsigned char* data, std::size_t size) {
    munmap(data, size);
}

namespace {

struct FieldHead {
    std::uint32_t tag;
    std::uint32_t size;
};

} // namespace

// Appends an 8-byte head in the machine's byte order, then the bytes: a Look field with two 32-bit
// numbers takes 16 bytes.
void decoderPutField(std::string& fields, DecoderField tag, const std::string& bytes) {
    const FieldHead head{static_cast<std::uint32_t>(tag), static_cast<std::uint32_t>(bytes.size())};
    fields.append(reinterpret_cast<const char*>(&head), sizeof head);
    fields += bytes;
}

// Fields before a broken one have already been given to `take` when this returns false. An empty
// string holds no fields and is valid.
bool decoderReadFields(const std::string& fields,
                       const std::function<bool(DecoderField tag, std::string bytes)>& take) {
    std::size_t at = 0;
    while (at < fields.size()) {
        FieldHead head;
        if (fields.size() - at < sizeof head) {
            return false;
        }
        std::memcpy(&head, fields.data() + at, sizeof head);
        at += sizeof head;
        // Compared by subtraction, as `at` never passes the end; adding a huge head.size to `at`
        // could wrap where size_t is 32 bits.
        if (fields.size() - at < head.size ||
            !take(static_cast<DecoderField>(head.tag), fields.substr(at, head.size))) {
            return false;
        }
        at += head.size;
    }
    return true;
}

namespace {

// The length of the UTF-8 sequence at text[i] when it is well formed (no overlong form, no
// surrogate, nothing above U+10FFFF), else 0.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    const std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
    if (n == 0 || i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xc0) != 0x80) {
            return 0;
        }
    }
    const unsigned char second = at(i + 1);
    // These lead bytes narrow the range of the second: ED A0 80 would be the surrogate U+D800, and
    // E0 80 80 an overlong form.
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) ||
        (c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f)) {
        return 0;
    }
    return n;
}

} // namespace

std::string decoderCleanText(const std::string& text, std::size_t most) {
    static const char hex[] = "0123456789abcdef";
    std::string clean;
    const auto escape = [&](unsigned char c) {
        clean += "\\x";
        clean += hex[c >> 4];
        clean += hex[c & 15];
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t before = clean.size();
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) {
                escape(c);
            } else {
                clean += static_cast<char>(c);
            }
        } else if ((n = utf8Length(text, i)) == 0 ||
                   (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f)) {
            // A byte of no character, which a terminal may take for a control of its own, or a
            // C1 control: each byte escaped.
            n = n ? n : 1;
            for (std::size_t k = 0; k < n; ++k) {
                escape(static_cast<unsigned char>(text[i + k]));
            }
        } else {
            clean.append(text, i, n);
        }
        // Whole characters and whole escapes are dropped, never part of one. With `most` 4,
        // "abcdef" becomes "abcd... (2 more bytes)": the count is of source bytes, and the note
        // itself goes beyond `most`.
        if (clean.size() > most) {
            clean.resize(before);
            clean += "... (" + std::to_string(text.size() - i) + " more bytes)";
            break;
        }
        i += n;
    }
    return clean;
}
