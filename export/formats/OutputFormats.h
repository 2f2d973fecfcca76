#pragma once
#include "export/formats/OutputFormat.h"

#include <string>
#include <vector>

// Every output format, in the order the lists shown to users give them.
const std::vector<const OutputFormat*>& outputFormats();

// The format an extension names (without the dot, any case); null for one not written.
const OutputFormat* findOutputFormat(const std::string& extension);
