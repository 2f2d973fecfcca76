/*
 * Turns the viewer's command line into a filled ViewerOptions and resolves the names in it to
 * paths. parseViewerOptions takes one option at a time from getopt_long, has the small number
 * parsers and parseParamSetting check the values, collects the remaining words as pictures, and
 * then tests the combinations that no single option can judge. The first problem ends the parse
 * through usageError, so the options are complete just when Run comes back. Names are stored as
 * typed; picturePath, shaderNames, fragmentPath and isfShader resolve them when called, not during
 * the parse.
 */
#include "cli/ViewerOptions.h"

#include "util/ofDataPath.h"
#include "util/ofResources.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <getopt.h>
#include <ostream>
#include <unistd.h>

#ifndef VIEWER_VERSION
// Stands between two string literals where --version is answered, so a definition from the build
// must be a quoted string too; a bare 1.2 would not compile.
#define VIEWER_VERSION "1.1.0"
#endif

namespace {

const char* const defaultPicture = "foo.png";

// Accepts the whole text or nothing: 0.5 passes, while 0.5x, an empty text, +1, inf and nan fail.
// from_chars reads numbers the same way in every locale. value is written just on success, so a
// default in the options survives a bad argument.
bool parseFloat(const char* text, float& value) {
    const char* end = text + std::char_traits<char>::length(text);
    float v = 0;
    const auto [ptr, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || ptr != end || text == end || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

// The same rule for whole numbers: 90.5 stops at the dot and fails, and a number beyond int's
// range comes back as an error instead of wrapping. The caller checks the range it needs, after
// value has been written.
bool parseInt(const char* text, int& value) {
    const char* end = text + std::char_traits<char>::length(text);
    int v = 0;
    const auto [ptr, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || ptr != end || text == end) {
        return false;
    }
    value = v;
    return true;
}

// An unsigned from_chars takes no minus sign, so -1 fails instead of wrapping to a huge budget.
// Zero is refused here, which spares the caller a range test.
bool parseCount(const char* text, std::uint64_t& value) {
    const char* end = text + std::char_traits<char>::length(text);
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || ptr != end || text == end || v == 0) {
        return false;
    }
    value = v;
    return true;
}

ViewerCommand usageError(std::ostream& err, const std::string& line) {
    err << "viewer: " << line << "\nTry 'viewer --help' for more information.\n";
    return ViewerCommand::Usage;
}

} // namespace

// An index past the end gives the default picture, not an error, which also covers picturePath(0)
// on an empty list. With two pictures, index 2 yields the default as well, so a loop must stop at
// pictures.size().
std::string ViewerOptions::picturePath(std::size_t i) const {
    if (i >= pictures.size()) {
        return ofFindResource(defaultPicture);
    }
    return ofPathFromCurrentFolder(pictures[i]);
}

ShaderNames ViewerOptions::shaderNames() const {
    return shaderNames(ofInstalledResourceFolder());
}

// A slash decides the route: ./glow is taken from the current folder and both halves share that
// path, while glow is searched for. This form lets the caller name the installed folder.
ShaderNames ViewerOptions::shaderNames(const std::string& installedFolder) const {
    if (shader.find('/') != std::string::npos) {
        const std::string path = ofPathFromCurrentFolder(shader);
        return {path, path};
    }
    // Each file's path without its extension, as Shader::load appends it again.
    const auto find = [&](const std::string& extension) {
        // Each extension is searched separately, so the two halves may come from different
        // folders. Cutting extension.size() characters, 5 for both .vert and .frag, relies on the
        // found path ending in the extension.
        const std::string found = ofFindResource(shader + extension, installedFolder);
        return found.substr(0, found.size() - extension.size());
    };
    return {find(".vert"), find(".frag")};
}

std::string ViewerOptions::fragmentPath(std::size_t i) const {
    return i < fragments.size() ? ofPathFromCurrentFolder(fragments[i]) : "";
}

// Decides by what is on disk, in a fixed order: --frag wins over the shader name, then an existing
// NAME.frag means the pair, then NAME.fs is tried. Both output strings are left alone when the
// answer is false.
bool ViewerOptions::isfShader(std::string& fragmentFile, std::string& vertexFile) const {
    if (!fragments.empty()) {
        return false;
    }
    const auto exists = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    };
    const ShaderNames names = shaderNames();
    if (exists(ofToDataPath(names.fragment + ".frag"))) {
        return false;
    }
    const auto find = [&](const std::string& extension) {
        return shader.find('/') != std::string::npos ? ofPathFromCurrentFolder(shader) + extension
                                                     : ofFindResource(shader + extension);
    };
    const std::string fs = ofToDataPath(find(".fs"));
    if (!exists(fs)) {
        return false;
    }
    fragmentFile = fs;
    const std::string vs = ofToDataPath(find(".vs"));
    vertexFile = exists(vs) ? vs : "";
    return true;
}

// The defaults are written out as text, so a change to a field's initial value in ViewerOptions,
// such as quality 90 or tile margin 128, has to be made here too. A new option needs a line here
// besides its table row and its case in parseViewerOptions.
std::string viewerUsage() {
    return "Usage: viewer [OPTIONS] [PICTURE|FOLDER...]\n"
           "       viewer -o OUT [OPTIONS] PICTURE...\n"
           "       viewer --list-params [-s NAME | --frag FILE...]\n"
           "Shows PICTURE (default data/foo.png) through a GLSL shader whose brightness and\n"
           "contrast the keys a/s and z/x change; with several pictures or a folder (the\n"
           "pictures directly in it), browses them; with -o, renders the pictures through the\n"
           "shader into files instead, with no window.\n"
           "\n"
           "  -s, --shader NAME      the shader pair NAME.vert and NAME.frag (default myShader;\n"
           "                         a name without a folder is looked up in data/)\n"
           "      --frag FILE        a fragment shader alone, with a vertex stage of its own\n"
           "                         GLSL version (instead of -s); also an ISF filter (.fs),\n"
           "                         a Shadertoy shader (mainImage), a libretro shader (.glsl)\n"
           "                         or preset (.glslp); repeated, the shaders run in order,\n"
           "                         each reading the one before\n"
           "  -b, --brightness V     start brightness (default 0)\n"
           "  -c, --contrast V       start contrast (default 1)\n"
           "      --set NAME=VALUE   start value of a shader parameter; repeatable; a vector as\n"
           "                         comma-separated components (tint=1,0.5,0.25), a bool as\n"
           "                         0, 1, true or false, a picture input as a file\n"
           "                         (iChannel1=noise.png); in a chain N:NAME is file N's\n"
           "      --list-params      print the shader's parameters (name, type, start value,\n"
           "                         range) and exit\n"
           "  -w, --watch            reload the shader pair and the picture when they change\n"
           "  -o, --output OUT       export: OUT is a file for one picture, a folder for several\n"
           "      --format EXT       format of the files written into a folder (default png)\n"
           "  -q, --quality N        quality of JPEG, WebP, AVIF and JPEG XL files, 1 to 100\n"
           "                         (default 90); 100 makes WebP, AVIF and JPEG XL lossless\n"
           "      --max-pixels N     refuse pictures of more than N pixels before decoding them\n"
           "                         (default 134217728, 128 megapixels)\n"
           "      --no-auto-orient   keep pictures as stored instead of turning them upright by\n"
           "                         their EXIF orientation\n"
           "      --colour display|stored\n"
           "                         the picture's colours converted to sRGB from its profile\n"
           "                         (default), or its stored values untouched\n"
           "      --linear           the shader gets linear-light values in float textures,\n"
           "                         and its output is encoded back to sRGB\n"
           "      --depth 8|16|float samples of the files written (default: the picture's own,\n"
           "                         as far as the format holds them)\n"
           "      --time T           export: the moment, in seconds, of a shader that moves\n"
           "                         with time (default 0)\n"
           "      --frames N         export: render N frames, the first at T, 1/60 s apart,\n"
           "                         and write the last (for shaders that keep buffers)\n"
           "      --tile-margin N    pixels each tile of a picture beyond the driver's texture\n"
           "                         size reads past its part (default 128)\n"
           "  -h, --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "\n"
           "Pictures: PNG, JPEG, TIFF, WebP, EXR and every format FreeImage reads, and HEIC,\n"
           "AVIF, JPEG XL, PAM/PNM and QOI; of a HEIC or AVIF sequence or an animated JPEG XL,\n"
           "the first picture is shown.\n"
           "\n"
           "Keys: a/s brightness up/down, z/x contrast up/down, Escape quits.\n"
           "Parameters: Up/Down select one, Left/Right change it (Shift: ten steps), Tab the\n"
           "next component of a vector, r/R reset the selected one/all, Enter prints the\n"
           "export command line of what is shown.\n"
           "Picture: wheel zooms at the cursor, left drag pans, + = - zoom, f fits, 1 is 1:1,\n"
           "n Space PageDown next, p Backspace PageUp previous, Home/End first/last,\n"
           "\\ with/without the shader, Ctrl+S saves NAME-shaded.png in the current folder.\n";
}

// Call it with fresh options: --set, --frag and pictures are appended to what is there, and a flag
// such as watch is set but not cleared. getopt_long may reorder argv, and its state is global, so
// two calls must not overlap.
ViewerCommand parseViewerOptions(int argc, char** argv, ViewerOptions& options, std::ostream& out,
                                 std::ostream& err) {
    // Options with no short letter get values from 1000 up, clear of every character code, so they
    // can share the switch with 's' or 'q'.
    enum {
        FormatOption = 1000,
        VersionOption,
        MaxPixelsOption,
        SetOption,
        FragOption,
        ListParamsOption,
        DepthOption,
        TimeOption,
        FramesOption,
        NoAutoOrientOption,
        ColourOption,
        LinearOption,
        TileMarginOption
    };
    // With a null flag pointer getopt_long returns the last column, so --quality and -q reach the
    // same case. The row of zeros ends the table and must stay last. A unique beginning such as
    // --bri is accepted too, so a new name can make a short form ambiguous.
    static const option longOptions[] = {
        {"shader", required_argument, nullptr, 's'},
        {"brightness", required_argument, nullptr, 'b'},
        {"contrast", required_argument, nullptr, 'c'},
        {"watch", no_argument, nullptr, 'w'},
        {"output", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, FormatOption},
        {"quality", required_argument, nullptr, 'q'},
        {"max-pixels", required_argument, nullptr, MaxPixelsOption},
        {"depth", required_argument, nullptr, DepthOption},
        {"no-auto-orient", no_argument, nullptr, NoAutoOrientOption},
        {"colour", required_argument, nullptr, ColourOption},
        {"linear", no_argument, nullptr, LinearOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VersionOption},
        {"set", required_argument, nullptr, SetOption},
        {"frag", required_argument, nullptr, FragOption},
        {"list-params", no_argument, nullptr, ListParamsOption},
        {"time", required_argument, nullptr, TimeOption},
        {"frames", required_argument, nullptr, FramesOption},
        {"tile-margin", required_argument, nullptr, TileMarginOption},
        {nullptr, 0, nullptr, 0},
    };
    // getopt keeps its position in globals: start afresh, and report errors ourselves.
    optind = 0;
    opterr = 0;
    // These record that an option was present, which its value cannot show: -q 90 equals the
    // default, yet it is still refused without --output.
    bool formatGiven = false;
    bool qualityGiven = false;
    bool shaderGiven = false;
    bool depthGiven = false;
    bool timeGiven = false;
    for (;;) {
        const int previous = optind == 0 ? 1 : optind;
        optopt = 0;
        // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
        // keeps the two messages apart. A colon after a letter means that it takes a value, as o
        // does and w does not.
        const int c = getopt_long(argc, argv, ":s:b:c:wo:q:h", longOptions, nullptr);
        if (c == -1) {
            break;
        }
        // The option as the user wrote it, for messages: a long one without its value, a
        // short one alone even when it came in a group.
        const std::string word = previous < argc ? argv[previous] : "";
        const bool longOption = word.compare(0, 2, "--") == 0;
        const std::string given = longOption    ? word.substr(0, word.find('='))
                                  : optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                : word;
        switch (c) {
        case 's':
            if (*optarg == '\0') {
                return usageError(err, "the shader name is empty");
            }
            options.shader = optarg;
            shaderGiven = true;
            break;
        case SetOption: {
            ParamSetting setting;
            std::string problem;
            if (!parseParamSetting(optarg, setting, problem)) {
                return usageError(err, problem);
            }
            options.settings.push_back(std::move(setting));
            break;
        }
        case FragOption:
            if (*optarg == '\0') {
                return usageError(err, "the fragment shader name is empty");
            }
            options.fragments.emplace_back(optarg);
            break;
        case TimeOption: {
            float time = 0;
            if (!parseFloat(optarg, time) || time < 0) {
                return usageError(err, "invalid time '" + std::string(optarg) +
                                           "': a finite number of seconds, 0 or more, is needed");
            }
            options.time = time;
            timeGiven = true;
            break;
        }
        case FramesOption:
            if (!parseInt(optarg, options.frames) || options.frames < 1) {
                return usageError(err, "invalid frame count '" + std::string(optarg) +
                                           "': a whole number above 0 is needed");
            }
            // Shares the flag with --time, as both are refused alike without --output, and that
            // message names the two together.
            timeGiven = true;
            break;
        case TileMarginOption:
            if (!parseInt(optarg, options.tileMargin) || options.tileMargin < 0) {
                return usageError(err, "invalid tile margin '" + std::string(optarg) +
                                           "': a whole number of pixels, 0 or more, is needed");
            }
            break;
        case ListParamsOption:
            options.listParams = true;
            break;
        case 'b':
            if (!parseFloat(optarg, options.brightness)) {
                return usageError(err, "invalid brightness '" + std::string(optarg) +
                                           "': a finite number is needed");
            }
            options.brightnessGiven = true;
            break;
        case 'c':
            if (!parseFloat(optarg, options.contrast)) {
                return usageError(err, "invalid contrast '" + std::string(optarg) +
                                           "': a finite number is needed");
            }
            options.contrastGiven = true;
            break;
        case 'w':
            options.watch = true;
            break;
        case 'o':
            // exporting() tests for an empty output, so letting an empty -o through would open a
            // window instead of writing files.
            if (*optarg == '\0') {
                return usageError(err, "the output name is empty");
            }
            options.output = optarg;
            break;
        case FormatOption:
            // An empty format stands for png in the options, so it is kept for the case where
            // --format was not given.
            if (*optarg == '\0') {
                return usageError(err, "the format is empty");
            }
            options.format = optarg;
            formatGiven = true;
            break;
        case 'q':
            // parseInt stores the number before the range is tested: with -q 0, jpegQuality is
            // already 0 when Usage is returned, so the options must not be used then.
            if (!parseInt(optarg, options.jpegQuality) || options.jpegQuality < 1 ||
                options.jpegQuality > 100) {
                return usageError(err, "invalid quality '" + std::string(optarg) +
                                           "': a whole number from 1 to 100 is needed");
            }
            qualityGiven = true;
            break;
        case MaxPixelsOption:
            if (!parseCount(optarg, options.maxPixels)) {
                return usageError(err, "invalid pixel budget '" + std::string(optarg) +
                                           "': a whole number above 0 is needed");
            }
            break;
        case NoAutoOrientOption:
            options.autoOrient = false;
            break;
        case LinearOption:
            options.linear = true;
            break;
        case ColourOption:
            if (std::string(optarg) != "display" && std::string(optarg) != "stored") {
                return usageError(err, "invalid colour '" + std::string(optarg) +
                                           "': display or stored is needed");
            }
            options.colourStored = std::string(optarg) == "stored";
            break;
        case DepthOption: {
            const std::string depth = optarg;
            if (depth == "8") {
                options.depth = OutputDepth::Eight;
            } else if (depth == "16") {
                options.depth = OutputDepth::Sixteen;
            } else if (depth == "float") {
                options.depth = OutputDepth::Float;
            } else {
                return usageError(err, "invalid depth '" + depth + "': 8, 16 or float is needed");
            }
            depthGiven = true;
            break;
        }
        case 'h':
            // Answered on the spot, so order matters: --help -q 0 prints the help, while -q 0
            // --help reports the quality.
            out << viewerUsage();
            return ViewerCommand::Done;
        case VersionOption:
            out << "viewer " VIEWER_VERSION "\n";
            return ViewerCommand::Done;
        case ':':
            return usageError(err, "option '" + given + "' needs a value");
        default:
            // For an unknown long name getopt_long sets optopt to 0, and for a known one given an
            // unwanted value it sets it to that option's own value. So viewer --watch=1 gets the
            // first message and viewer --wach the second.
            if (longOption && optopt != 0) {
                return usageError(err, "option '" + given + "' takes no value");
            }
            return usageError(err, "unknown option '" + given + "'");
        }
    }
    // By default getopt_long moves the words that are not options behind the others, so viewer
    // a.png -w b.png leaves both pictures from optind on, in their order. After -- even a name
    // starting with a dash lands here.
    for (int i = optind; i < argc; ++i) {
        if (argv[i][0] == '\0') {
            return usageError(err, "a picture name is empty");
        }
        options.pictures.emplace_back(argv[i]);
    }

    // Tested after the loop, so the order of the two options does not matter. shaderGiven is
    // needed because shader starts as myShader and so cannot show whether -s was used.
    if (shaderGiven && !options.fragments.empty()) {
        return usageError(err, "--shader and --frag cannot be used together");
    }
    if (options.listParams) {
        if (options.exporting() || options.watch || !options.pictures.empty()) {
            return usageError(err, "--list-params takes only a shader (-s or --frag) and --set");
        }
        return ViewerCommand::Run;
    }
    if (options.exporting()) {
        if (options.watch) {
            return usageError(err, "--watch and --output cannot be used together");
        }
        if (options.pictures.empty()) {
            return usageError(err, "--output needs at least one picture");
        }
    } else {
        // In a window run the first flag set, in this order, gives the message: with --format and
        // -q together just --format is named.
        if (formatGiven || qualityGiven || depthGiven || timeGiven) {
            return usageError(err, std::string(formatGiven    ? "--format"
                                               : qualityGiven ? "--quality"
                                               : depthGiven   ? "--depth"
                                                              : "--time and --frames") +
                                       " only applies to an export (--output)");
        }
    }
    return ViewerCommand::Run;
}
