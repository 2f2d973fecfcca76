#pragma once
// Work over the rows of a picture shared among the cores the process may run on. No GL.
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(first, end) over [0, rows) in parts of at least 64 rows, one on each core this
// process may run on (from the call the decoder's sandbox allows: the C library's count reads a
// file); the part that cannot have a thread is done on this one.
template <typename Work> void acrossCores(unsigned rows, Work work) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores =
        sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    const unsigned parts = std::max(1u, std::min({cores, rows / 64, 16u}));
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < parts; ++i) {
        const unsigned first = rows * i / parts, end = rows * (i + 1) / parts;
        try {
            helpers.emplace_back(work, first, end);
        } catch (const std::system_error&) {
            work(first, end);
        }
    }
    work(0, rows / parts);
    for (std::thread& t : helpers) {
        t.join();
    }
}
