/*
 * Puts the data root in front once: a result already starts with it, so passing it again changes
 * nothing.
 */
#include "util/ofDataPath.h"

std::string ofToDataPath(const std::string& name) {
    const std::string root = OF_DATA_ROOT;
    const bool absolute = (!name.empty() && name[0] == '/') || (name.size() > 1 && name[1] == ':');
    if (absolute || name.compare(0, root.size(), root) == 0) {
        return name;
    }
    return root + name;
}
