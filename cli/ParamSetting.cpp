/*
 * Checks the form of one --set argument and splits it into a name and either a picture file or a
 * list of components. What is neither a number nor a file name is split at its commas. The
 * caller's setting is replaced just on success, and problem is written just on failure.
 */
#include "cli/ParamSetting.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

// from_chars ignores the locale and stops at the first character it cannot use, so 1.5x leaves ptr
// short of the end and fails; it also reads inf and nan, which isfinite refuses.
bool finiteNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(v);
}

// A file name as a --set value: with a folder, or with an extension after its last dot.
bool fileName(const std::string& text) {
    if (text.find('/') != std::string::npos) {
        return true;
    }
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot + 1 >= text.size() ||
        !std::isalpha(static_cast<unsigned char>(text[dot + 1]))) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<long>(dot) + 1, text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

} // namespace

bool parseParamSetting(const std::string& text, ParamSetting& setting, std::string& problem) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        problem = "invalid --set '" + text + "': NAME=VALUE is needed";
        return false;
    }
    ParamSetting parsed;
    parsed.text = text;
    parsed.name = text.substr(0, eq);
    if (parsed.name.empty()) {
        problem = "invalid --set '" + text + "': the name is empty";
        return false;
    }
    const std::string value = text.substr(eq + 1);
    // The number test has to come first: 1.e5 is a number, yet its ending e5 would pass as an
    // extension.
    if (!finiteNumber(value) && fileName(value)) {
        parsed.picture = value;
        setting = std::move(parsed);
        return true;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        // After the last comma, npos - from is a huge count, which substr cuts to the rest. The
        // value "1," gives the parts "1" and "", and the empty one is refused.
        const std::string part = value.substr(from, comma - from);
        if (part != "true" && part != "false" && !finiteNumber(part)) {
            problem = "invalid --set '" + text + "': '" + part +
                      "' is not a finite number, true or false";
            return false;
        }
        parsed.components.push_back(part);
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    setting = std::move(parsed);
    return true;
}
