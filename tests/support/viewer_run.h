#pragma once
// The viewer binary run to its end with no display, as export and --list-params run.
#include <string>
#include <vector>

struct Ran {
    int status = -1; // -2 when it did not end within a minute
    std::string out, err;
};

// Exit status and both streams, for a failing assertion's message.
std::string describe(const Ran& run);

Ran runViewer(const std::vector<std::string>& args, const std::string& folder);
