/*
 * Turns one --set argument into a name and a list of component texts: it is cut at the first '=',
 * and the value then at its commas. Numbers are checked but stay text.
 */
#include "cli/ParamSetting.h"

#include <charconv>
#include <cmath>

namespace {

bool finiteNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars also reads 'inf' and 'nan', hence isfinite; ptr == end refuses leftovers such as
    // '1x'.
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(v);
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
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = value.find(',', from);
        // For the last component comma is npos, and substr stops at the end of the text. A
        // trailing comma, as in 'tint=1,', gives an empty part, which is refused.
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
    // Assigned only on success, so a refused argument leaves setting as it was.
    setting = std::move(parsed);
    return true;
}
