#pragma once
#include <map>
#include <string>

// A pass's size as its shader writes it (`floor($WIDTH / 3.0)`, `$HEIGHT * $scale`), evaluated
// by muparser: the operators, the usual functions (floor, ceil, round, min, max, pow, abs,
// sqrt, ...) and `$NAME` variables.

// Evaluates `expression` with `variables` (names without the `$`). False with `error` saying
// what does not parse, or naming a variable that is not there.
bool evaluateSize(const std::string& expression, const std::map<std::string, double>& variables,
                  double& result, std::string& error);
