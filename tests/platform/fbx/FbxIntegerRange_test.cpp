// Numbers the FBX layer reads as integers (ids, links, indices, key times) that
// a file holds as reals: an integer-valued real is read, a real no int64 can
// hold (not finite, or beyond the range) refuses the file, naming the record.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/fbx/FbxFormat.h"
#include "platform/fbx/FbxScene.h"

namespace {

// A mesh with one triangle and a curve; the placeholders take the numbers.
std::string meshFile(const std::string& modelId, const std::string& link, const std::string& index,
                     const std::string& keyTime) {
    // The arguments go in without quotes, so the reader meets them as bare numbers or as words
    // such as inf. With 10, 10, -3 and 0 the file is well formed: a negative index closes its
    // polygon and stands for -(-3) - 1 = 2, which makes the triangle 0, 1, 2. Geometry 20 always
    // connects to model 10, so a spelling such as 1e1 must read as that same id.
    return "; FBX 7.4.0 project file\n"
           "FBXHeaderExtension:  {\n FBXVersion: 7400\n}\n"
           "Objects:  {\n"
           " Model: " + modelId + ", \"Model::Body\", \"Mesh\" {\n }\n"
           " Geometry: 20, \"Geometry::BodyShape\", \"Mesh\" {\n"
           "  Vertices: *9 {\n   a: 0,0,0,1,0,0,0,1,0\n  }\n"
           "  PolygonVertexIndex: *3 {\n   a: 0,1," + index + "\n  }\n"
           " }\n"
           " AnimationCurve: 30, \"AnimCurve::\", \"\" {\n"
           "  KeyTime: *1 {\n   a: " + keyTime + "\n  }\n"
           "  KeyValueFloat: *1 {\n   a: 1\n  }\n"
           " }\n"
           "}\n"
           "Connections:  {\n"
           " C: \"OO\"," + link + ",0\n"
           " C: \"OO\",20,10\n"
           "}\n";
}

bool load(const std::string& text, std::string& error) {
    fbx::Scene scene;
    return scene.load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

} // namespace

TEST(FbxIntegerRange, RealsReadAsIntegersMustFitInt64) {
    std::string error;
    // This file differs from each refused one below in a single number, so its success shows that
    // the replaced number alone causes the refusal.
    ASSERT_TRUE(load(meshFile("10", "10", "-3", "0"), error)) << error;
    // Integer-valued reals are integers of the file.
    ASSERT_TRUE(load(meshFile("1e1", "1e1", "-3.0", "4.0"), error)) << error;

    // Each row spoils one argument and gives the text that the error must contain, which ties the
    // refusal to the record holding the number. 2^63 is the smallest positive real out of range,
    // since INT64_MAX is 2^63 - 1.
    const struct {
        const char* what;
        std::string file;
        const char* named;
    } cases[] = {
        {"object id inf", meshFile("inf", "10", "-3", "0"), "'Model' named 'Body'"},
        {"object id -inf", meshFile("-inf", "10", "-3", "0"), "'Model' named 'Body'"},
        {"object id nan", meshFile("nan", "10", "-3", "0"), "'Model' named 'Body'"},
        {"object id 1e300", meshFile("1e300", "10", "-3", "0"), "'Model' named 'Body'"},
        {"object id 2^63", meshFile("9223372036854775808.0", "10", "-3", "0"), "'Model' named 'Body'"},
        {"connection id 1e300", meshFile("10", "1e300", "-3", "0"), "connection record 'C'"},
        {"connection id nan", meshFile("10", "nan", "-3", "0"), "connection record 'C'"},
        {"polygon index -1e300", meshFile("10", "10", "-1e300", "0"), "record 'PolygonVertexIndex'"},
        {"polygon index nan", meshFile("10", "10", "nan", "0"), "record 'PolygonVertexIndex'"},
        {"key time inf", meshFile("10", "10", "-3", "inf"), "record 'KeyTime'"},
        {"key time 1e19", meshFile("10", "10", "-3", "1e19"), "record 'KeyTime'"},
    };
    for (const auto& c : cases) {
        // Without the clear, a message left by the previous row could satisfy the search below.
        error.clear();
        EXPECT_FALSE(load(c.file, error)) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
    }
}

TEST(FbxIntegerRange, ValuesConvertOnlyRealsThatFit) {
    // A real that fits loses its fraction toward zero, so 42.9 gives 42. The range is not
    // symmetric: -2^63 fits exactly, while +2^63 is one too large. A real that does not fit reads
    // as 0, so only the holdsInt result tells it from a true 0.
    const struct {
        double real;
        bool fits;
        int64_t asInt;
    } cases[] = {
        {42.9, true, 42},
        {-9223372036854775808.0, true, INT64_MIN},
        {9223372036854775808.0, false, 0},
        {1e300, false, 0},
        {-1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
    };
    for (const auto& c : cases) {
        const fbx::Value scalar = fbx::Value::makeDouble(c.real);
        EXPECT_EQ(scalar.holdsInt(), c.fits) << c.real;
        EXPECT_EQ(scalar.toInt(), c.asInt) << c.real;
        // Element 0 always fits, so the answers for element 1 depend on that element's own value.
        const fbx::Value array = fbx::Value::makeReals({1.0, c.real});
        EXPECT_EQ(array.holdsIntAt(1), c.fits) << c.real;
        EXPECT_EQ(array.intAt(1), c.asInt) << c.real;
        fbx::Record r("Indexes");
        r.values = {array};
        // One unfit element is enough to make the whole record fail.
        EXPECT_EQ(fbx::holdsIntegers(r), c.fits) << c.real;
    }
    // Integers and strings are always readable.
    fbx::Record r("Indexes");
    // The two extreme integers must not pass through a double on the way, where INT64_MAX would
    // round up to 2^63.
    r.values = {fbx::Value::makeInts({INT64_MAX, INT64_MIN}), fbx::Value::makeString("x"), fbx::Value::makeInt(7)};
    EXPECT_TRUE(fbx::holdsIntegers(r));
}
