#pragma once
#include "picture/PictureLoader.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The pictures around the current one of a list, decoded ahead in the sandboxed decoder: the
// caller says which entries it wants kept (the current one and its neighbours); every other
// entry's decode or decoded picture is dropped, so no more than that many are ever held.
class PictureAhead {
public:
    using Start = std::function<std::unique_ptr<PictureJob>(const std::string& path)>;
    explicit PictureAhead(Start start) : start(std::move(start)) {}

    // Drops every entry not in `keep`.
    void dropAllBut(const std::vector<std::size_t>& keep);
    // Starts the decode of entry `index` unless it is held already.
    void want(std::size_t index, const std::string& path);
    // Drops every entry not in `keep`, then starts the decode of each of `keep` not yet held.
    void keepOnly(const std::vector<std::size_t>& keep, const std::vector<std::string>& paths);
    // Collects finished decodes; never blocks.
    void poll();
    bool holds(std::size_t index) const;
    bool ready(std::size_t index);
    // Hands over the entry's result (waiting for it if needed) and forgets the entry.
    DecodeResult take(std::size_t index);
    // Decoded pictures held now (finished decodes not yet taken).
    std::size_t decodedCount() const;
    // Reads a byte of each page of the decoded pictures held, from where the last call stopped,
    // until `bytes` of pixels or more have been read through: a picture's first reading pays for
    // filling in its page tables (a good part of an upload under a virtual machine's paging), so
    // browsing does that on idle frames instead of when a step hands the picture over. Returns the
    // bytes read through; 0 once every picture held has been.
    std::size_t warm(std::size_t bytes);

private:
    struct Entry {
        std::size_t index = 0;
        std::unique_ptr<PictureJob> job;
        bool done = false;
        DecodeResult result;
        std::size_t warmed = 0; // bytes of the pixels read through
    };
    Start start;
    std::vector<Entry> entries;
};
