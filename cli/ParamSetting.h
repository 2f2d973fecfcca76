#pragma once
#include <string>
#include <vector>

// One `--set NAME=VALUE` as the user wrote it. The value's comma-separated components are each a
// finite number in C notation or true/false; whether they suit the parameter (its type, its
// component count, its bounds) is known only once the shader is built.
struct ParamSetting {
    std::string name;
    std::vector<std::string> components;
    std::string text; // NAME=VALUE as given, for messages
    // The value as a picture file for a sampler (`--set iChannel1=noise.png`): set instead of
    // `components` when the value is a name with a folder or an extension, not a number.
    std::string picture;
};

// Splits and checks `text`; false with `problem` saying what is wrong in one line: no '=', an
// empty name, an empty component, a component that is not a finite number or true/false (and
// the value no picture's file name).
bool parseParamSetting(const std::string& text, ParamSetting& setting, std::string& problem);
