// Where the resources come from: the data folder first, then the running binary's installation,
// and a shader name with a folder part from the current folder.
#include "cli/ViewerOptions.h"
#include "files.h"
#include "util/ofResources.h"

#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Gives an empty string when getcwd fails. Tests call it after dir.enter(), so the expected paths
// start at the temporary folder.
std::string currentFolder() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// The expected folder comes from dropping the file name and then the folder holding it, and adding
// share/viewer/: /opt/moved/bin/renamed gives /opt/moved, so the binary's own name plays no part.
// A path without a slash has no folder to start from and gives an empty string.
TEST(Resources, TheInstalledFolderIsShareViewerBesideTheBinarysFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/viewer", "/usr/share/viewer/"},
        {"/home/me/.local/bin/viewer", "/home/me/.local/share/viewer/"},
        {"/opt/moved/bin/renamed", "/opt/moved/share/viewer/"},
        {"/viewer", "/share/viewer/"},
        {"viewer", ""},
        {"", ""},
    };
    for (const auto& [executable, folder] : cases) {
        EXPECT_EQ(ofInstalledResourceFolder(executable), folder) << executable;
    }

    char self[PATH_MAX];
    // readlink adds no terminating NUL, so the string below is built from the returned length. A
    // failure returns -1, which the assertion stops before it is used as a size.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(ofInstalledResourceFolder(), ofInstalledResourceFolder(std::string(self, length)));
}

// A hit in data/ comes back as the bare name, just like a name found nowhere; only a hit in the
// installed folder gets a longer path. So both.frag, present in both places, must come back
// without the installed prefix.
TEST(Resources, TheDataFolderComesFirstThenTheInstalledFolderThenTheNameAsGiven) {
    TempDir dir;
    dir.write("work/data/both.frag", "data");
    dir.write("work/data/here.frag", "data");
    dir.write("share/viewer/both.frag", "installed");
    dir.write("share/viewer/there.frag", "installed");
    dir.enter();
    // Moving into work leaves share/ beside the current folder, so the installed files are
    // reachable only through the folder passed in.
    ASSERT_EQ(chdir("work"), 0);
    const std::string installed = dir.file("share/viewer/");

    struct Case {
        std::string name, folder, found;
    };
    const Case cases[] = {
        {"both.frag", installed, "both.frag"},
        {"here.frag", installed, "here.frag"},
        {"there.frag", installed, installed + "there.frag"},
        {"nowhere.frag", installed, "nowhere.frag"},
        {"there.frag", "", "there.frag"},
        {"there.frag", dir.file("missing/"), "there.frag"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ofFindResource(c.name, c.folder), c.found) << c.name << " with " << c.folder;
    }
}

ViewerOptions withShader(const std::string& shader) {
    ViewerOptions options;
    options.shader = shader;
    return options;
}

TEST(Resources, AShaderNameWithAFolderIsTakenFromTheCurrentFolder) {
    TempDir dir;
    // Decoys: a lookup in data/ would find these two, yet the expected names point at the current
    // folder. The paths are joined without tidying, so ./mine keeps its dot, and data/other stays
    // relative.
    dir.write("data/shaders/mine.frag", "not this one");
    dir.write("data/mine.frag", "nor this one");
    dir.enter();
    const std::string cwd = currentFolder();
    const std::pair<std::string, std::string> cases[] = {
        {"shaders/mine", cwd + "/shaders/mine"},
        {"./mine", cwd + "/./mine"},
        {"../x/mine", cwd + "/../x/mine"},
        {"/abs/mine", "/abs/mine"},
        {"data/other", "data/other"},
    };
    for (const auto& [shader, base] : cases) {
        const ShaderNames names = withShader(shader).shaderNames();
        EXPECT_EQ(names.vertex, base) << shader;
        EXPECT_EQ(names.fragment, base) << shader;
    }
}

TEST(Resources, ABareShaderNameIsLookedUpFileByFile) {
    TempDir dir;
    dir.write("work/data/half.frag", "only the fragment shader here");
    dir.write("share/viewer/half.vert", "installed");
    dir.write("share/viewer/half.frag", "installed");
    dir.write("share/viewer/myShader.vert", "installed");
    dir.enter();
    ASSERT_EQ(chdir("work"), 0);
    const std::string installed = dir.file("share/viewer/");

    const ShaderNames half = withShader("half").shaderNames(installed);
    EXPECT_EQ(half.vertex, installed + "half");
    EXPECT_EQ(half.fragment, "half");
    const ShaderNames plain = ViewerOptions().shaderNames(installed);
    EXPECT_EQ(plain.vertex, installed + "myShader");
    EXPECT_EQ(plain.fragment, "myShader") << "found nowhere: the name as given";
    const ShaderNames alone = ViewerOptions().shaderNames("");
    EXPECT_EQ(alone.vertex, "myShader");
    EXPECT_EQ(alone.fragment, "myShader");
}

TEST(Resources, TheDefaultPictureIsLookedUpAndAGivenOneIsNot) {
    TempDir dir;
    dir.write("data/foo.png", "");
    dir.write("data/given.png", "");
    dir.enter();
    const std::string cwd = currentFolder();
    // The test binary's installed folder does not exist: the data folder alone decides.
    ASSERT_NE(access(ofInstalledResourceFolder().c_str(), F_OK), 0);
    ViewerOptions options;
    EXPECT_EQ(options.picturePath(), "foo.png");
    // data/given.png exists, but the bare given.png must still resolve to the current folder,
    // where no such file was written.
    options.pictures = {"given.png", "data/given.png"};
    EXPECT_EQ(options.picturePath(0), cwd + "/given.png");
    EXPECT_EQ(options.picturePath(1), "data/given.png");
}

} // namespace
