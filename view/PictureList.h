#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The pictures a window run browses, with no decoding and no OpenGL: the command line's names
// in their order, each folder standing for the files directly in it whose extension FreeImage
// reads, in natural name order. FreeImage must be initialised.
class PictureList {
public:
    // `problems` hears one line per argument that could not be listed.
    static PictureList fromArguments(const std::vector<std::string>& arguments,
                                     std::vector<std::string>& problems);
    // The files directly in `folder` that FreeImage reads by their extension, in natural order.
    static std::vector<std::string> folderPictures(const std::string& folder, std::string& problem);

    std::size_t size() const { return paths.size(); }
    bool empty() const { return paths.empty(); }
    std::size_t index() const { return at; }
    const std::string& current() const { return paths[at]; }
    const std::string& path(std::size_t i) const { return paths[i]; }

    // Moves through the list, wrapping at both ends; Home and End go to the first and last.
    void next();
    void previous();
    void first();
    void last();
    // The neighbours of the current picture, wrapping; the same index when there is only one.
    std::size_t nextIndex() const;
    std::size_t previousIndex() const;

    // "NAME (i/N)" for the current picture when the list has more than one, else "".
    std::string title() const;

    std::vector<std::string> paths;

private:
    std::size_t at = 0;
};

// Orders names as people count: runs of digits compare by value, so "img2" precedes "img10".
bool naturalLess(const std::string& a, const std::string& b);
