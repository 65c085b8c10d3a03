/*
 * Pins down the small helpers for text, colours, hashing, Base64, geometry and directories, mostly
 * through their edge cases. The tests share no state. Base64 is compared with the system's own
 * tool, which runs as a separate process on a temporary file, and the directory test also works
 * under /tmp.
 */
#include "core/misc/StaticTables.h"
#include "core/misc/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

TEST(StringUtils, SplitStringHandlesEmptyPiecesAndComments) {
    EXPECT_EQ(splitString("a b  c", " ", true), (Strings{"a", "b", "c"}));
    EXPECT_EQ(splitString("a b  c", " ", false), (Strings{"a", "b", "", "c"}));
    // A comment mark cuts off the rest of the text, whether it stands alone or touches the next
    // word as in "#c".
    EXPECT_EQ(splitString("x // y", " ", true), (Strings{"x"}));
    EXPECT_EQ(splitString("x #c y", " ", true), (Strings{"x"}));
    // Without delimiters the text stays in one piece. With several, each character separates by
    // itself.
    EXPECT_EQ(splitString("a,b", "", true), (Strings{"a,b"}));
    EXPECT_EQ(splitString("a\tb,c", "\t,", true), (Strings{"a", "b", "c"}));
}

TEST(StringUtils, TokenizersFollowTheirCommentRules) {
    EXPECT_TRUE(tokenizeLine("#a b", " ", true).empty());
    // With the last argument false, comment marks are ordinary text.
    EXPECT_EQ(tokenizeLine("#a b", " ", false), (Strings{"#a", "b"}));
    EXPECT_EQ(tokenizeLine("  joint\t\tHips  //x y", " \t", true), (Strings{"joint", "Hips"}));
    EXPECT_TRUE(tokenizeLine("", " ", true).empty());
    // tokenizeString keeps empty pieces, so even empty input gives one. It also takes the
    // separator as a whole: "::" splits once, not twice.
    EXPECT_EQ(tokenizeString("a,,b", ","), (Strings{"a", "", "b"}));
    EXPECT_EQ(tokenizeString("", ","), (Strings{""}));
    EXPECT_EQ(tokenizeString("a::b::", "::"), (Strings{"a", "b", ""}));
}

TEST(StringUtils, FormattingHandlesLongTextsAndSmallBuffers) {
    const std::string big(5000, 'q');
    EXPECT_EQ(formatString("%s!", big.c_str()), big + "!");
    std::string s = "x=";
    appendFormat(s, "%d", 42);
    EXPECT_EQ(s, "x=42");
    char buf[4] = {'z', 'z', 'z', 'z'};
    // As with snprintf, the result is the length the full text needs, 6, although only three
    // characters and the terminator fit.
    EXPECT_EQ(formatToBuffer(buf, sizeof(buf), "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, "abc");
    // Size 0 only measures; the buffer keeps its earlier contents.
    EXPECT_EQ(formatToBuffer(buf, 0, "%d", 12345), 5);
    EXPECT_STREQ(buf, "abc");
}

TEST(StringUtils, ColourConversions) {
    EXPECT_EQ(hexToColor("ff8000"), (std::array<int, 3>{255, 128, 0}));
    // A bad pair of digits zeroes only its own channel, while a wrong length gives black.
    EXPECT_EQ(hexToColor("zz8000"), (std::array<int, 3>{0, 128, 0}));
    EXPECT_EQ(hexToColor("ff80"), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(colorToHex(255, 128, 0), "ff8000");
    EXPECT_EQ(colorToHex(0, 0, 1), "000001");
    const auto red = hsv2rgb(0, 1, 1);
    EXPECT_FLOAT_EQ(red[0], 1);
    EXPECT_FLOAT_EQ(red[1], 0);
    // Hue is a fraction of a full turn, so 1/3 is 120 degrees.
    const auto green = hsv2rgb(1.0f / 3.0f, 1, 1);
    EXPECT_NEAR(green[0], 0, 1e-5);
    EXPECT_NEAR(green[1], 1, 1e-5);
    EXPECT_NEAR(green[2], 0, 1e-5);
    // Negative hues don't wrap as large ones do: -0.5 gives red, where wrapping would give cyan.
    EXPECT_EQ(hsv2rgb(-0.5f, 1, 1), (std::array<float, 3>{1, 0, 0}));
    const auto wrapped = hsv2rgb(1.5f, 1, 1); // 540 degrees is 180: cyan
    EXPECT_NEAR(wrapped[0], 0, 1e-5);
    EXPECT_NEAR(wrapped[2], 1, 1e-5);
    // Saturation and value stay above zero here, since a grey or black colour has no hue to
    // recover.
    for (float h : {0.1f, 0.4f, 0.7f, 0.95f}) {
        const auto rgb = hsv2rgb(h, 0.6f, 0.8f);
        const auto hsv = rgb2hsv(rgb[0], rgb[1], rgb[2]);
        EXPECT_NEAR(hsv[0], h, 1e-5);
        EXPECT_NEAR(hsv[1], 0.6f, 1e-5);
        EXPECT_NEAR(hsv[2], 0.8f, 1e-5);
    }
}

TEST(StringUtils, MurmurHashMatchesPublishedVectors) {
    struct V {
        const char* text;
        uint32_t seed, hash;
    };
    const V vectors[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {"aaaa", 0x9747b28c, 0x5A97808A},
        {"aaa", 0x9747b28c, 0x283E0130},
        {"aa", 0x9747b28c, 0x5D211726},
        {"a", 0x9747b28c, 0x7FA09EA6},
        {"Hello, world!", 0x9747b28c, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
    };
    // The lengths matter: the hash reads blocks of four bytes and treats the rest apart. "aaaa" is
    // one full block, "aaa", "aa" and "a" leave 3, 2 and 1 bytes, and "Hello, world!" is three
    // blocks plus one.
    for (const auto& v : vectors)
        EXPECT_EQ(murmurHash3(v.text, std::strlen(v.text), v.seed), v.hash) << v.text;
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(murmurHash3(zeros, 4, 0), 0x2362F9DEu);
}

// Returns what the base64 command prints for the data. If the temporary file can't be made or
// written, the result is "?", which is not a Base64 character and so fails the comparison.
std::string coreutilsBase64(const std::vector<uint8_t>& data) {
    char path[] = "/tmp/orvanti-b64-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "?";
    if (!data.empty() && write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return "?";
    close(fd);
    // -w0 turns off line wrapping. The longest input, 301 bytes, becomes 404 characters and would
    // otherwise be broken into lines.
    std::string cmd = std::string("base64 -w0 ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof(buf), p)) out += buf;
    if (p) pclose(p);
    std::remove(path);
    return out;
}

TEST(StringUtils, Base64MatchesCoreutilsAndDecodesBack) {
    if (std::system("command -v base64 >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "base64 not installed";
    std::mt19937 rng(7);
    // The lengths cover every remainder of a division by 3, and so no padding, one "=" and two.
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 64u, 301u}) {
        std::vector<uint8_t> data(len);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string enc = base64Encode(data.data(), data.size());
        EXPECT_EQ(enc, coreutilsBase64(data)) << len;
        EXPECT_EQ(base64Decode(enc), data) << len;
    }
    EXPECT_EQ(std::string(base64Alphabet).size(), 64u);
}

TEST(StringUtils, Base64DecodeStopsAtPaddingOrForeignCharacter) {
    EXPECT_EQ(base64Decode("TWFu"), (std::vector<uint8_t>{'M', 'a', 'n'}));
    // Padding is optional: three characters carry 18 bits and give two bytes, two carry 12 bits
    // and give one.
    EXPECT_EQ(base64Decode("TWE"), (std::vector<uint8_t>{'M', 'a'}));
    EXPECT_EQ(base64Decode("TQ"), (std::vector<uint8_t>{'M'}));
    // Decoding ends at the first "=", so a second encoded text after it is ignored.
    EXPECT_EQ(base64Decode("TQ==TWFu"), (std::vector<uint8_t>{'M'}));
    EXPECT_EQ(base64Decode("TWFu TWFu"), (std::vector<uint8_t>{'M', 'a', 'n'}));
    EXPECT_TRUE(base64Decode("!TWFu").empty());
}

TEST(StringUtils, GeometryHelpers) {
    EXPECT_EQ(crossProduct({1, 0, 0}, {0, 1, 0}), (std::array<float, 3>{0, 0, 1}));
    const auto m = axisAngleToMatrix(0, 0, 1, static_cast<float>(M_PI / 2));
    // Column-major: the image of x (first column) is y.
    EXPECT_NEAR(m[0], 0, 1e-6);
    // A quarter turn about z sends x to y, and y to -x in the second column. The fourth column,
    // from m[12], has no translation.
    EXPECT_NEAR(m[1], 1, 1e-6);
    EXPECT_NEAR(m[4], -1, 1e-6);
    EXPECT_FLOAT_EQ(m[15], 1);
    EXPECT_FLOAT_EQ(m[12], 0);
}

TEST(StringUtils, FileHelpers) {
    EXPECT_GT(getFreeDiskSpace("/tmp"), 0u);
    EXPECT_EQ(getFreeDiskSpace("/no/such/path"), 0u);
    char tmpl[] = "/tmp/orvanti-dir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string sub = std::string(tmpl) + "/a";
    EXPECT_TRUE(createDirectory(sub));
    // False also means that the directory already exists, so it doesn't prove that the path is
    // missing.
    EXPECT_FALSE(createDirectory(sub));
    // Only the last level is created; a missing parent makes the call fail.
    EXPECT_FALSE(createDirectory(std::string(tmpl) + "/x/y"));
    // rmdir removes only empty directories, so the inner one goes first.
    rmdir(sub.c_str());
    rmdir(tmpl);
}

// Pins names to positions, so an entry inserted before them shows up here.
TEST(StaticTables, AngleNames) {
    EXPECT_STREQ(sagittalAngleNames[0], "Knee Flexion");
    EXPECT_STREQ(sagittalAngleNames[4], "Elbow Flexion");
    EXPECT_STREQ(coronalAngleNames[0], "Knee Flexion");
    EXPECT_STREQ(coronalAngleNames[2], "Shoulder Abduction");
}

} // namespace
