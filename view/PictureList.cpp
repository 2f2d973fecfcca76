/*
 * Turns command-line arguments into a flat list of paths and keeps a current position in it.
 * Folders are expanded through folderPictures(), which filters by name and sorts with
 * naturalLess(); the moves then do wrapping arithmetic on the index. No picture is opened here, so
 * a listed path may still fail to decode.
 */
#include "view/PictureList.h"

#include "picture/PictureDecoder.h"

#include <FreeImage.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool readable(const fs::path& name) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name.filename().c_str());
    return (format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format)) ||
           decoderFamilyReadsExtension(name.extension().string());
}

bool isDigit(char c) {
    // The cast matters because isdigit() is undefined for negative values, which bytes beyond
    // ASCII can be where char is signed.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) {
                ++ie;
            }
            while (je < b.size() && isDigit(b[je])) {
                ++je;
            }
            // Values compare by their digits without leading zeros: no overflow however long.
            std::size_t is = i, js = j;
            // The last digit always stays, so "0" and "000" both compare as one zero.
            while (is + 1 < ie && a[is] == '0') {
                ++is;
            }
            while (js + 1 < je && b[js] == '0') {
                ++js;
            }
            // Without leading zeros, the longer run is the larger number: for "img2" and "img10"
            // the lengths are 1 and 2, so "img2" comes first.
            if (ie - is != je - js) {
                return ie - is < je - js;
            }
            const int order = a.compare(is, ie - is, b, js, je - js);
            if (order != 0) {
                return order < 0;
            }
            // Equal values with different padding still need a fixed order: "img7" precedes
            // "img007", as 1 is less than 3.
            if (ie - i != je - j) {
                return ie - i < je - j;
            }
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // One name has run out here, and the one with nothing left comes first; identical names give
    // false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

std::vector<std::string> PictureList::folderPictures(const std::string& folder,
                                                     std::string& problem) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        // The type query has its own error code, so one entry that cannot be queried is skipped
        // without ending the listing.
        if (it->is_regular_file(typeError) && readable(it->path())) {
            names.push_back(it->path().filename().string());
        }
    }
    // Names found before the error are still sorted and returned alongside the problem.
    if (error) {
        problem = folder + ": cannot list the folder: " + error.message();
    }
    std::sort(names.begin(), names.end(), naturalLess);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (std::string& name : names) {
        name = prefix + name;
    }
    return names;
}

PictureList PictureList::fromArguments(const std::vector<std::string>& arguments,
                                       std::vector<std::string>& problems) {
    PictureList list;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            std::string problem;
            std::vector<std::string> found = folderPictures(argument, problem);
            if (!problem.empty()) {
                problems.push_back(problem);
            } else if (found.empty()) {
                problems.push_back(argument + ": no pictures in this folder");
            }
            list.paths.insert(list.paths.end(), std::make_move_iterator(found.begin()),
                              std::make_move_iterator(found.end()));
        } else {
            // Anything not known to be a folder is kept as given, even a name that does not exist.
            list.paths.push_back(argument);
        }
    }
    return list;
}

void PictureList::next() {
    at = nextIndex();
}

void PictureList::previous() {
    at = previousIndex();
}

void PictureList::first() {
    at = 0;
}

void PictureList::last() {
    at = paths.empty() ? 0 : paths.size() - 1;
}

std::size_t PictureList::nextIndex() const {
    // The empty check avoids a remainder by zero.
    return paths.empty() ? 0 : (at + 1) % paths.size();
}

std::size_t PictureList::previousIndex() const {
    // Adding the size first keeps the unsigned subtraction from going below zero: at 0 of 5
    // pictures, (0 + 5 - 1) % 5 gives 4.
    return paths.empty() ? 0 : (at + paths.size() - 1) % paths.size();
}

std::string PictureList::title() const {
    if (paths.size() < 2) {
        return "";
    }
    return fs::path(paths[at]).filename().string() + " (" + std::to_string(at + 1) + "/" +
           std::to_string(paths.size()) + ")";
}
