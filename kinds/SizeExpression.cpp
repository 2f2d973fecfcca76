/*
 * Evaluates a size formula with a muParser instance built for each call, and turns its exceptions
 * and non-finite results into a false return with a message.
 */
#include "kinds/SizeExpression.h"

#include <cmath>
#include <muParser.h>

namespace {

// These wrappers give DefineFun a single plain function each, where the std names are overloaded.
double floorOf(double v) {
    return std::floor(v);
}
double ceilOf(double v) {
    return std::ceil(v);
}
double roundOf(double v) {
    return std::round(v);
}
double truncOf(double v) {
    return std::trunc(v);
}
double powOf(double a, double b) {
    return std::pow(a, b);
}
double modOf(double a, double b) {
    // The result takes the sign of b: mod(-1, 4) is -1 - 4 * floor(-0.25) = 3, where fmod gives
    // -1. A zero b gives NaN, which the finite check refuses.
    return a - b * std::floor(a / b);
}

} // namespace

bool evaluateSize(const std::string& expression, const std::map<std::string, double>& variables,
                  double& result, std::string& error) {
    try {
        mu::Parser parser;
        parser.DefineNameChars("0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ$");
        parser.DefineFun("floor", floorOf);
        parser.DefineFun("ceil", ceilOf);
        parser.DefineFun("round", roundOf);
        parser.DefineFun("trunc", truncOf);
        parser.DefineFun("pow", powOf);
        parser.DefineFun("mod", modOf);
        std::map<std::string, double> values = variables;
        for (auto& [name, value] : values) {
            // The parser keeps the address of each value, so the copy must stay alive and unmoved
            // until Eval has run.
            parser.DefineVar("$" + name, &value);
        }
        parser.SetExpr(expression);
        result = parser.Eval();
    } catch (const mu::Parser::exception_type& e) {
        error = "'" + expression + "' does not evaluate: " + e.GetMsg();
        return false;
    }
    if (!std::isfinite(result)) {
        error = "'" + expression + "' is not a finite number";
        return false;
    }
    return true;
}
