/*
 * Builds character payloads and project files from the default character's resource files, spoils
 * some of them on purpose, and checks what comes back. The helpers encode a payload as Base64 over
 * a four-byte length and a zlib stream and wrap such payloads in track elements. The tests then
 * climb from the payload decoder to the track reader, which reports damage by throwing, and on to
 * the whole-project reader and writer, which report it by returning false. Expected characters
 * come from loading the plain resource files, and the round-trip test compares a shot with its own
 * written project.
 */
#include "common/shot/Shot.h"

#include "FixtureShot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/CharacterFiles.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

std::string resourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up later
// as an empty payload or a failed comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream closes when the function returns, so the bytes can be
// read back on the next statement.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// qCompress itself puts the uncompressed length, four bytes with the highest first, in front of
// the zlib stream. The damage cases build the same layout by hand from bigEndian and zlibOf, so
// that length and stream can disagree.
std::string payloadOf(const std::string& bytes) {
    const QByteArray z = qCompress(QByteArray(bytes.data(), int(bytes.size())));
    return z.toBase64().toStdString();
}

std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), int(bytes.size())).toBase64().toStdString();
}

// Highest byte first: 10 becomes 00 00 00 0a and 5000 becomes 00 00 13 88.
std::string bigEndian(uint32_t n) {
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// Gives the bare zlib stream without a length in front. The buffer starts at the worst-case size,
// compress stores the real size in `size`, and the resize drops the unused zero bytes, which would
// otherwise trail the stream.
std::string zlibOf(const std::string& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()));
    out.resize(size);
    return out;
}

// Makes writes beyond `bytes` fail as on a full disk while it exists.
class FileSizeLimit {
public:
    // The limit holds for the whole process, not for one file, so an instance should live just
    // around the write under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Passing the limit raises SIGXFSZ, whose default action ends the process. With the signal
        // ignored, the write call returns an error instead, which is what the writer under test
        // has to handle.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        // Lowering the soft limit alone leaves the hard limit in place, so the destructor may
        // raise it again without privileges.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // The limit goes back before the handler, so the default action is not in force while the
    // small limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Finds the first element that carries the attribute and returns its raw text with XML escapes
// left in. The leading space stops a match on the tail of a longer name. The 3 counts that space,
// the equals sign and the opening quote: for "outMarker", nine characters long, the value starts
// 12 after the match.
std::string attributeOf(const std::string& xml, const std::string& name) {
    const size_t a = xml.find(" " + name + "=\"");
    if (a == std::string::npos) return "<missing>";
    const size_t b = a + name.size() + 3;
    return xml.substr(b, xml.find('"', b) - b);
}

// A track element of the default character's files, each element optional.
std::string trackXml(const std::string& name, bool skeleton, bool parameters, const std::string& mesh,
                     const std::string& skinning) {
    // An empty name leaves the attribute out altogether, which is not the same XML as name="".
    std::string t = name.empty() ? "<Track>" : "<Track name=\"" + name + "\">";
    if (skeleton) t += "<Skeleton>" + payloadOf(slurp(resourceDir() + "/defaultRobo.skel")) + "</Skeleton>";
    if (parameters)
        t += "<SkeletonParameters>" + payloadOf(slurp(resourceDir() + "/defaultRobo.dofs")) + "</SkeletonParameters>";
    // Mesh and skinning arrive already encoded, unlike the two elements above, so a case can pass
    // text that is no payload at all.
    if (!mesh.empty()) t += "<Mesh>" + mesh + "</Mesh>";
    if (!skinning.empty()) t += "<Skinning>" + skinning + "</Skinning>";
    return t + "</Track>";
}

} // namespace

TEST(ProjectPayload, DecodesTheCompressedLayoutAndRefusesDamage) {
    std::string out, error;
    ASSERT_TRUE(decodeProjectPayload(payloadOf("Skeleton v0.13\nhello"), out, error)) << error;
    EXPECT_EQ(out, "Skeleton v0.13\nhello");
    // Line breaks inside the text are allowed.
    std::string wrapped = payloadOf(std::string(300, 'x'));
    // Offset 20 falls between two groups of four Base64 characters and must lie inside the text,
    // or insert throws.
    wrapped.insert(20, "\n  ");
    ASSERT_TRUE(decodeProjectPayload(wrapped, out, error)) << error;
    EXPECT_EQ(out, std::string(300, 'x'));

    const std::string big(1 << 20, 'a');
    // Each row breaks one rule of the layout. "ab" is two bytes where the length alone takes four.
    // Deflate expands at most about 1032 to 1, so a four-byte stream can give roughly 4128 bytes
    // and a declared 5000 is impossible. "short" yields 5 bytes where 100 are declared. The
    // strings holding raw bytes pass their size, since a zero byte would otherwise end them early.
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"not Base64", "@@@@!!!!"},
        {"too short", base64("ab")},
        {"length 0xFFFFFFFF", base64(bigEndian(0xFFFFFFFFu) + zlibOf("x"))},
        // 1 MiB of one letter compresses to about a kilobyte; declaring 10 bytes
        // must not let it inflate further.
        {"zlib bomb under a small length", base64(bigEndian(10) + zlibOf(big))},
        {"declared beyond the inflate ratio", base64(bigEndian(5000) + std::string("\x78\x9c\x03\x00", 4))},
        {"truncated stream", base64(bigEndian(1 << 20) + zlibOf(big).substr(0, 200))},
        {"declared longer than the stream", base64(bigEndian(100) + zlibOf("short"))},
        {"random bytes", base64(bigEndian(50) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10))},
    };
    for (const auto& b : bad) {
        // Without the clear, the message of the previous row would satisfy the check for a message
        // below.
        error.clear();
        EXPECT_FALSE(decodeProjectPayload(b.text, out, error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
        // On the first row `out` still holds the 300 letters decoded above, so this also shows
        // that a refusal empties the output.
        EXPECT_TRUE(out.empty()) << b.what;
    }
}

TEST(ProjectTracks, TrackSelectionAndMissingElements) {
    ScratchDir dir;
    const std::string mesh = payloadOf(slurp(resourceDir() + "/defaultRobo.obj"));
    const std::string skin = payloadOf(slurp(resourceDir() + "/defaultRobo.skin"));
    const std::string full = trackXml("A", true, true, mesh, skin);
    // A lone track is taken whatever its name, but with two tracks a name that fits neither gives
    // a null character without an exception. Elements are looked for in a fixed way: a second
    // Tracks node counts even when nested elsewhere, a mesh demands skinning, and skinning without
    // a mesh is left undecoded, which the unreadable text in that row proves.
    const struct {
        const char* what;
        std::string xml;
        std::string wanted;
        const char* error;   // null: no exception
        bool character;      // a character comes back
        // Looked at only when a character comes back.
        bool withMesh;
    } cases[] = {
        {"one track, other name", "<TrackingProject><Tracks>" + full + "</Tracks></TrackingProject>", "B", nullptr,
         true, true},
        {"two tracks, neither named", "<TrackingProject><Tracks>" + full + trackXml("C", true, true, "", "") +
                                          "</Tracks></TrackingProject>",
         "B", nullptr, false, false},
        {"the unnamed track matches the empty name",
         "<TrackingProject><Tracks>" + full + trackXml("", true, true, "", "") + "</Tracks></TrackingProject>", "",
         nullptr, true, false},
        {"two Tracks, one nested",
         "<TrackingProject><Tracks>" + full + "</Tracks><X><Tracks/></X></TrackingProject>", "A",
         "Single <Tracks> node expected!", false, false},
        {"skinning without mesh is not decoded",
         "<TrackingProject><Tracks>" + trackXml("A", true, true, "", "!!not a payload!!") +
             "</Tracks></TrackingProject>",
         "A", nullptr, true, false},
        {"mesh without skinning",
         "<TrackingProject><Tracks>" + trackXml("A", true, true, mesh, "") + "</Tracks></TrackingProject>", "A",
         "Missing <Skinning> element", false, false},
        {"no skeleton", "<TrackingProject><Tracks>" + trackXml("A", false, true, "", "") + "</Tracks></TrackingProject>",
         "A", "Missing <Skeleton> element", false, false},
        {"no parameters",
         "<TrackingProject><Tracks>" + trackXml("A", true, false, "", "") + "</Tracks></TrackingProject>", "A",
         "Missing <SkeletonParameters> element", false, false},
        {"another root", "<Project><Tracks>" + full + "</Tracks></Project>", "A",
         "TrackingProject XML element expected!", false, false},
        {"broken XML", "<TrackingProject><Tracks>", "A", "Failed loading", false, false},
    };
    // The same character loaded from its separate files is the yardstick for pose, dof count,
    // vertices and weights.
    std::vector<float> plainPose;
    auto plain = loadCharacter(resourceDir() + "/defaultRobo.skel", plainPose, 1.0f);
    ASSERT_TRUE(plain);
    for (const auto& c : cases) {
        const std::string path = dir.file("p.proj");
        spit(path, c.xml);
        std::vector<float> pose;
        try {
            auto character = Shot::readTrackingProjectTracks(path, c.wanted, pose);
            // Reached only if nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.error, nullptr) << c.what;
            EXPECT_EQ(bool(character), c.character) << c.what;
            if (character) {
                EXPECT_EQ(character->skeleton->getNumDofs(), plain->skeleton->getNumDofs()) << c.what;
                EXPECT_EQ(pose, plainPose) << c.what;
                // A null mesh and a mesh without vertices both count as having none.
                EXPECT_EQ(character->baseMesh && !character->baseMesh->vertices.empty(), c.withMesh) << c.what;
                if (c.withMesh) {
                    EXPECT_EQ(character->baseMesh->vertices.size(), plain->baseMesh->vertices.size());
                    EXPECT_EQ(character->skinningWeights.size(), plain->skinningWeights.size());
                }
            }
        } catch (const VellimException& e) {
            // Has to be an ASSERT: it leaves the test on a null `error`, which the find below
            // would otherwise be handed.
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
            EXPECT_EQ(e.getCode(), -1);
        }
    }
    // A file that does not exist throws too, unlike a name that fits no track, which gives null.
    EXPECT_THROW(Shot::readTrackingProjectTracks(dir.file("missing.proj"), "A", plainPose), VellimException);
}

// A track's mesh in the layout of the program's earlier OBJ writer, with
// texture coordinates, is named with its track and project when the layout
// decides how it is read.
TEST(ProjectTracks, AMeshTakenByTheEarlierLayoutIsNamed) {
    ScratchDir dir;
    std::string obj = slurp(resourceDir() + "/defaultRobo.obj");
    // The offset is taken in `obj` and used in its copy `text`, so the texture line lands directly
    // before the last mtllib line.
    const size_t library = obj.rfind("mtllib ");
    ASSERT_NE(library, std::string::npos);
    const std::string skin = payloadOf(slurp(resourceDir() + "/defaultRobo.skin"));
    // Both rounds differ by that one vt line. The round without it must log nothing, which ties
    // the message to the texture coordinates.
    for (const bool textured : {true, false}) {
        SCOPED_TRACE(textured);
        std::string text = obj;
        if (textured) text.insert(library, "vt 0.500000 0.250000\n");
        const std::string path = dir.file("p.proj");
        spit(path, "<TrackingProject><Tracks>" + trackXml("A", true, true, payloadOf(text), skin) +
                       "</Tracks></TrackingProject>");
        std::vector<float> pose;
        LogCapture log;
        auto character = Shot::readTrackingProjectTracks(path, "A", pose);
        ASSERT_TRUE(character && character->baseMesh);
        EXPECT_EQ(log.count("the mesh of track 'A' in " + path + " has no marker line"), textured ? 1 : 0)
            << log.text();
    }
}

// A project made by an independent script (Base64 of '>I' length + zlib) opens
// as a shot with the character of the plain files.
TEST(ProjectTracks, ScriptMadeProjectOpensAsAShot) {
    // Probes for the interpreter and its zlib module first, so a machine without them does not
    // look like a reader failure.
    if (std::system("/usr/bin/python3 -c 'import zlib' >/dev/null 2>&1") != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3";
    ScratchDir dir;
    // Kept without an extension: the script is given this path plus .proj, while metaData gets the
    // bare path and has to find the project itself.
    const std::string project = dir.file("take");
    const std::string command = std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/make_forge_project.py '" +
                                project + ".proj' '" + resourceDir() + "/defaultRobo' Carol";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<float> plainPose;
    auto plain = loadCharacter(resourceDir() + "/defaultRobo.skel", plainPose, 1.0f);
    ASSERT_TRUE(plain);

    Shot shot;
    ASSERT_TRUE(shot.metaData(project, 12, true, true));
    // This rate has to come from the project, because a project without a usable rate reads as
    // 50/1, as DamagedProjectsFailCleanly shows.
    EXPECT_EQ(shot.framerate, (Rational{25, 1}));
    // Stops the test on an empty map before begin() is dereferenced.
    ASSERT_EQ(shot.skeletons.size(), 1u);
    const ShotActor& a = shot.skeletons.begin()->second;
    EXPECT_EQ(a.meta.at("Name"), "Carol");
    EXPECT_EQ(a.skeleton->getNumDofs(), plain->skeleton->getNumDofs());
    for (int j = 0; j < plain->skeleton->getNumJoints(); ++j)
        EXPECT_EQ(a.skeleton->joints[size_t(j)].name, plain->skeleton->joints[size_t(j)].name);
    EXPECT_EQ(a.fixedPose, plainPose);
    ASSERT_TRUE(a.character->baseMesh);
    EXPECT_EQ(a.character->baseMesh->vertices.size(), plain->baseMesh->vertices.size());
    EXPECT_EQ(a.character->skinningWeights.size(), plain->skinningWeights.size());
    // "#ff7f00" reads as (1, 127/255, 0); a pose element without values adds no pose.
    EXPECT_NEAR(a.color[1], 0.498f, 1e-3);
    EXPECT_TRUE(a.skeletonData->getBuffer(a.skeletonData->findTrack("poses"))->isEmpty());
    EXPECT_EQ(a.actorMode, ACTOR_MODE_TRACKING);
}

// Writing the opened fixture shot as a project and reading that back gives the
// same cameras, calibrations, actors, colours and poses.
TEST(ProjectFile, WrittenShotReadsBackWhole) {
    ScratchDir dir;
    FixtureShotOptions o;
    o.frames = 8;
    o.withBackgrounds = false;
    FixtureShotTruth truth;
    std::string error;
    ASSERT_TRUE(makeFixtureShot(dir.file("shot"), resourceDir(), truth, error, o)) << error;
    // The registry is one shared instance keyed by shot id, and this id is used by other tests as
    // well, so it starts out empty here.
    ShotMetaDataRegistry::instance().erase(~shotid_t(0));
    Shot shot;
    ASSERT_TRUE(shot.metaData(truth.directory, ~shotid_t(0), false, true));
    // Names that XML must escape survive the trip.
    shot.skeletons.begin()->second.meta["Name"] = "Al <&> \"i\" 'ce'";
    shot.projectPluginLines = "    <Plugin name=\"extra\" active=\"0\"/>";
    const std::string path = truth.directory + "/forge.proj";
    ASSERT_TRUE(writeForgeProject(shot, path));

    const std::string xml = slurp(path);
    // The declaration is 38 characters long and must stand at the very start, with no byte before
    // it.
    EXPECT_EQ(xml.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
    // Camera attributes are lists with one entry per camera, parted by spaces; the fixture has two
    // cameras.
    EXPECT_EQ(attributeOf(xml, "camerasOrdering"), "0 1");
    EXPECT_EQ(attributeOf(xml, "enabledCameras"), "1 1");
    EXPECT_EQ(attributeOf(xml, "startTimes"), "0 0");
    EXPECT_EQ(attributeOf(xml, "framerates"), "50/1 50/1");
    EXPECT_EQ(attributeOf(xml, "bufferHalfLength"), "10005");
    // Equals the eight frames set in the options above.
    EXPECT_EQ(attributeOf(xml, "outMarker"), "8");
    EXPECT_EQ(attributeOf(xml, "trackingFramerate"), "50/1");
    EXPECT_NE(xml.find("        <ImagePattern cameraName=\"0\" pattern=\"stream00.avi\"/>\n"), std::string::npos);
    EXPECT_NE(xml.find("        <ImagePattern cameraName=\"1\" pattern=\"stream01.avi\"/>\n"), std::string::npos);
    EXPECT_NE(xml.find("<Plugin name=\"extra\" active=\"0\"/>"), std::string::npos);

    Shot back;
    // The patterns hold bare file names, so the reader needs the shot directory, passed with its
    // trailing slash, to find the streams.
    ASSERT_TRUE(readForgeProject(back, path, truth.directory + "/", 99, false, true));
    EXPECT_EQ(back.framerate, (Rational{50, 1}));
    ASSERT_EQ(back.cameras.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(back.cameras[c]->getFrameCount(), o.frames);
        const auto r = back.cameras[c]->getCamera(0);
        const auto e = shot.cameras[c]->getCamera(0);
        EXPECT_EQ(r->name, e->name);
        for (int k = 0; k < 16; ++k) {
            EXPECT_NEAR(r->getIntrinsics().m[k], e->getIntrinsics().m[k], 1e-6);
            EXPECT_NEAR(r->getWorldToCamera().m[k], e->getWorldToCamera().m[k], 1e-3);
        }
    }
    ASSERT_EQ(back.skeletons.size(), shot.skeletons.size());
    // Walks both maps in step. The equal sizes asserted above keep `in` from running past its end.
    auto in = shot.skeletons.begin();
    for (auto out = back.skeletons.begin(); out != back.skeletons.end(); ++out, ++in) {
        EXPECT_EQ(out->second.meta.at("Name"), in->second.meta.at("Name"));
        // Colours are stored as whole steps of 255 and cut, not rounded: 0.5 gives int(127.5) =
        // 127 and reads back as 127/255, about 0.498. The expected value repeats that cut.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out->second.color[size_t(c)], int(in->second.color[size_t(c)] * 255) / 255.0f, 1e-6);
        EXPECT_EQ(out->second.skeleton->getNumDofs(), in->second.skeleton->getNumDofs());
        EXPECT_EQ(out->second.fixedPose.size(), in->second.fixedPose.size());
        auto p = out->second.skeletonData->getBuffer(out->second.skeletonData->findTrack("poses"));
        auto q = in->second.skeletonData->getBuffer(in->second.skeletonData->findTrack("poses"));
        ASSERT_TRUE(p && q);
        ASSERT_EQ(p->size(), q->size());
        for (int32_t f = 0; f < q->size(); ++f) {
            // The cast gives null for a missing frame or another buffer type, which the ASSERT
            // catches before the fields are read.
            auto a = std::dynamic_pointer_cast<const PoseBuffer>(p->getFrame(f));
            auto b = std::dynamic_pointer_cast<const PoseBuffer>(q->getFrame(f));
            ASSERT_TRUE(a && b) << f;
            EXPECT_EQ(a->timestamp, b->timestamp);
            ASSERT_EQ(a->pose.size(), b->pose.size());
            for (size_t k = 0; k < a->pose.size(); ++k) EXPECT_NEAR(a->pose[k], b->pose[k], 1e-6) << f << " " << k;
        }
    }

    // A full disk keeps the project written before.
    {
        // The limit has to be smaller than the project text for the write to fail, and the block
        // ends it before anything else is written.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(writeForgeProject(shot, path));
    }
    // `xml` was read before the failed write, so a truncated or half-written project would show
    // here.
    EXPECT_EQ(slurp(path), xml);
    EXPECT_FALSE(writeForgeProject(shot, "/nonexistent/dir/forge.proj"));
}

TEST(ProjectFile, DamagedProjectsFailCleanly) {
    ScratchDir dir;
    const std::string skel = payloadOf(slurp(resourceDir() + "/defaultRobo.skel"));
    const std::string dofs = payloadOf(slurp(resourceDir() + "/defaultRobo.dofs"));
    const std::string bomb = base64(bigEndian(10) + zlibOf(std::string(1 << 20, 'a')));
    // Without a readable TrackingProject root the result is false. Damage inside a track costs
    // just that part: the refused skeleton drops its actor, and three coefficients that do not fit
    // the pose leave the actor without poses, while the read still succeeds.
    const struct {
        const char* what;
        std::string xml;
        bool result;
        size_t actors;
    } cases[] = {
        {"no root element", "<Other/>", false, 0},
        {"broken XML", "<TrackingProject><Tracks><Track", false, 0},
        {"zero frame-rate denominator and a bomb",
         "<TrackingProject trackingFramerate=\"50/0\"><Tracks><Track name=\"x\"><Skeleton>" + bomb +
             "</Skeleton><SkeletonParameters>" + dofs + "</SkeletonParameters></Track></Tracks></TrackingProject>",
         true, 0},
        {"wrong pose length",
         "<TrackingProject><Tracks><Track name=\"x\"><Skeleton>" + skel + "</Skeleton><SkeletonParameters>" + dofs +
             "</SkeletonParameters><SubTracks><SubTrack><Segments><TrackSegment><PoseBuffer Coeffs=\"1 2 3\"/>"
             "</TrackSegment></Segments></SubTrack></SubTracks></Track></Tracks></TrackingProject>",
         true, 1},
    };
    for (const auto& c : cases) {
        spit(dir.file("p.proj"), c.xml);
        LogCapture log;
        Shot shot;
        EXPECT_EQ(readForgeProject(shot, dir.file("p.proj"), dir.path + "/", 5, true, true), c.result) << c.what;
        EXPECT_EQ(shot.skeletons.size(), c.actors) << c.what;
        // Holds for every row: 50/1 stands when the rate is absent, when it is 50/0 and when the
        // XML cannot be read.
        EXPECT_EQ(shot.framerate, (Rational{50, 1})) << c.what;
        for (auto& a : shot.skeletons)
            EXPECT_TRUE(a.second.skeletonData->getBuffer(a.second.skeletonData->findTrack("poses"))->isEmpty());
    }
}
