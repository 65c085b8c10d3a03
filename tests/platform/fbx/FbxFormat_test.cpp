// The FBX record layer: both encodings of real files, writing and reading back,
// the independent Python reader, assimp, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "FbxTestUtil.h"
#include "support/FaultInjection.h"

using namespace fbxtest;
namespace faults = orvanti_test::faults;

namespace {

// The cube and the sausage come in both encodings, so the binary and the text reader each meet
// real files.
const char* const EXTERNAL_FILES[] = {
    "maya_cube_7400_binary.fbx",
    "maya_cube_7400_ascii.fbx",
    "maya_game_sausage_7500_binary_wiggle.fbx",
    "maya_game_sausage_7500_ascii_wiggle.fbx",
    "blender_279_bone_radius_7400_binary.fbx",
    "maya_transform_animation_7500_binary.fbx",
};

// The process id keeps test runs at the same time from writing over each other's files.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/fbxformat_" + std::to_string(::getpid()) + "_" + name;
}

// Runs both stages: parse turns bytes into records, then build takes those records over by move
// and links them into objects. error comes from the stage that failed, and f is not used after the
// move.
bool load(const std::vector<uint8_t>& bytes, fbx::Document& doc, std::string& error) {
    fbx::File f;
    if (!fbx::parse(bytes.data(), bytes.size(), f, error)) return false;
    return doc.build(std::move(f), error);
}

std::vector<uint8_t> asBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

TEST(FbxFormat, ExternalFilesMatchTheIndependentReaderAndSurviveRewriting) {
    // All files are asked for before the first is compared, so the comparison does not start on a
    // partial set.
    for (const char* name : EXTERNAL_FILES) ORVANTI_REQUIRE_EXTERNAL(externalFbx(name));
    // tests/tools/fbx_read.py is the independent reader.
    ORVANTI_REQUIRE_PYTHON("zlib struct");
    for (const char* name : EXTERNAL_FILES) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readBytes(externalFbx(name));
        fbx::Document doc;
        std::string error;
        ASSERT_TRUE(load(bytes, doc, error)) << error;
        const std::vector<std::string> ours = listing(doc, true);
        // Two readers that both found nothing would agree, so the listing must have some substance
        // first.
        EXPECT_GT(ours.size(), 20u);

        bool ok = false;
        const std::vector<std::string> theirs = pythonListing(externalFbx(name), true, ok);
        ASSERT_TRUE(ok) << "fbx_read.py could not read " << name;
        EXPECT_EQ(ours, theirs);

        // Every encoding the layer writes reads back to the same listing, and the
        // Python reader sees in those files what the layer wrote.
        struct Variant {
            const char* label;
            bool binary;
            uint32_t version;
            // The size from which arrays are compressed. SIZE_MAX is out of reach and leaves them
            // raw, while 16 is low enough to send most real arrays through zlib.
            size_t minCompress;
        } variants[] = {{"bin7400raw", true, 7400, SIZE_MAX},
                        {"bin7400zlib", true, 7400, 16},
                        {"bin7500zlib", true, 7500, 16},
                        {"ascii", false, 7400, 0}};
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.label);
            // Each variant changes its own copy, so doc stays as it was read and the next variant
            // starts from the same records.
            fbx::File copy = doc.file();
            // The ASCII form names its version inside the header record.
            const uint32_t version = v.binary ? v.version : doc.version();
            // Setting this field does not touch the header record, from which a text file's
            // version is read. The text variant therefore keeps the document's own version.
            copy.version = version;
            copy.binary = v.binary;
            const std::vector<uint8_t> written =
                v.binary ? fbx::writeBinary(copy, v.minCompress) : asBytes(fbx::writeAscii(copy));
            fbx::Document again;
            ASSERT_TRUE(load(written, again, error)) << error;
            std::vector<std::string> expected = ours;
            // The listing's first line carries the version and is the one line allowed to change:
            // a 7400 file written as bin7500zlib must list as "V 7500" followed by the same lines
            // as before.
            expected[0] = "V " + std::to_string(version);
            EXPECT_EQ(listing(again, true), expected);
            {
                const std::string path = tempPath(std::string(v.label) + "_" + name);
                // The Python reader works on a path, so the bytes that were just read back in
                // memory also go to disk.
                writeBytes(path, written.data(), written.size());
                bool ran = false;
                EXPECT_EQ(pythonListing(path, true, ran), expected);
                // Tells a reader that did not run apart from one that ran and listed something
                // else.
                EXPECT_TRUE(ran);
                std::remove(path.c_str());
            }
        }
    }
}

TEST(FbxFormat, BothCubeEncodingsHoldTheSameGeometry) {
    ORVANTI_REQUIRE_EXTERNAL(externalFbx("maya_cube_7400_binary.fbx"));
    // Slot 0 collects the binary file's geometry and slot 1 the text file's; k moves on once per
    // file.
    std::vector<double> vertices[2];
    std::vector<int64_t> indices[2];
    int k = 0;
    for (const char* name : {"maya_cube_7400_binary.fbx", "maya_cube_7400_ascii.fbx"}) {
        fbx::Document doc;
        std::string error;
        ASSERT_TRUE(load(readBytes(externalFbx(name)), doc, error)) << error;
        for (const auto& o : doc.objects()) {
            if (o->kind != "Geometry") continue;
            const fbx::Record* v = o->child("Vertices");
            const fbx::Record* p = o->child("PolygonVertexIndex");
            ASSERT_TRUE(v && p);
            // realAt and intAt read element by element, so the comparison rests on the numbers and
            // not on how each encoding stored the array.
            for (size_t i = 0; i < v->values[0].arraySize(); ++i) vertices[k].push_back(v->values[0].realAt(i));
            for (size_t i = 0; i < p->values[0].arraySize(); ++i) indices[k].push_back(p->values[0].intAt(i));
        }
        ++k;
    }
    // A cube's 8 corners with 3 coordinates each make 24 numbers. The fixed count also keeps two
    // empty lists from passing as equal.
    EXPECT_EQ(vertices[0].size(), 24u);
    EXPECT_EQ(vertices[0], vertices[1]);
    EXPECT_EQ(indices[0], indices[1]);
}

TEST(FbxFormat, OldVersionsAndForeignFilesAreRefusedWithAReason) {
    struct Case {
        std::string label;
        std::vector<uint8_t> bytes;
        // A part of the message, so its wording may grow around it while the reason must stay.
        const char* expected;
    };
    // The two array rows lie in opposite ways: one promises 1000000 elements in a file of under a
    // hundred bytes, the other promises 3 and gives 2. Both begin with a valid header, so that the
    // reader gets as far as the array.
    std::vector<Case> cases = {
        {"empty", {}, "empty file"},
        {"text without header", asBytes("Objects: {\n}\n"), "no FBXHeaderExtension"},
        {"ascii 6100", asBytes("FBXHeaderExtension: {\n FBXVersion: 6100\n}\n"), "FBX version 6100 is not supported"},
        {"binary zeros", std::vector<uint8_t>(64, 0), "NUL byte"},
        {"ascii junk", asBytes("}}}{{{"), "expected a record name"},
        {"unterminated string", asBytes("A: \"abc\n"), "unterminated string"},
        {"array count lie", asBytes("FBXHeaderExtension: {\n FBXVersion: 7400\n}\nX: *1000000 {\n a: 1,2\n}\n"),
         "array count larger than the file"},
        {"array short", asBytes("FBXHeaderExtension: {\n FBXVersion: 7400\n}\nX: *3 {\n a: 1,2\n}\n"),
         "fewer array elements"},
    };
    // Maya's own 6100 file, where the external files are: without it the other
    // rows run and the case is then skipped (a failure under CI) naming it.
    const std::string maya6100 = externalFbx("maya_cube_6100_ascii.fbx");
    if (exists(maya6100)) cases.push_back({"external 6100", readBytes(maya6100), "FBX version 6100 is not supported"});
    // An empty File still gets a complete binary header when written. Its version is a
    // little-endian number from byte 23 on, so patching the two low bytes to d4 17 turns it into
    // 6100.
    std::vector<uint8_t> oldBinary = fbx::writeBinary(fbx::File());
    oldBinary[23] = 0xd4; // 6100 = 0x17d4
    oldBinary[24] = 0x17;
    cases.push_back({"binary 6100", oldBinary, "FBX version 6100 is not supported"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fbx::File f;
        std::string error;
        EXPECT_FALSE(fbx::parse(c.bytes.data(), c.bytes.size(), f, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        // A refused parse must not hand out the records it had read before the error.
        EXPECT_TRUE(f.records.empty());
    }
    ORVANTI_REQUIRE_EXTERNAL(maya6100);
}

namespace {

// A small file with every value type, an array large enough to be compressed and nesting.
fbx::File sampleFile(uint32_t version) {
    fbx::File f;
    f.version = version;
    // header is finished with before the next record is added, so it does not matter whether the
    // growing list moves its elements.
    fbx::Record& header = f.records.emplace_back("FBXHeaderExtension");
    header.add("FBXVersion").values = {fbx::Value::makeInt(version, 'I')};
    fbx::Record& r = f.records.emplace_back("Sample");
    // The order matters: the round trip checks these values by index against the letters YCIFDLSR.
    // The numbers are picked for their types: 0.25 is exact as a float, 1e-300 would become zero
    // in one, and 2^40 does not fit 32 bits. The raw string is given its length, since it begins
    // with a NUL.
    r.values = {fbx::Value::makeInt(-7, 'Y'),       fbx::Value::makeBool(true),
                fbx::Value::makeInt(123456, 'I'),   fbx::Value::makeDouble(0.25, 'F'),
                fbx::Value::makeDouble(1e-300, 'D'), fbx::Value::makeInt(int64_t(1) << 40, 'L'),
                fbx::Value::makeString("a \"quoted\" text"), fbx::Value::makeString(std::string("\0\x01\xff", 3), 'R')};
    // Halves from 0 to 149.5 are exact in binary, so the values can be compared with == after a
    // round trip.
    std::vector<double> reals(300);
    for (size_t k = 0; k < reals.size(); ++k) reals[k] = 0.5 * static_cast<double>(k);
    std::vector<int64_t> ints(300, 3);
    // One long and one short array of reals, so a single file holds a compressed and an
    // uncompressed one at the writer's limit of 64.
    r.add("Reals").values = {fbx::Value::makeReals(reals, 'd'), fbx::Value::makeReals({1.5, 2.5}, 'f')};
    r.add("Ints").values = {fbx::Value::makeInts(ints, 'i'), fbx::Value::makeInts({int64_t(1) << 50}, 'l'),
                            fbx::Value::makeInts({1, 0, 1}, 'b')};
    // A record with neither values nor children must survive as well.
    r.add("Empty");
    return f;
}

} // namespace

TEST(FbxFormat, EveryValueTypeRoundTripsInBothHeaderWidths) {
    // 7400 stores the three numbers of a record header in 4 bytes each, 7500 and later in 8.
    for (uint32_t version : {7400u, 7500u, 7700u}) {
        SCOPED_TRACE(version);
        const fbx::File f = sampleFile(version);
        const std::vector<uint8_t> bytes = fbx::writeBinary(f, 64);
        fbx::File back;
        std::string error;
        ASSERT_TRUE(fbx::parse(bytes.data(), bytes.size(), back, error)) << error;
        EXPECT_TRUE(back.binary);
        EXPECT_EQ(back.version, version);
        const fbx::Record* r = back.find("Sample");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->values.size(), 8u);
        // One letter for each value of the sample, in order. The literal's closing NUL is a ninth
        // char, hence the loop bound of 8.
        const char types[] = "YCIFDLSR";
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(r->values[k].type, types[k]);
        EXPECT_EQ(r->values[0].i, -7);
        EXPECT_EQ(r->values[2].i, 123456);
        EXPECT_EQ(r->values[3].d, 0.25);
        EXPECT_EQ(r->values[4].d, 1e-300);
        EXPECT_EQ(r->values[5].i, int64_t(1) << 40);
        EXPECT_EQ(r->values[6].s, "a \"quoted\" text");
        EXPECT_EQ(r->values[7].s, std::string("\0\x01\xff", 3));
        EXPECT_EQ(r->child("Reals")->values[0].reals, f.records[1].children[0].values[0].reals);
        EXPECT_EQ(r->child("Reals")->values[1].reals, (std::vector<double>{1.5, 2.5}));
        EXPECT_EQ(r->child("Ints")->values[0].ints, std::vector<int64_t>(300, 3));
        EXPECT_EQ(r->child("Ints")->values[1].ints, std::vector<int64_t>{int64_t(1) << 50});
        EXPECT_EQ(r->child("Ints")->values[2].ints, (std::vector<int64_t>{1, 0, 1}));
        ASSERT_TRUE(r->child("Empty"));

        // The ASCII form keeps the values (reals stay reals, large integers stay exact).
        const std::string text = fbx::writeAscii(f);
        ASSERT_TRUE(fbx::parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), back, error)) << error;
        EXPECT_FALSE(back.binary);
        // The second parse has refilled back, so the pointer from the binary round must not be
        // used any more and the record is looked up again.
        r = back.find("Sample");
        ASSERT_TRUE(r);
        // The text form is held to its values and not to the type letters: the boolean true has to
        // come back as 1.
        EXPECT_EQ(r->values[1].i, 1);
        EXPECT_EQ(r->values[3].d, 0.25);
        // Checks the kind besides the value, since a real that turned into an integer type would
        // lose its fraction on a later write.
        EXPECT_TRUE(r->values[3].isReal());
        EXPECT_EQ(r->values[5].i, int64_t(1) << 40);
        EXPECT_EQ(r->values[6].s, "a \"quoted\" text");
        EXPECT_EQ(r->child("Reals")->values[0].reals, f.records[1].children[0].values[0].reals);
        EXPECT_EQ(r->child("Ints")->values[1].ints, std::vector<int64_t>{int64_t(1) << 50});
    }
}

namespace {

// Checks a parse result: never a crash; a failure always says why.
void expectCleanResult(const std::vector<uint8_t>& bytes) {
    fbx::File f;
    std::string error;
    // Success is a legal outcome here, because a changed byte may still leave a well-formed file.
    // What is checked is that either result is consistent.
    const bool ok = fbx::parse(bytes.data(), bytes.size(), f, error);
    if (!ok) {
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(f.records.empty());
        return;
    }
    fbx::Document doc;
    // Records that parse can still make no sense as objects, so damaged input that passes the
    // first stage goes through the second one too.
    if (!doc.build(std::move(f), error)) {
        EXPECT_FALSE(error.empty());
    }
}

// The limit of 64 compresses the sample's long arrays, so damage to these bytes also lands in zlib
// streams.
std::vector<uint8_t> binarySample(uint32_t version) { return fbx::writeBinary(sampleFile(version), 64); }

// Gives the offset of the first match, or npos when there is none.
size_t find(const std::vector<uint8_t>& bytes, const std::string& needle) {
    auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

} // namespace

TEST(FbxFormat, MalformedBinaryInputGivesACleanError) {
    for (uint32_t version : {7400u, 7500u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> good = binarySample(version);
        // Every truncation.
        for (size_t n = 0; n < good.size(); ++n) expectCleanResult(std::vector<uint8_t>(good.begin(), good.begin() + n));
        // Every single bit flip in the records (not the footer).
        for (size_t k = 0; k < good.size() - 160; ++k)
            for (int bit = 0; bit < 8; bit += 3) {
                std::vector<uint8_t> bad = good;
                // bit runs through 0, 3 and 6, so a byte is changed by 0x01, 0x08 and 0x40, one
                // change per copy.
                bad[k] ^= static_cast<uint8_t>(1u << bit);
                expectCleanResult(bad);
            }

        // Targeted lies, each refused.
        struct Lie {
            // A named edit of an intact file together with a part of the message it must cause.
            const char* label;
            std::function<void(std::vector<uint8_t>&)> apply;
            const char* expected;
        };
        const size_t reals = find(good, "Reals");
        // At this offset the array's own header starts: 4 bytes of count, 4 of encoding and 4 of
        // stored length, then the data. Numbers are little-endian, so the highest byte of a field
        // is its last.
        const size_t arrayHeader = reals + 5 + 1; // after the name and the type byte 'd'
        // The records start behind the 27-byte file header.
        const size_t firstRecord = 27;
        // Width of the end offset, the value count and the value list's length, which open a
        // record in that order; a one-byte name length and the name follow.
        const size_t wideness = version >= 7500 ? 8 : 4;
        // Each edit is sized to get past the earlier checks. With 0x80 in the count's top byte it
        // exceeds 2^28; with 0x7f one byte lower, 300 becomes 8323372, which is below 2^28 but
        // more than the few compressed bytes could unpack to. The zlib edit hits the fifth byte of
        // the stream, behind its two-byte header.
        std::vector<Lie> lies = {
            {"array count 2^31", [&](std::vector<uint8_t>& b) { b[arrayHeader + 3] = 0x80; }, "2^28"},
            {"array count beyond the zlib ratio",
             [&](std::vector<uint8_t>& b) { b[arrayHeader + 2] = 0x7f; }, "claims more elements"},
            {"broken zlib stream", [&](std::vector<uint8_t>& b) { b[arrayHeader + 12 + 4] ^= 0xff; }, "zlib"},
            {"unknown encoding", [&](std::vector<uint8_t>& b) { b[arrayHeader + 4] = 7; }, "unknown array encoding"},
            {"end offset past the file",
             [&](std::vector<uint8_t>& b) { b[firstRecord + wideness - 1] = 0x7f; }, "end offset out of range"},
            {"value count beyond the list",
             [&](std::vector<uint8_t>& b) { b[firstRecord + 2 * wideness - 1] = 0x7f; }, "more values"},
            {"end offset inside the record's own header, long name",
             [&](std::vector<uint8_t>& b) {
                 // 27 + 5 = 32 lies beyond the record's start but inside its header, which ends at
                 // byte 40 with 4-byte fields and at 52 with 8-byte ones. A check against the
                 // file's size alone would let it through.
                 const uint64_t endOffset = firstRecord + 5;
                 // Writes the offset low byte first over the whole field, so that no byte of the
                 // old value remains.
                 for (size_t k = 0; k < wideness; ++k) b[firstRecord + k] = uint8_t(endOffset >> (8 * k));
                 // The name length, right behind the three numbers: 201 bytes of name cannot fit
                 // before that end either.
                 b[firstRecord + 3 * wideness] = 201;
             },
             "end offset out of range"},
        };
        for (const Lie& lie : lies) {
            SCOPED_TRACE(lie.label);
            // A fresh copy for each lie, so that the error belongs to this edit alone.
            std::vector<uint8_t> bad = good;
            lie.apply(bad);
            fbx::File f;
            std::string error;
            EXPECT_FALSE(fbx::parse(bad.data(), bad.size(), f, error));
            EXPECT_NE(error.find(lie.expected), std::string::npos) << error;
            // A binary error must also say where in the file it arose.
            EXPECT_NE(error.find("at byte"), std::string::npos) << error;
        }
    }
}

TEST(FbxFormat, DeepNestingAndRandomBytesAreRefused) {
    // 200 nested records, binary and ASCII.
    fbx::File deep;
    fbx::Record* r = &deep.records.emplace_back("FBXHeaderExtension");
    r->add("FBXVersion").values = {fbx::Value::makeInt(7400, 'I')};
    r = &deep.records.emplace_back("Deep");
    // r moves down to the child just added and the parent is not touched again, so the pointer
    // stays good while the chain grows.
    for (int k = 0; k < 200; ++k) r = &r->add("Deep");
    // Both encodings must stop at a depth limit of their own accord, with the same message, and
    // not run on until the stack is used up.
    for (const std::vector<uint8_t>& bytes : {fbx::writeBinary(deep), asBytes(fbx::writeAscii(deep))}) {
        fbx::File f;
        std::string error;
        EXPECT_FALSE(fbx::parse(bytes.data(), bytes.size(), f, error));
        EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
    }

    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(35);
    const std::vector<uint8_t> good = binarySample(7500);
    const std::string text = fbx::writeAscii(sampleFile(7400));
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 2047, the empty input included.
        std::vector<uint8_t> bytes(rng() % 2048);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        expectCleanResult(bytes);
        // Random tails behind a valid binary header, and random edits of the text form.
        std::vector<uint8_t> tail(good.begin(), good.begin() + 27);
        // Behind the intact 27-byte header the noise is read as records; without it most random
        // input would be turned away at the start.
        tail.insert(tail.end(), bytes.begin(), bytes.end());
        expectCleanResult(tail);
        std::vector<uint8_t> edited = asBytes(text);
        // Four places are overwritten with characters drawn from 11 that mostly carry meaning in
        // the text form, such as braces, quotes and the array star. This upsets the structure far
        // more often than random bytes would.
        for (int k = 0; k < 4; ++k) edited[rng() % edited.size()] = static_cast<uint8_t>(" {}\":,*a1.;"[rng() % 11]);
        expectCleanResult(edited);
    }
}

TEST(FbxFormat, DocumentRefusesCyclesSecondParentsAndDuplicateIds) {
    struct Case {
        const char* label;
        std::vector<std::pair<int, int>> links; // child model, parent model (0 = root)
        bool duplicateId;
        // Null marks the one row that must load.
        const char* expected;
    };
    const Case cases[] = {
        {"tree", {{1, 0}, {2, 1}, {3, 1}}, false, nullptr},
        {"cycle", {{1, 2}, {2, 3}, {3, 1}}, false, "cycle"},
        {"self", {{1, 1}}, false, "cycle"},
        {"second parent", {{1, 0}, {2, 1}, {3, 1}, {3, 2}}, false, "two parents"},
        {"duplicate id", {{1, 0}}, true, "share the id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fbx::DocumentBuilder b;
        // Slot 0 stays 0, the id of the root, so a link {1, 0} hangs model 1 directly under the
        // root. The models use slots 1 to 3.
        int64_t ids[4] = {0, 0, 0, 0};
        for (int k = 1; k <= 3; ++k) b.addObject("Model", "m" + std::to_string(k), "Model", "Null", ids[k]);
        for (const auto& l : c.links) b.connect(ids[l.first], ids[l.second]);
        fbx::File f = b.finish(true);
        // An object's first value is its id. The second object gets the id of model 1, edited in
        // after finish because the builder hands out distinct ids itself.
        if (c.duplicateId) f.find("Objects")->children[1].values[0] = fbx::Value::makeInt(ids[1]);
        // The file goes through bytes and back, so the refusal is tested on what a reader would
        // meet on disk.
        const std::vector<uint8_t> bytes = fbx::writeBinary(f);
        fbx::Document doc;
        std::string error;
        const bool ok = load(bytes, doc, error);
        if (!c.expected) {
            EXPECT_TRUE(ok) << error;
            // In the tree, model 2 hangs under m1, while model 1 hangs under the root, which is no
            // model and so is reported as null.
            EXPECT_EQ(doc.parentModel(*doc.object(ids[2]))->name, "m1");
            EXPECT_EQ(doc.parentModel(*doc.object(ids[1])), nullptr);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }
}

TEST(FbxFormat, WrittenFilesOpenInAssimp) {
    if (!haveCommand("assimp")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "assimp not installed";
    ORVANTI_REQUIRE_EXTERNAL(externalFbx("maya_cube_7400_binary.fbx"));
    fbx::Document doc;
    std::string error;
    ASSERT_TRUE(load(readBytes(externalFbx("maya_cube_7400_binary.fbx")), doc, error)) << error;
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        fbx::File copy = doc.file();
        // The same records are saved in both encodings, so a difference in what assimp sees comes
        // from the writer.
        copy.binary = binary;
        const std::string path = tempPath(binary ? "cube_bin.fbx" : "cube_ascii.fbx");
        ASSERT_TRUE(fbx::saveFile(copy, path, error)) << error;
        // assimp triangulates: the cube's 6 quads are 12 triangles over 24 vertices.
        EXPECT_EQ(assimpCount(path, "Faces:"), 12);
        // 6 sides with 4 corners each: the cube's 8 points are counted once per side.
        EXPECT_EQ(assimpCount(path, "Vertices:"), 24);
        std::remove(path.c_str());
    }
}

// A save that fails says which file and why, and leaves neither the target
// nor its temporary file behind.
TEST(FbxFormat, AFailedSaveNamesTheFileAndTheReason) {
    // A folder of its own, so whatever is found in it at the end was left by a save.
    const std::string folder = tempPath("failing");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string path;
        bool fullDisk;
        const char* expected;
    } cases[] = {
        {"a missing folder", folder + "/missing/a.fbx", false, "No such file or directory"},
        {"a full disk", folder + "/b.fbx", true, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A full disk: every write under the folder is refused.
        if (c.fullDisk) {
            // Just the writes are refused: the file can still be created, so the save fails with a
            // temporary file already there to clean up.
            faults::watch(folder, faults::Write);
            faults::failEvery(ENOSPC);
        }
        std::string error;
        const bool saved = fbx::saveFile(sampleFile(7400), c.path, error);
        // Ends the faults before the checks, which use the file system themselves.
        faults::stop();
        EXPECT_FALSE(saved);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        if (c.fullDisk) {
            // The message names the path the caller gave, not that of the temporary file.
            EXPECT_EQ(error, "cannot write " + c.path + ": No space left on device");
        }
        EXPECT_NE(::access(c.path.c_str(), F_OK), 0);
    }
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_TRUE(dir);
    int left = 0;
    while (dirent* e = ::readdir(dir)) left += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    ::closedir(dir);
    // The missing-folder row can leave nothing here, so this count speaks for the full-disk row.
    EXPECT_EQ(left, 0) << "a temporary file stayed in " << folder;
    ::rmdir(folder.c_str());
}

// A save over an earlier file with each of its file operations refused in
// turn (its creation, every write, the sync, the rename): false, a message
// naming the file and the system's reason, the earlier file byte for byte
// and no temporary file left.
TEST(FbxFormat, EachRefusedStepOfASaveKeepsTheEarlierFile) {
    const std::string folder = tempPath("each");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/a.fbx";
    const std::string earlier = "the earlier file";
    // Puts the known earlier file back in place, so that each round starts from the same state.
    const auto restore = [&] {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs(earlier.c_str(), f);
        std::fclose(f);
    };
    // Lists the names in the folder, which shows a leftover temporary file under whatever name it
    // has.
    const auto files = [&] {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        while (dirent* e = dir ? ::readdir(dir) : nullptr)
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        if (dir) ::closedir(dir);
        return names;
    };
    // Gives an empty string when the file cannot be opened, so a vanished file fails the
    // comparison with the earlier text.
    const auto content = [&] {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
            std::fclose(f);
        }
        return text;
    };
    const fbx::File big = sampleFile(7500);
    // The counting run also saves over an existing file, so it goes through the same steps as the
    // rounds below.
    restore();
    // Watches without refusing anything: this save succeeds and gives the number of file
    // operations to refuse later.
    faults::watch(folder);
    std::string error;
    ASSERT_TRUE(fbx::saveFile(big, path, error)) << error;
    const long steps = faults::calls();
    faults::stop();
    // A count below four would mean that the watch missed a step, and the loop below would then
    // leave it untested.
    ASSERT_GE(steps, 4) << "created, written, synced, renamed";
    for (int err : {ENOSPC, EIO}) {
        // Steps count from 1, and steps itself is included, so the last operation is refused too.
        for (long n = 1; n <= steps; ++n) {
            SCOPED_TRACE("step " + std::to_string(n) + " of " + std::to_string(steps) + " refused with " +
                         faults::errnoName(err));
            // Comes before the watch, so that its own open and write are neither counted nor
            // refused.
            restore();
            faults::watch(folder);
            faults::failAt(n, err);
            // Without this a message left from the round before could satisfy the checks below.
            error.clear();
            const bool saved = fbx::saveFile(big, path, error);
            // Kept for the failure message: it tells which call on which path was refused.
            const faults::Call refused = faults::firstFailure();
            faults::stop();
            // Proves that step n was reached. Had the save ended sooner, nothing would have been
            // refused and the round would show nothing.
            ASSERT_TRUE(faults::fired());
            EXPECT_FALSE(saved) << "refused: " << refused.function << " " << refused.path;
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(std::strerror(err)), std::string::npos) << error;
            EXPECT_EQ(content(), earlier);
            // The exact list covers both sides: the earlier file is still there and no temporary
            // file lies beside it.
            EXPECT_EQ(files(), std::vector<std::string>{"a.fbx"});
        }
    }
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}
