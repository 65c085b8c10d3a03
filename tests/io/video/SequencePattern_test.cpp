#include "io/video/SequencePattern.h"

#include "LoaderTestUtil.h"
#include "core/misc/VellimException.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(SequencePattern, AcceptsOneIntegerConversionOnly) {
    struct Case {
        const char* text;
        bool ok;
        const char* formatted7; // the name of number 7 when accepted
    };
    const Case cases[] = {
        {"img%d.png", true, "img7.png"},
        {"dir/img_%05d.jpg", true, "dir/img_00007.jpg"},
        {"100%%/a%03d.png", true, "100%%/a007.png"},    // "%%" is literal
        {"%s_%x/a%02d.png", true, "%s_%x/a07.png"},     // other conversions are literal
        {"x%010d.raw", true, "x0000000007.raw"},
        {"%s%n", false, nullptr},                       // no integer conversion
        {"%99999d", false, nullptr},                    // width without zero padding
        {"%099999d.png", false, nullptr},               // absurd padding
        {"%011d.png", false, nullptr},
        {"%00d.png", false, nullptr},
        {"a%d_%03d.png", false, nullptr},               // two conversions
        {"%d%d", false, nullptr},
        {"plain.png", false, nullptr},
    };
    for (const Case& c : cases) {
        SequencePattern p;
        std::string why;
        EXPECT_EQ(SequencePattern::parse(c.text, p, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p.format(7), c.formatted7) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(SequencePattern, MatchRequiresTheExactPadding) {
    SequencePattern p;
    ASSERT_TRUE(SequencePattern::parse("d/img%05d.png", p, nullptr));
    int32_t n = -1;
    EXPECT_TRUE(p.match("d/img00003.png", n));
    EXPECT_EQ(n, 3);
    for (const char* bad : {"d/img0004.png", "d/img3.png", "d/img+0003.png", "d/img-0003.png", "d/img00003.PNG",
                            "d/img99999999999.png", "d/img.png"})
        EXPECT_FALSE(p.match(bad, n)) << bad;
}

TEST(SequencePattern, RangeAndPaddingFromTheDirectory) {
    ScratchDir dir;
    for (const char* name : {"img00003.png", "img00010.png", "img0004.png", "other.txt", "img00007.png.bak"})
        std::ofstream(dir.file(name)) << "x";
    int32_t first = 0, last = 0;
    findImageSequenceRange(dir.file("img%05d.png"), first, last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 10);
    findImageSequenceRange(dir.file("none%05d.png"), first, last);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    int32_t digits = -1;
    findImageSequencePadding(dir.file("img%d.png"), digits);
    EXPECT_EQ(digits, 5); // img00003.png has the smallest number
    EXPECT_THROW(findImageSequenceRange("/nonexistent/dir/img%05d.png", first, last), VellimException);
    EXPECT_THROW(findImageSequenceRange(dir.file("img%s%n.png"), first, last), VellimException);
}
