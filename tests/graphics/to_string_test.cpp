/*
 * Checks the decimal text ofToString makes of a number against a fixed table and against snprintf,
 * then checks the table again with a decimal comma in force. The locale belongs to the whole
 * process, so the last test puts the C locale back when it is done; the comparison with snprintf
 * depends on it.
 */
#include "graphics/ofUtils.h"
#include "picture_files.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct ToStringCase {
    double value;
    int precision;
    const char* text;
};

const ToStringCase kCases[] = {
    {60.0, 7, "60.0000000"},
    {static_cast<double>(0.01f), 7, "0.0100000"}, // 0.009999999776482582
    {static_cast<double>(-0.01f), 7, "-0.0100000"},
    {0.0, 7, "0.0000000"},
    {1.0 + 0.01f, 7, "1.0100000"},
    {59.94005994005994, 7, "59.9400599"},
    {0.125, 2, "0.12"}, // ties go to even, as printf's
    {0.375, 2, "0.38"},
    {2.5, 0, "2"},
    {-1234567.891, 1, "-1234567.9"},
    {1e21, 2, "1000000000000000000000.00"},
};

void expectTable() {
    for (const ToStringCase& c : kCases) {
        EXPECT_EQ(ofToString(c.value, c.precision), c.text) << c.value << " " << c.precision;
    }
}

TEST(ToString, FixedNotationWithTheRequestedDigits) {
    expectTable();
}

TEST(ToString, AgreesWithPrintfInTheCLocale) {
    // The small negative value keeps its sign even when its digits round to zero, and the last
    // value is infinity, which prints as inf.
    const double values[] = {0.1, 2.0 / 3, 1e-8, -1e-8, 123456.5, 1.0 / 0.0};
    for (const double v : values) {
        for (int precision : {0, 3, 7, 12}) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*f", precision, v);
            EXPECT_EQ(ofToString(v, precision), buf);
        }
    }
}

// Makes a locale with a decimal comma available, compiling one into a private folder when the
// machine has none installed; empty when neither works.
std::string commaLocale(const testpics::TempDir& dir) {
    const char* name = "de_DE.UTF-8";
    // This probe also switches the C locale when it succeeds, so the caller must restore it.
    if (std::setlocale(LC_ALL, name)) {
        return name;
    }
    const std::string cmd = "localedef -i de_DE -f UTF-8 " + dir.file(name) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        return {};
    }
    // glibc searches LOCPATH for compiled locales, so it has to be set before the second attempt.
    setenv("LOCPATH", dir.path().c_str(), 1);
    return std::setlocale(LC_ALL, name) ? name : "";
}

TEST(ToString, IgnoresTheProcessLocale) {
    testpics::TempDir dir;
    const std::string name = commaLocale(dir);
    if (name.empty()) {
        GTEST_SKIP() << "no German locale can be had here";
    }
    {
#if defined(__SANITIZE_ADDRESS__)
        // glibc's newlocale keeps its copy of LOCPATH for good; that is not ours to free.
        __lsan::ScopedDisabler glibcKeepsLocPath;
#endif
        // Setting a named global C++ locale also sets the C locale, so this one call affects both
        // printf and new streams.
        std::locale::global(std::locale(name));
    }
    char buf[16];
    // Both checks prove that the comma is really in force; without them the table could pass while
    // testing nothing new.
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    ASSERT_STREQ(buf, "0,5") << "the C locale is not in effect";
    std::ostringstream stream;
    stream << std::fixed << std::setprecision(1) << 0.5;
    ASSERT_EQ(stream.str(), "0,5") << "the C++ global locale is not in effect";

    expectTable();

    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

} // namespace
