#pragma once
#include <string>

// Resources (the default picture and shader pair) are looked up in the data folder first and
// then in the installation of the running binary: <prefix>/share/viewer/ when the binary is
// <prefix>/bin/viewer, found from the binary's own path so that a moved prefix still works.

// The installed resource folder, ending in '/', of the binary at `executable` (an absolute
// path); "" when the path has no folder.
std::string ofInstalledResourceFolder(const std::string& executable);
// The same for the running binary, from /proc/self/exe; "" when that cannot be read.
std::string ofInstalledResourceFolder();

// The name to hand to the data-path operation for the resource file `name` (no folder part):
// `name` itself when the data folder has it, else the file in `installedFolder` when that has
// it, else `name` again, so that a resource found nowhere fails as it always did.
std::string ofFindResource(const std::string& name, const std::string& installedFolder);
std::string ofFindResource(const std::string& name);

// A name given on the command line, relative to the current folder: names the data-path
// operation leaves alone come back unchanged, any other is made absolute so that it is not
// looked up in the data folder.
std::string ofPathFromCurrentFolder(const std::string& name);
