/*
 * Keeps a small set of decode jobs and their results, one entry per list index. Entries start with
 * a running job; poll() swaps that job for its result, and take() hands the result over and
 * removes the entry. ready() polls first, so asking about one index also collects every other
 * finished decode.
 */
#include "view/PictureAhead.h"

#include <algorithm>

void PictureAhead::dropAllBut(const std::vector<std::size_t>& keep) {
    // Erasing an entry destroys its job or its decoded picture with it.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) {
                                     return std::find(keep.begin(), keep.end(), e.index) ==
                                            keep.end();
                                 }),
                  entries.end());
}

void PictureAhead::want(std::size_t index, const std::string& path) {
    if (!holds(index)) {
        Entry entry;
        entry.index = index;
        entry.job = start(path);
        entries.push_back(std::move(entry));
    }
}

void PictureAhead::keepOnly(const std::vector<std::size_t>& keep,
                            const std::vector<std::string>& paths) {
    // Dropping comes first, so unwanted entries are gone before new decodes start.
    dropAllBut(keep);
    for (std::size_t index : keep) {
        if (index < paths.size()) {
            want(index, paths[index]);
        }
    }
}

void PictureAhead::poll() {
    for (Entry& e : entries) {
        // A done entry has no job left, so `done` must be tested before `job` is used.
        if (!e.done && e.job->ready()) {
            e.result = e.job->take();
            e.job.reset();
            e.done = true;
        }
    }
}

bool PictureAhead::holds(std::size_t index) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return e.index == index; });
}

bool PictureAhead::ready(std::size_t index) {
    poll();
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.index == index; });
    // A failed decode is ready too; its result carries the failure.
    return it != entries.end() && it->done;
}

DecodeResult PictureAhead::take(std::size_t index) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.index == index; });
    if (it == entries.end()) {
        return {};
    }
    // The result is moved out before erase() destroys the entry that holds it.
    DecodeResult result = it->done ? std::move(it->result) : it->job->take();
    entries.erase(it);
    return result;
}

std::size_t PictureAhead::decodedCount() const {
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [](const Entry& e) { return e.done && e.result.ok; }));
}

std::size_t PictureAhead::warm(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    std::size_t read = 0;
    for (Entry& e : entries) {
        if (!e.done || !e.result.ok) {
            continue;
        }
        const unsigned char* pixels = e.result.picture.pixels.data();
        const std::size_t size = e.result.picture.pixels.size();
        if (!pixels) {
            continue;
        }
        unsigned sum = 0;
        // The budget is checked before each page, so a call may overshoot: with `bytes` at 5000 it
        // reads two full pages and returns 8192.
        while (e.warmed < size && read < bytes) {
            const std::size_t step = std::min(kPage, size - e.warmed);
            // Volatile keeps the compiler from removing reads whose sum is never used.
            sum += static_cast<const volatile unsigned char*>(pixels)[e.warmed];
            // The last byte too, in case the pixels do not start at a page's start.
            sum += static_cast<const volatile unsigned char*>(pixels)[e.warmed + step - 1];
            e.warmed += step;
            read += step;
        }
        static_cast<void>(sum);
    }
    return read;
}
