#pragma once
// What the program, the decoder host and the decoder children say to each other, and the few
// calls all three use. Private to the decoder's files.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A picture to decode: from the program to the host, and from the host to the child that takes
// it. The descriptors travel with it.
struct DecoderRequest {
    std::uint32_t magic;
    std::uint32_t applies;
    std::uint32_t rectangle;
    std::uint32_t size;
    std::uint32_t samples;    // bit 0: 16-bit samples kept, bit 1: float samples kept
    std::uint32_t coverWidth; // a reduced decode that covers this is welcome (DecodeLimit)
    std::uint32_t coverHeight;
    std::uint64_t task; // an DecoderTask: the host and its children are forks of the program
    std::uint64_t hardBudget;
    double seconds;           // the most the whole decode may take, set by the program
    std::uint64_t maxPixels;  // the pixel budget
    std::uint32_t look;       // bit 0: keep the stored orientation, bits 1-2: the ColourMode
    std::uint64_t pixelBytes; // the most the memfd may be sized to
    char name[PATH_MAX];
};
constexpr std::uint32_t kDecoderRequestMagic = 0x6465636f;
// The child's standard error, the picture, the memfd and the report pipe go to the child; the
// job's channel stays with the host.
constexpr int kDecoderChildFds = 4;
constexpr int kDecoderRequestFds = kDecoderChildFds + 1;

// How a child ended, from the host to the program on the job's channel.
struct DecoderStatus {
    std::uint32_t kind; // 'E': ended, 'F': could not be started
    std::int32_t exited;
    std::int32_t code; // exit status, or the signal
};

// The host's request socket, or -1 if the host could not be started.
int decoderHostSocket();

// Sends the request (up to the end of its name) and `count` descriptors in one message.
bool decoderSendRequest(int socket, const DecoderRequest& request, const int* fds, int count);

// Receives one request; false when the other end has gone. A malformed request, or one with
// another number of descriptors than `count`, leaves `fds` empty.
bool decoderReceiveRequest(int socket, DecoderRequest& request, std::vector<int>& fds, int count);

bool decoderWriteAll(int fd, const void* data, std::size_t size);

// Closes a descriptor that may be -1, and marks it closed.
void decoderClose(int& fd);

// Releases pixels that live in a mapping of a memfd.
void decoderUnmap(unsigned char* data, std::size_t size);

void decoderPrepareHeap(std::uint64_t bytes);

// The fields of a child's answer, after its fixed part: each a tag, a size and that many bytes.
// A new field of the decoded picture is a tag here, a line in decoderAnswer (DecoderChild.cpp)
// that puts it, and a case in the program's reading of the answer (DecoderProcess.cpp) that
// checks it and sets it.
// Look: the orientation found (0-8) and the PictureColour, two 32-bit numbers.
// GreyWithAlpha: no bytes; the RGBA picture is a grey file's.
// Reduced: the picture's own width and height, two 32-bit numbers, for a reduced decode.
enum class DecoderField : std::uint32_t { Reason = 1, Look = 2, GreyWithAlpha = 3, Reduced = 4 };

void decoderPutField(std::string& fields, DecoderField tag, const std::string& bytes);

// Calls `take` with each field in turn: false when they do not add up, or when `take` refuses
// one.
bool decoderReadFields(const std::string& fields,
                       const std::function<bool(DecoderField tag, std::string bytes)>& take);

// The most bytes of a child's text, once cleaned, in one line.
constexpr std::size_t kDecoderTextMax = 512;

// Text from a decoder child made safe for one log line, the same on every path (reasons,
// notices, its standard error): control characters (C0, DEL, and C1), newlines included, and
// bytes of no well-formed UTF-8 character become \xHH escapes; beyond `most` bytes the rest is
// cut and counted.
std::string decoderCleanText(const std::string& text, std::size_t most = kDecoderTextMax);
