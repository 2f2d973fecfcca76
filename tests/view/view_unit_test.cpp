// The picture window's GL-free parts: placement and zoom, the picture list and its look-ahead,
// and the texts.
#include "files.h"

#include "view/PictureAhead.h"
#include "view/PictureList.h"
#include "view/ViewTransform.h"
#include "view/ViewerText.h"

#include <FreeImage.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <gtest/gtest.h>
#include <set>

namespace {

// Pairs FreeImage's start-up and shut-down with a scope, so an ASSERT that returns early from a
// test still runs the shut-down. It is declared ahead of the test's other locals and is therefore
// destroyed after them.
struct FreeImageOn {
    FreeImageOn() { FreeImage_Initialise(FALSE); }
    ~FreeImageOn() { FreeImage_DeInitialise(); }
};

// The window point a picture point is drawn at.
void shownAt(const ViewTransform& v, double px, double py, double& x, double& y) {
    x = v.originX() + px * v.scale();
    y = v.originY() + py * v.scale();
}

// The 1024 by 768 window leaves an area from (10, 40) to (1014, 758), which is 1004 by 718. A
// smaller picture sits at that area's top-left corner and is not centred in it.
TEST(ViewTransform, APictureThatFitsOpensOneToOneAtTheTextsCorner) {
    ViewTransform v;
    v.setWindow(1024, 768);
    v.setPicture(512, 384);
    EXPECT_EQ(v.mode(), ViewTransform::Mode::Actual);
    EXPECT_TRUE(v.oneToOne());
    EXPECT_EQ(v.originX(), 10);
    EXPECT_EQ(v.originY(), 40);
    // Exactly the area's size still fits; one pixel more does not.
    const auto opened = [](int w, int h) {
        // Each size gets its own transform, because the mode carries over from one picture to the
        // next and would otherwise decide the result.
        ViewTransform fresh;
        fresh.setWindow(1024, 768);
        fresh.setPicture(w, h);
        return fresh;
    };
    EXPECT_TRUE(opened(1004, 718).oneToOne());
    EXPECT_FALSE(opened(1005, 718).oneToOne());
    EXPECT_FALSE(opened(1004, 719).oneToOne());
}

TEST(ViewTransform, ALargerPictureOpensFittedAndRefitsWithTheWindow) {
    ViewTransform v;
    v.setWindow(1024, 768);
    v.setPicture(4000, 3000);
    EXPECT_EQ(v.mode(), ViewTransform::Mode::Fit);
    // The tighter side decides the scale: 1004 / 4000 is 0.251 and 718 / 3000 is about 0.239, so
    // the height wins.
    EXPECT_DOUBLE_EQ(v.scale(), 718.0 / 3000);
    EXPECT_EQ(v.originX(), 10);
    EXPECT_EQ(v.originY(), 40);
    // Resizing alone has to refit, with no call to fit(). The area is now 500 wide, and 500 / 4000
    // = 0.125 is smaller than the height's 0.239, so the width takes over.
    v.setWindow(520, 768);
    EXPECT_DOUBLE_EQ(v.scale(), 500.0 / 4000);
    // 1 shows 1:1, f fits again; the mode carries over to the next picture.
    v.actualSize();
    EXPECT_EQ(v.scale(), 1.0);
    EXPECT_TRUE(v.oneToOne());
    // This picture is far too large for the area, so staying in Actual shows that the carried mode
    // outranks the opening choice between 1:1 and fitted.
    v.setPicture(3000, 3000);
    EXPECT_EQ(v.mode(), ViewTransform::Mode::Actual);
    v.fit();
    v.setPicture(100, 100);
    EXPECT_EQ(v.mode(), ViewTransform::Mode::Fit);
    EXPECT_TRUE(v.oneToOne()) << "a fitted small picture is not enlarged";
}

TEST(ViewTransform, ZoomKeepsThePointUnderTheCursorAndPanningIsClamped) {
    ViewTransform v;
    v.setWindow(1024, 768);
    v.setPicture(2000, 1500);
    // Inverts shownAt to find the picture point under (400, 300). It is worked out once, before
    // the loop, so that drift building up over several zooms would show as well.
    double px = (400 - v.originX()) / v.scale(), py = (300 - v.originY()) / v.scale();
    for (int i = 0; i < 3; ++i) {
        v.zoomAt(ViewTransform::kStep, 400, 300);
        double x, y;
        shownAt(v, px, py, x, y);
        EXPECT_NEAR(x, 400, 1e-9);
        EXPECT_NEAR(y, 300, 1e-9);
    }
    EXPECT_EQ(v.mode(), ViewTransform::Mode::Free);
    // Dragged far right and down, the picture's top-left stops at the area's corner.
    v.panBy(5000, 5000);
    EXPECT_EQ(v.originX(), 10);
    EXPECT_EQ(v.originY(), 40);
    // Far left and up, its bottom-right stops at the area's other corner.
    v.panBy(-1e6, -1e6);
    // The right edge is the origin plus the scaled width and must land on 1024 - 10 = 1014; the
    // bottom edge likewise on 768 - 10 = 758.
    EXPECT_NEAR(v.originX() + 2000 * v.scale(), 1014, 1e-9);
    EXPECT_NEAR(v.originY() + 1500 * v.scale(), 758, 1e-9);
}

TEST(ViewTransform, AWheelStormStaysWithinTheLimitsAndOnScreen) {
    ViewTransform v;
    v.setWindow(1024, 768);
    v.setPicture(3000, 2000);
    // The cursor starts over the picture: fitted at 1004 / 3000, it is about 669 high and ends
    // near y 709, below 700. A thousand steps run far past the limit, and the scale must then
    // equal it exactly, not just come near it.
    for (int i = 0; i < 1000; ++i) {
        v.zoomAt(ViewTransform::kStep, 1000, 700);
    }
    EXPECT_EQ(v.scale(), ViewTransform::kMaxScale);
    int px = -1, py = -1;
    EXPECT_TRUE(v.pictureAt(1000, 700, px, py));
    for (int i = 0; i < 1000; ++i) {
        // The reciprocal of the step zooms out, here around a different point, so the origin is
        // also tested when the anchor moves between the two runs.
        v.zoomAt(1 / ViewTransform::kStep, 20, 50);
    }
    EXPECT_EQ(v.scale(), v.minScale());
    EXPECT_LE(v.minScale(), v.fitScale() / 2);
    EXPECT_TRUE(std::isfinite(v.originX()) && std::isfinite(v.originY()));
    EXPECT_TRUE(
        v.pictureAt(static_cast<int>(v.originX()) + 1, static_cast<int>(v.originY()) + 1, px, py))
        << "the picture is still in the window";
}

TEST(ViewTransform, WindowPixelsMapToPicturePixels) {
    ViewTransform v;
    v.setWindow(1024, 768);
    v.setPicture(512, 384);
    int px = -1, py = -1;
    struct Case {
        int x, y;
        bool inside;
        int px, py;
    };
    // At 1:1 the picture covers x 10 to 521 and y 40 to 423. So (521, 423) is its last pixel (511,
    // 383), while 522, 424 and 9 each lie one pixel outside an edge.
    const Case cases[] = {{10, 40, true, 0, 0},    {521, 423, true, 511, 383},
                          {9, 40, false, 0, 0},    {522, 100, false, 0, 0},
                          {100, 424, false, 0, 0}, {300, 200, true, 290, 160}};
    for (const Case& c : cases) {
        ASSERT_EQ(v.pictureAt(c.x, c.y, px, py), c.inside) << c.x << "," << c.y;
        // The picture coordinates are compared just for hits; a miss promises nothing about px and
        // py.
        if (c.inside) {
            EXPECT_EQ(px, c.px);
            EXPECT_EQ(py, c.py);
        }
    }
    // Zooming at the picture's own corner leaves the origin at (10, 40), and every picture pixel
    // now covers 4 by 4 window pixels. Window x 41 gives 31 / 4 = 7.75, which must round down to
    // 7.
    v.zoomAt(4, 10, 40);
    ASSERT_TRUE(v.pictureAt(10 + 4 * 7 + 3, 40 + 4 * 5, px, py));
    EXPECT_EQ(px, 7);
    EXPECT_EQ(py, 5);
}

TEST(PictureList, NaturalOrderCountsDigitRunsByValue) {
    // Equal values fall through to what follows: a1 and a01b tie on 1, and the b puts the second
    // one later. With nothing else to tell them apart, x0 comes before x00, so different names
    // never compare as equal.
    const std::vector<std::string> sorted = {"a",     "a1",     "a01b", "a2",   "a10",
                                             "a10b",  "b",      "img2", "img9", "img10",
                                             "img99", "img100", "x0",   "x00"};
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // All 196 ordered pairs are tried, including each name against itself, which must give
        // false. Sorting needs such a strict order.
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(naturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
        }
    }
}

TEST(PictureList, FoldersGiveTheirReadablePicturesInNaturalOrderAmongTheOtherArguments) {
    FreeImageOn freeImage;
    TempDir dir;
    // The files hold just an "x", so the choice rests on the name: upper-case extensions count,
    // while notes.txt and noext are left out.
    for (const char* name : {"p10.png", "p2.JPG", "p1.tif", "notes.txt", "noext", "p3.bmp",
                             "p4.HEIC", "p5.avif", "p6.jxl", "p7.qoi", "p8.pam"}) {
        dir.write(std::string("shots/") + name, "x");
    }
    // A picture one level down, which must not appear: folders are not searched recursively.
    dir.write("shots/inner/p0.png", "x");
    dir.write("empty/.keep", "");
    std::vector<std::string> problems;
    const std::string shots = dir.file("shots");
    // Arguments keep their places and a folder expands where it stands. The two plain file names
    // are kept although last.png does not exist, and the empty folder adds a problem instead of an
    // entry.
    PictureList list = PictureList::fromArguments(
        {"first.png", shots, dir.file("empty"), "/no/such/last.png"}, problems);
    EXPECT_EQ(list.paths,
              (std::vector<std::string>{"first.png", shots + "/p1.tif", shots + "/p2.JPG",
                                        shots + "/p3.bmp", shots + "/p4.HEIC", shots + "/p5.avif",
                                        shots + "/p6.jxl", shots + "/p7.qoi", shots + "/p8.pam",
                                        shots + "/p10.png", "/no/such/last.png"}));
    EXPECT_EQ(problems,
              (std::vector<std::string>{dir.file("empty") + ": no pictures in this folder"}));

    // Moving wraps at both ends; the title counts from one.
    EXPECT_EQ(list.title(), "first.png (1/11)");
    // From index 0 this wraps to 10, the last of the eleven. The first next() then wraps back to 0
    // and the second reaches 1, shown as 2/11.
    list.previous();
    EXPECT_EQ(list.index(), 10u);
    list.next();
    list.next();
    EXPECT_EQ(list.title(), "p1.tif (2/11)");
    list.last();
    EXPECT_EQ(list.index(), 10u);
    list.first();
    EXPECT_EQ(list.index(), 0u);
    // A list with a single picture has an empty title, without a count.
    EXPECT_EQ(PictureList::fromArguments({"one.png"}, problems).title(), "");
}

TEST(PictureList, TenThousandFilesAreListedWithoutReadingThem) {
    FreeImageOn freeImage;
    TempDir dir;
    std::filesystem::create_directories(dir.file("many"));
    for (int i = 0; i < 10000; ++i) {
        // Not pictures at all: a list that decoded them would fail on every one.
        std::ofstream(dir.file("many/shot" + std::to_string(i) + ".png")) << "not a picture";
    }
    std::string problem;
    const std::vector<std::string> names = PictureList::folderPictures(dir.file("many"), problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(names.size(), 10000u);
    EXPECT_EQ(names.front(), dir.file("many/shot0.png"));
    EXPECT_EQ(names[9], dir.file("many/shot9.png"));
    // Natural order makes index and number agree. Plain text order would put shot10 directly after
    // shot1.
    EXPECT_EQ(names[10], dir.file("many/shot10.png"));
    EXPECT_EQ(names.back(), dir.file("many/shot9999.png"));
}

// A decode that finishes when the test says so.
struct FakeJob : PictureJob {
    explicit FakeJob(std::string path, std::set<std::string>& finished)
        : path(std::move(path)), finished(finished) {}
    bool ready() override { return finished.count(path) != 0; }
    DecodeResult take() override {
        DecodeResult r;
        // A path containing "bad" gives a failed result, which still carries pixels, so a caller
        // has to look at ok and not at the buffer.
        r.ok = path.find("bad") == std::string::npos;
        r.message = r.ok ? "" : path + ": broken";
        r.picture.width = static_cast<unsigned>(bytes / 3);
        r.picture.height = 1;
        r.picture.bytesPerPixel = 3;
        r.picture.pixels = PixelBuffer::allocate(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            // A repeating pattern modulo 256, for example 3 at index 37 (259 - 256), lets a test
            // recompute each byte and notice a change.
            r.picture.pixels.data()[i] = static_cast<unsigned char>(i * 7);
        }
        return r;
    }
    std::string path;
    std::set<std::string>& finished;
    std::size_t bytes = 3;
};

TEST(PictureAhead, HoldsOnlyTheEntriesAskedForAndHandsThemOver) {
    std::set<std::string> finished;
    std::vector<std::string> started;
    PictureAhead ahead([&](const std::string& path) {
        started.push_back(path);
        return std::make_unique<FakeJob>(path, finished);
    });
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) {
        paths.push_back("p" + std::to_string(i));
    }
    paths[3] = "bad3";
    // Browsing the whole list holds at most the three entries around the current one.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The current entry, the next and the previous, wrapping at the ends: for i = 0 these are
        // 0, 1 and 49. Adding the size before subtracting 1 keeps the unsigned index from
        // underflowing.
        ahead.keepOnly({i, (i + 1) % paths.size(), (i + paths.size() - 1) % paths.size()}, paths);
        finished.insert(paths.begin(), paths.end());
        ahead.poll();
        EXPECT_LE(ahead.decodedCount(), 3u);
        ASSERT_TRUE(ahead.ready(i));
        const DecodeResult r = ahead.take(i);
        // Entry 3 is ready like the others but its result is not ok: ready means the decode has
        // ended, not that it succeeded.
        EXPECT_EQ(r.ok, i != 3) << i;
        EXPECT_FALSE(ahead.holds(i));
        // Decodes started on the next turn are unfinished again until the set is refilled, just
        // before poll().
        finished.clear();
    }
    // Each picture was decoded about once, not again for each of its neighbours' turns.
    EXPECT_LE(started.size(), 2 * paths.size() + 1);
    // Unfinished entries wait; dropping one abandons its decode.
    ahead.keepOnly({7, 8}, paths);
    EXPECT_FALSE(ahead.ready(8));
    ahead.dropAllBut({7});
    EXPECT_FALSE(ahead.holds(8));
    EXPECT_TRUE(ahead.holds(7));
}

// Reading the pictures held through goes on where it stopped, a budget at a time, passes over
// failed and unfinished decodes, ends, and leaves the pixels as they were.
TEST(PictureAhead, WarmingReadsThePicturesHeldABudgetAtATime) {
    std::set<std::string> finished{"a", "bad", "c"};
    const std::size_t size = 10000; // not a whole number of pages
    PictureAhead ahead([&](const std::string& path) {
        auto job = std::make_unique<FakeJob>(path, finished);
        job->bytes = size;
        return job;
    });
    ahead.keepOnly({0, 1, 2, 3}, {"a", "bad", "c", "unfinished"});
    ahead.poll();
    std::vector<std::size_t> calls;
    for (std::size_t read = ahead.warm(8192); read != 0; read = ahead.warm(8192)) {
        calls.push_back(read);
        // Stops the test if warm() never returns 0, instead of looping for ever.
        ASSERT_LT(calls.size(), 10u);
    }
    // The first call reads 8192 bytes of one picture. The second reads its last 1808 and 8192 of
    // the other, so a call can return more than its budget, and the third reads the final 1808.
    // The sum, 20000, is two pictures: the failed one adds nothing although it has pixels.
    EXPECT_EQ(calls, (std::vector<std::size_t>{8192, 10000, 1808}));
    EXPECT_EQ(ahead.warm(8192), 0u);
    const DecodeResult a = ahead.take(0);
    ASSERT_TRUE(a.ok);
    int changed = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Differences are counted so that damage gives one failure, not one for each byte.
        changed += a.picture.pixels.data()[i] != static_cast<unsigned char>(i * 7);
    }
    EXPECT_EQ(changed, 0);
}

TEST(ViewerText, TheValueLineGivesCoordinatesPictureSamplesAndTheShadedColour) {
    const unsigned char rgb[] = {128, 64, 200};
    const unsigned char rgba[] = {1, 2, 3, 255};
    const unsigned char grey[] = {77};
    const unsigned char shaded[] = {141, 77, 213};
    EXPECT_EQ(pixelValueLine(812, 340, rgb, 3, shaded, false),
              "x 812 y 340  picture 128 64 200  shaded 141 77 213");
    EXPECT_EQ(pixelValueLine(0, 0, rgba, 4, shaded, false),
              "x 0 y 0  picture 1 2 3 255  shaded 141 77 213");
    EXPECT_EQ(pixelValueLine(5, 9, grey, 1, shaded, false),
              "x 5 y 9  picture 77  shaded 141 77 213");
    // With the last argument true the line starts with "unshaded" and leaves the shaded colour
    // out, even though one is passed.
    EXPECT_EQ(pixelValueLine(5, 9, grey, 1, shaded, true), "unshaded  x 5 y 9  picture 77");
}

// 16-bit and float pictures show their own samples, not bytes of them.
TEST(ViewerText, DeepSamplesShowAsThePictureHoldsThem) {
    const std::uint16_t sixteen[] = {65535, 300, 0};
    const float floats[] = {97.5f, -0.25f};
    const unsigned char shaded[] = {255, 0, 128};
    // The samples are passed as bytes, and the sample type says how to read them. Taken as bytes,
    // 300 would show as 44 and 1.
    EXPECT_EQ(pixelValueLine(1, 2, reinterpret_cast<const unsigned char*>(sixteen), 3, shaded,
                             false, SampleType::Short),
              "x 1 y 2  picture 65535 300 0  shaded 255 0 128");
    // The count is 1, so the second float must not appear.
    EXPECT_EQ(pixelValueLine(1, 2, reinterpret_cast<const unsigned char*>(floats), 1, shaded, true,
                             SampleType::Float),
              "unshaded  x 1 y 2  picture 97.5");
}

TEST(ViewerText, ASaveNeverTakesANameInUse) {
    std::set<std::string> taken;
    // Captures the set by reference, so the names assigned to it further down are seen by the
    // later calls.
    const auto inUse = [&](const std::string& name) { return taken.count(name) != 0; };
    EXPECT_EQ(shadedFileName("/photos/IMG_0001.JPG", inUse), "IMG_0001-shaded.png");
    taken = {"foo-shaded.png", "foo-shaded-1.png"};
    // Both foo-shaded.png and foo-shaded-1.png are taken, so the number goes up to 2. The names
    // are checked and returned without their folder.
    EXPECT_EQ(shadedFileName("data/foo.png", inUse), "foo-shaded-2.png");
    // Just the last extension is replaced, so ".tar" stays in the name.
    EXPECT_EQ(shadedFileName("archive.tar.gz", inUse), "archive.tar-shaded.png");
}

} // namespace
