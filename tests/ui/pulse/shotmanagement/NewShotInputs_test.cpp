// Camera/frame patterns, their printf-free expansion, serials guessed from file
// names and image sequences found from one image.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/misc/VellimException.h"
#include "shotmanagement/NewShotInputs.h"

namespace {

// Expansion happens in two passes because a pattern can hold two numbers. The camera field comes
// out live and the frame field with its percent sign doubled, so formatting with the camera number
// turns %% into % and leaves the frame field ready for the second pass: cam%02d/img_%%04d.jpg with
// 7 gives cam07/img_%04d.jpg, and that with 5 gives cam07/img_0005.jpg.
TEST(NewShotPatterns, PlaceholdersExpandToFieldsOfTheirWidth) {
    const struct {
        const char* typed;
        const char* expanded;
        // -1 means the pattern has no such placeholder, 0 that it has one without a width, and a
        // positive value is the zero-padded digit count, so #### gives 4.
        int cameraWidth, frameWidth;
        // The camera field appears here in its expanded form, while the frame placeholder stays as
        // typed.
        const char* display;
        const char* camera7frame5; // the name of camera 7's frame 5
    } cases[] = {
        {"D:/rec/cam%[camera-2]/img_####.jpg", "D:/rec/cam%02d/img_%%04d.jpg", 2, 4, "D:/rec/cam%02d/img_####.jpg",
         "D:/rec/cam07/img_0005.jpg"},
        {"img_%05d.png", "img_%%05d.png", -1, 5, "img_%05d.png", "img_00005.png"},
        {"img_%d.png", "img_%%d.png", -1, 0, "img_%d.png", "img_5.png"},
        {"img_%[frame].png", "img_%%d.png", -1, 0, "img_%[frame].png", "img_5.png"},
        {"D:/v/take_%[camera].avi", "D:/v/take_%d.avi", 0, -1, "D:/v/take_%d.avi", "D:/v/take_7.avi"},
        {"cam%[camera]_%[frame].avi", "cam%d_%%d.avi", 0, 0, "cam%d_%[frame].avi", "cam7_5.avi"},
        // The frame placeholder first: the camera field is found again after it.
        {"%[frame-3]/c%[camera-2].jpg", "%%03d/c%02d.jpg", 2, 3, "%[frame-3]/c%02d.jpg", "005/c07.jpg"},
        {"plain.avi", "plain.avi", -1, -1, "plain.avi", "plain.avi"},
        // Only the first of each kind is a placeholder.
        {"a##b##.png", "a%%02db##.png", -1, 2, "a##b##.png", "a05b##.png"},
    };
    for (const auto& c : cases) {
        const ExpandedPattern p = expandPattern(c.typed);
        EXPECT_TRUE(p.usable) << c.typed << ": " << p.problem;
        EXPECT_EQ(p.expanded, c.expanded) << c.typed;
        EXPECT_EQ(p.cameraWidth, c.cameraWidth) << c.typed;
        EXPECT_EQ(p.frameWidth, c.frameWidth) << c.typed;
        EXPECT_EQ(p.display, c.display) << c.typed;
        std::string forCamera, name;
        // The camera number must go in first, and a failure ends the test since the next call
        // reads this result. A pattern without a camera field still needs this pass to undouble
        // its frame field; the 7 is then unused.
        ASSERT_TRUE(formatPatternNumber(p.expanded, 7, forCamera)) << c.typed;
        ASSERT_TRUE(formatPatternNumber(forCamera, 5, name)) << c.typed;
        EXPECT_EQ(name, c.camera7frame5) << c.typed;
    }
    const ExpandedPattern p = expandPattern("D:/rec/cam%[camera-2]/img_####.jpg");
    EXPECT_EQ(cameraDisplayName(p, 1), "D:/rec/cam01/img_####.jpg");
}

TEST(NewShotPatterns, StrayPercentSignsMakeAPatternUnusable) {
    // Without any percent sign this text must still be refused, so length alone can make a pattern
    // unusable.
    const std::string longText(5000, 'a');
    // A second %d is refused here, whereas a second run of # in the test above stays as literal
    // text.
    for (const std::string& typed :
         {std::string("cam%s%n.avi"), std::string("cam%s.avi"), std::string("%99999d"), std::string("100%"),
          std::string("img_%d_%d.png"), std::string("img_%[frame-11].png"), std::string("%[camera-99999999999]/%d"),
          std::string("%n%n%n%n"), std::string("x%[camera]%x.png"), longText + "%d", longText}) {
        const ExpandedPattern p = expandPattern(typed);
        EXPECT_FALSE(p.usable) << typed.substr(0, 40);
        EXPECT_FALSE(p.problem.empty());
    }
    // A format may hold at most one number field, and text without one passes through unchanged.
    // Widths up to 10 are accepted, 11 and a bare zero are not. In %%%d the first pair becomes a
    // literal percent sign and the rest takes the number, giving %7.
    const struct {
        const char* pattern;
        bool ok;
        const char* out;
    } formats[] = {
        {"a%03d", true, "a007"},   {"a%%03d", true, "a%03d"}, {"a%d%d", false, ""},  {"%s", false, ""},
        {"100%", false, ""},       {"%011d", false, ""},      {"x", true, "x"},      {"%%%d", true, "%7"},
        {"%0d", false, ""},        {"%010d", true, "0000000007"},
    };
    for (const auto& f : formats) {
        std::string out;
        EXPECT_EQ(formatPatternNumber(f.pattern, 7, out), f.ok) << f.pattern;
        if (f.ok) {
            EXPECT_EQ(out, f.out) << f.pattern;
        }
    }
}

// Folder names count as well as the file name, and the last match wins, so 2021 loses to 12345678.
// Nine digits in a row give no serial at all, not a shortened one.
TEST(NewShotPatterns, SerialsComeFromTheLastGroupOfFourToEightDigits) {
    const struct {
        const char* path;
        const char* serial;
    } cases[] = {
        {"D:/takes/2021/cam12345678.avi", "12345678"},
        {"D:/v/cam123456789.avi", ""},
        {"D:/cams/12345678/cam.avi", "12345678"},
        {"a1234b5678c", "1234"}, // matches do not overlap: the b went to the first
        {"cam1234.avi", "1234"},
        {"cam123.avi", ""},
        {"12345678.avi", ""}, // nothing before the digits
    };
    for (const auto& c : cases) EXPECT_EQ(serialFromFileName(c.path), c.serial) << c.path;
}

TEST(NewShotPatterns, OneImageStandsForItsNumberedSequence) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // cv::imwrite does not create folders, so both must exist before the images are written.
    QDir().mkpath(QString::fromStdString(root + "/seq"));
    QDir().mkpath(QString::fromStdString(root + "/loose"));
    const cv::Mat image(24, 32, CV_8UC3, cv::Scalar(10, 200, 30));
    // Adding 10000 and dropping the first character pads to four digits: 100 becomes 10100, then
    // 0100.
    for (int i = 100; i < 150; ++i) cv::imwrite(root + "/seq/img_" + std::to_string(10000 + i).substr(1) + ".jpg", image);
    // These numbers are unpadded and cross from one digit to two. The width is taken from the
    // chosen img_9, and %01d still fits 10 and 11 because a width is only a minimum.
    for (int i = 7; i < 12; ++i) cv::imwrite(root + "/loose/img_" + std::to_string(i) + ".png", image);
    cv::imwrite(root + "/loose/nodigits.png", image);

    const struct {
        std::string path, display, source, error;
    } cases[] = {
        {root + "/seq/img_0120.jpg", root + "/seq/img_%[frame-4].jpg", root + "/seq/img_%04d.jpg", ""},
        {root + "/loose/img_9.png", root + "/loose/img_%[frame-1].png", root + "/loose/img_%01d.png", ""},
        {root + "/loose/nodigits.png", "", "",
         "Invalid filename, expected numbered image sequence, got: " + root + "/loose/nodigits.png"},
        {root + "/loose/100%.png", "", "", "Invalid filename, expected numbered image sequence, got: " + root +
                                               "/loose/100%.png"},
    };
    for (const auto& c : cases) {
        std::string display, source, error;
        imageSequenceFromFile(c.path, display, source, error);
        EXPECT_EQ(display, c.display) << c.path;
        // An empty expected error marks a success; for a refused name the source is left
        // unchecked, though the display must be empty.
        if (c.error.empty()) {
            EXPECT_EQ(source, c.source) << c.path;
        }
        EXPECT_EQ(error, c.error) << c.path;
    }
    std::string display, source, error;
    // The folder was never created, and that is reported by an exception, unlike an unsuitable
    // name, which comes back through the error string.
    EXPECT_THROW(imageSequenceFromFile(root + "/gone/img_01.png", display, source, error), VellimException);
}

} // namespace
