// The FBX reader: opening and the lock, the node survey, axes and unit, the
// skeleton, marker, mesh and camera imports on scenes written through the FBX
// layer, and malformed files from path and memory.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <random>
#include <thread>

#include "FbxFixture.h"
#include "core/camera/Camera.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBufferCv.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "io/fbx/FBXReader.h"
#include "platform/fbx/FbxScene.h"

using fbxfixture::Scene;

namespace {

// Whether another thread can take the FBX lock right now.
bool lockIsFree() {
    bool free = false;
    // The probe needs its own thread: for the thread that owns the lock, try_lock succeeds on a
    // recursive mutex and is undefined on a plain one. A lock that was obtained is returned at
    // once by the same thread, so probing changes nothing, and the join makes the result visible
    // before it is read.
    std::thread t([&] {
        free = globalFbxMutex().try_lock();
        if (free) globalFbxMutex().unlock();
    });
    t.join();
    return free;
}

std::vector<std::string> jointNames(const Skeleton& s) {
    std::vector<std::string> names;
    for (const Joint& j : s.joints) names.push_back(j.name);
    return names;
}

} // namespace

// Every failed opening still returns a reader, one without content: the counts are zero, the
// getters return null and the reason is logged once. The lock is tested while that reader is
// alive, so it must have been given up by the failed load and not by the destructor.
TEST(FBXReader, FailedOpeningsReleaseTheLockAndSayWhy) {
    struct Case {
        const char* label;
        // Opening is deferred through a function so that it happens inside the loop, after the log
        // capture has started.
        std::function<std::shared_ptr<FBXReader>()> open;
        const char* expected;
    };
    // Static, so the lambdas below can use it without capturing it. The junk row passes
    // sizeof(junk) - 1 to leave out the terminating zero, and the empty row passes a valid pointer
    // with length 0. Input from memory has no path, which leaves the gap between the colons in its
    // messages.
    static const char junk[] = "certainly not an FBX file";
    const std::string old = std::string(ORVANTI_EXTERNAL_DATA) + "/fbx/maya_cube_6100_ascii.fbx";
    std::vector<Case> cases = {
        {"missing path", [] { return loadFbxFile("/nonexistent/actor.fbx", true); },
         "Unable to initialize FBX Importer: /nonexistent/actor.fbx: cannot open file"},
        {"empty memory", [] { return loadFbxFileFromMemory(junk, 0, true); },
         "Unable to initialize FBX Importer: : empty memory image"},
        {"junk memory", [] { return loadFbxFileFromMemory(junk, sizeof(junk) - 1, true); },
         "Unable to initialize FBX Importer: : expected a record name"},
    };
    // Maya's old file, where it is present; its absence skips the case once
    // the other rows have been checked.
    const bool haveOld = orvanti_test::readable(old);
    if (haveOld)
        cases.push_back({"version 6100", [&] { return loadFbxFile(old, true); },
                         "FBX version 6100 is not supported"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        std::shared_ptr<FBXReader> r = c.open();
        ASSERT_TRUE(r);
        EXPECT_EQ(log.count(c.expected), 1);
        EXPECT_EQ(r->getNumCharacters(), 0);
        EXPECT_EQ(r->getNumMeshes(), 0);
        EXPECT_EQ(r->getNumCameras(), 0);
        EXPECT_FALSE(r->holdsFbxMutex());
        EXPECT_TRUE(lockIsFree());
        // Index -1 asks for the whole file and index 0 for a first camera; neither exists here,
        // and both must come back null.
        EXPECT_FALSE(r->getMesh(-1, false));
        EXPECT_FALSE(r->getCamera(0));
    }
    if (!haveOld) ORVANTI_REQUIRE_EXTERNAL(old);
}

// The reader owns the lock from opening until the first release or its destruction, whichever
// comes first, and gives it up exactly once.
TEST(FBXReader, LockIsHeldUntilReleasedOnceOrDropped) {
    Scene s;
    s.node("Hips", "LimbNode", 0);
    const std::string path = s.write("lock.fbx");
    {
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        EXPECT_TRUE(r->holdsFbxMutex());
        EXPECT_FALSE(lockIsFree());
        r->releaseFbxMutex();
        EXPECT_TRUE(lockIsFree());
        // A second release and the destruction do not unlock a lock someone else holds.
        globalFbxMutex().lock();
        r->releaseFbxMutex();
        r.reset();
        EXPECT_FALSE(lockIsFree());
        // Handed back so that the next reader starts with a free lock.
        globalFbxMutex().unlock();
    }
    {
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        r.reset();
        EXPECT_TRUE(lockIsFree());
    }
    std::remove(path.c_str());
}

// Walks one stream through its states and positions, each step relying on where the previous one
// stopped. The data is 24 bytes: "first line" at 0 to 9, the line end at 10 and 11, "second word"
// from 12 and a newline at 23.
TEST(FBXReader, MemoryStreamStatesReadsAndSeeks) {
    const char data[] = "first line\r\nsecond word\n";
    // Length 0 puts the stream in a state of its own, in which Open fails, even though the pointer
    // is valid.
    FbxMemoryStreamReader empty(data, 0, 3);
    EXPECT_EQ(empty.GetState(), FbxMemoryStreamReader::EMPTY);
    EXPECT_FALSE(empty.Open());

    FbxMemoryStreamReader s(data, sizeof(data) - 1, 3);
    EXPECT_EQ(s.GetState(), FbxMemoryStreamReader::CLOSED);
    // Closing a stream that is not open reports failure.
    EXPECT_FALSE(s.Close());
    EXPECT_TRUE(s.Open());
    EXPECT_EQ(s.GetReaderID(), 3);
    EXPECT_EQ(s.GetWriterID(), -1);
    char buf[32];
    EXPECT_STREQ(s.ReadString(buf, sizeof(buf), false), "first line");
    // The read stops in front of the line end without consuming it, so the position is 10 and the
    // caller has to step over the two characters.
    EXPECT_EQ(s.GetPosition(), 10);
    // Origin 1 counts from the current position: 10 + 2 = 12, the start of "second".
    s.Seek(2, 1);
    EXPECT_STREQ(s.ReadString(buf, sizeof(buf), true), "second");
    // With the last argument true a read ends at white space. The position is 18, on the blank, so
    // the result is an empty string and the position stays there; a buffer of size 0 gives null
    // instead.
    EXPECT_STREQ(s.ReadString(buf, 4, true), "");
    EXPECT_EQ(s.ReadString(buf, 0, false), nullptr);
    // Steps over the blank to 19. A buffer of 4 then holds three characters and the terminator,
    // hence "wor".
    s.Seek(1, 1);
    EXPECT_STREQ(s.ReadString(buf, 4, false), "wor");
    // Origin 0 counts from the start, and a target past the end is clamped to 24, where nothing is
    // left to read.
    s.Seek(100, 0);
    EXPECT_EQ(s.GetPosition(), static_cast<int>(sizeof(data) - 1));
    EXPECT_EQ(s.Read(buf, 8), 0);
    // Origin 2 counts from the end: position 21 leaves 3 of the 8 requested bytes.
    s.Seek(-3, 2);
    EXPECT_EQ(s.Read(buf, 8), 3);
    // The read above ended at 24. A negative position must not rewind to the start, where this
    // read would return 8 bytes.
    s.SetPosition(-5);
    EXPECT_EQ(s.Read(buf, 8), 0);
    // The stream is read-only: a write takes 0 bytes, while Flush still reports success.
    EXPECT_EQ(s.Write(buf, 3), 0);
    EXPECT_TRUE(s.Flush());
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(s.GetState(), FbxMemoryStreamReader::CLOSED);
}

// Builds small scenes and checks how the reader counts and names what it finds. One skeleton node
// below the root makes a character, two make none, and each Null child of the root counts as one.
TEST(FBXReader, SurveyFindsCharactersMeshesMarkersAndCameras) {
    struct Case {
        const char* label;
        std::function<void(Scene&)> build;
        int characters, meshes, cameras, markers;
        std::vector<std::string> characterNames;
    };
    // One triangle in file units. The index lists below mark the last corner of a polygon as the
    // negated index minus one, so {0, 1, -3} is the triangle 0, 1, 2.
    const std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"two skeleton children of the root",
         [](Scene& s) {
             // Two skeleton nodes side by side below the root count as no character, so the
             // expected counts are all zero.
             s.node("A", "LimbNode", 0);
             s.node("B", "LimbNode", 0);
         },
         0, 0, 0, 0, {}},
        {"one skeleton child", [](Scene& s) { s.node("Hips", "LimbNode", s.node("Spine", "", 0)); }, 1, 0, 0, 0, {"Hips"}},
        {"every Null child of the root",
         [](Scene& s) {
             // Alice has nothing below her and is counted all the same; the order of the
             // characters is that of the nodes.
             s.node("Alice", "Null", 0);
             const int64_t bob = s.node("Bob", "Null", 0);
             s.node("Hips", "LimbNode", bob);
         },
         2, 0, 0, 0, {"Alice", "Bob"}},
        {"markers, cameras and meshes sorted by name",
         [&](Scene& s) {
             // The marker is counted although it hangs below a joint, and the light adds to none
             // of the four counts.
             const int64_t hips = s.node("Hips", "LimbNode", 0);
             s.node("M1", "Marker", hips);
             s.node("cam", "Camera", 0);
             s.mesh("zeta", 0, tri, {0, 1, -3});
             s.mesh("alpha", 0, tri, {0, 1, -3});
             s.node("lamp", "Light", 0);
         },
         1, 2, 1, 1, {"Hips"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene s;
        c.build(s);
        const std::string path = s.write("survey.fbx");
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        EXPECT_EQ(r->getNumCharacters(), c.characters);
        EXPECT_EQ(r->getNumMeshes(), c.meshes);
        EXPECT_EQ(r->getNumCameras(), c.cameras);
        EXPECT_EQ(r->getNumMarkers(), c.markers);
        // One character is named after the file, several after their root nodes.
        for (size_t k = 0; k < c.characterNames.size(); ++k) {
            std::shared_ptr<Character> ch = r->getMesh(static_cast<int>(k), false);
            ASSERT_TRUE(ch);
            const std::string& name = ch->skeleton->name;
            if (c.characters >= 2) {
                EXPECT_EQ(name, c.characterNames[k]);
            } else {
                // The last seven characters are "_survey", from the file name survey.fbx.
                EXPECT_EQ(name.substr(name.size() - 7), "_survey");
            }
        }
        // Valid indices end at the count minus one, so the count itself gives null.
        EXPECT_FALSE(r->getMesh(c.characters, false));
        if (c.meshes == 2) {
            ASSERT_TRUE(r->scene());
            std::shared_ptr<Character> ch = r->getMesh(-1, false);
            ASSERT_TRUE(ch);
        }
        std::remove(path.c_str());
    }
}

// First checks what the reader reports for the axes and unit stored in a file, then what matrix it
// derives when the axes are set by hand.
TEST(FBXReader, AxesUnitAndConversionMatrices) {
    // The file stores an axis as index 0 to 2 with a separate sign. The reader reports them as
    // signed numbers from 1, so Y up is 2 and front -Y is -2. The scale is millimetres per file
    // unit: 2.54 cm gives 25.4.
    struct FileCase {
        int up, upSign, front, frontSign, coord, coordSign;
        double unit;
        int reportedUp, reportedForward;
        bool leftHanded;
        float scale;
    };
    const FileCase files[] = {
        {1, 1, 2, 1, 0, 1, 1.0, 2, 1, false, 10.0f},      // Y up, front +Z (parity odd): forward +X
        {1, 1, 0, 1, 2, -1, 100.0, 2, 3, false, 1000.0f}, // Y up, front +X (parity even): forward +Z, metres
        {2, 1, 1, -1, 0, 1, 2.54, 3, -2, false, 25.4f},   // Z up, front -Y, inches
        {1, 1, 2, 1, 0, -1, 0.1, 2, 1, true, 1.0f},       // left-handed millimetres
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(testing::Message() << f.up << f.front << f.unit);
        Scene s(f.unit);
        s.b.setAxes(f.up, f.upSign, f.front, f.frontSign, f.coord, f.coordSign);
        s.node("Hips", "LimbNode", 0);
        const std::string path = s.write("axes.fbx");
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        EXPECT_EQ(r->getUpAxis(), f.reportedUp);
        EXPECT_EQ(r->getForwardAxis(), f.reportedForward);
        EXPECT_EQ(r->isLeftHanded(), f.leftHanded);
        EXPECT_NEAR(r->getScale(), f.scale, 1e-4f);
        // The scene content is already in (Y up, front +Z, right-handed).
        EXPECT_TRUE(r->scene()->isTargetAxisSystem());
        std::remove(path.c_str());
    }

    Scene s;
    s.node("Hips", "LimbNode", 0);
    const std::string path = s.write("setaxes.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    // scaleBy multiplies what is there: a centimetre scene starts at 10, and half of that is 5.
    r->scaleBy(0.5f);
    EXPECT_FLOAT_EQ(r->getScale(), 5.0f);
    struct AxesCase {
        int up, forward;
        bool flip;
        float rows[9];
    };
    // Expected matrices row by row. {3, -1} sends (x, y, z) to (x, z, -y), which lifts Z to Y. The
    // sign of the up axis leaves the matrix alone: -2 and 2 give the same rows for the same
    // forward axis.
    const AxesCase axes[] = {
        {2, 1, false, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        {3, -1, false, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
        {3, 2, false, {0, -1, 0, 0, 0, 1, -1, 0, 0}},
        {1, 2, false, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
        {-2, -1, false, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {2, -1, false, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {-2, 1, false, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
        // Ry(180) diag(1, 1, -1).
        {2, 1, true, {-1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const AxesCase& a : axes) {
        SCOPED_TRACE(testing::Message() << a.up << " " << a.forward << " " << a.flip);
        // One reader serves all rows, so each call has to replace the earlier axes and not build
        // on them. The halved scale set above does not show in the matrix either.
        r->setAxes(a.up, a.forward, a.flip);
        float m[9];
        r->getAxisConversion(m);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], a.rows[k], 1e-6f) << k;
        EXPECT_EQ(r->getUpAxis(), a.up);
        EXPECT_EQ(r->getForwardAxis(), a.forward);
    }
    std::remove(path.c_str());
}

// Checks the records that one node turns into. The first node gets three translations and three
// rotations, later ones three rotations, and dof mode 1 adds a scale record. The name is the
// node's name without its namespace plus a suffix.
TEST(FBXReader, SkeletonImportBuildsJointChains) {
    // A centimetre file: Hips at (1, 2, 3) cm with a child Spine 10 cm above.
    struct Case {
        const char* label;
        int dofMode;
        std::function<void(Scene&)> build;
        std::vector<std::string> names;
    };
    // A wrapper node is dropped when it has a single child, which then takes over as first node
    // with translations of its own.
    const Case cases[] = {
        {"one node", 0, [](Scene& s) { s.node("Name", "LimbNode", 0); },
         {"Name_tx", "Name_ty", "Name_tz", "Name_rx", "Name_ry", "Name_rz"}},
        {"dof mode 1", 1, [](Scene& s) { s.node("Name", "LimbNode", 0); },
         {"Name_tx", "Name_ty", "Name_tz", "Name_rx", "Name_ry", "Name_rz", "Name_s"}},
        {"namespace", 0, [](Scene& s) { s.node("ns:Hips", "LimbNode", 0); },
         {"Hips_tx", "Hips_ty", "Hips_tz", "Hips_rx", "Hips_ry", "Hips_rz"}},
        {"wrapper with one child", 0,
         [](Scene& s) { s.node("Spine", "LimbNode", s.node("MocapOffset", "LimbNode", 0)); },
         {"Spine_tx", "Spine_ty", "Spine_tz", "Spine_rx", "Spine_ry", "Spine_rz"}},
        {"wrapper name with two children", 0,
         [](Scene& s) {
             // With two children the same node is kept, since dropping it would leave A and B as
             // two separate roots.
             const int64_t w = s.node("MocapOffset", "LimbNode", 0);
             s.node("A", "LimbNode", w);
             s.node("B", "LimbNode", w);
         },
         {"MocapOffset_tx", "MocapOffset_ty", "MocapOffset_tz", "MocapOffset_rx", "MocapOffset_ry", "MocapOffset_rz",
          "A_rx", "A_ry", "A_rz", "B_rx", "B_ry", "B_rz"}},
        {"null and mesh children are not followed", 0,
         [](Scene& s) {
             // Leg is a joint but hangs below a Null, where the walk stops, so it is missing from
             // the expected names while its uncle Spine is there.
             const int64_t hips = s.node("Hips", "LimbNode", 0);
             s.node("Leg", "LimbNode", s.node("Group", "Null", hips));
             s.node("Spine", "LimbNode", hips);
         },
         {"Hips_tx", "Hips_ty", "Hips_tz", "Hips_rx", "Hips_ry", "Hips_rz", "Spine_rx", "Spine_ry", "Spine_rz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene s;
        c.build(s);
        const std::string path = s.write("skeleton.fbx");
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        // The mode has to be set before getMesh, which builds the records.
        r->setDofMode(c.dofMode);
        std::shared_ptr<Character> ch = r->getMesh(0, false);
        ASSERT_TRUE(ch);
        const Skeleton& sk = *ch->skeleton;
        EXPECT_EQ(jointNames(sk), c.names);
        // There is one dof per record in the same order, so record k is driven by dof k and the
        // dof carries the record's name.
        ASSERT_EQ(sk.getNumDofs(), static_cast<int>(c.names.size()));
        for (int k = 0; k < sk.getNumJoints(); ++k) {
            const Joint& j = sk.joints[size_t(k)];
            EXPECT_EQ(sk.getDofName(k), j.name);
            ASSERT_EQ(j.influences.size(), 1u);
            EXPECT_EQ(j.influences[0].dof, k);
            // Looks for "_t" followed by one more character at the end of the name: "Name_tx"
            // matches, "Name_rx" and "Name_s" do not.
            const bool translation = j.name.size() > 3 && j.name.compare(j.name.size() - 3, 1, "_") == 0 &&
                                     j.name[j.name.size() - 2] == 't';
            const bool firstNode = k < 6;
            // Weights turn dofs into motion: 1000 for translations, so 0.02 moves by 20 mm, 3 for
            // the rotations of the first node and 1 for everything else.
            EXPECT_FLOAT_EQ(j.influences[0].weight, translation ? 1000.0f : (firstNode && j.type == 'r' ? 3.0f : 1.0f));
            if (j.type == 's') {
                EXPECT_TRUE(sk.isDofShared(k));
            }
        }
        // Identity transforms: the axes are the unit axes, for translations and rotations alike.
        for (int k = 0; k < 6 && k < sk.getNumJoints(); ++k) {
            // Records come in x, y, z triples, so k % 3 picks the axis. Exact comparison is
            // possible since no transform brings in rounding.
            const Float3 e = k % 3 == 0 ? Float3{1, 0, 0} : k % 3 == 1 ? Float3{0, 1, 0} : Float3{0, 0, 1};
            EXPECT_EQ(sk.joints[size_t(k)].axis, e) << k;
        }
        std::remove(path.c_str());
    }
}

// Follows one chain of three joints, with a scale on the first and a pre-rotation on the second,
// first through getCharacter and getCharacterMarkers and then through getMesh.
TEST(FBXReader, JointOffsetsScalesPreRotationsAndMarkers) {
    Scene s; // centimetres
    fbx::Record* hipsModel = nullptr;
    const int64_t hips = s.node("Hips", "LimbNode", 0, {1, 2, 3}, {0, 0, 0}, {2, 2, 2}, &hipsModel);
    fbx::Record* spineModel = nullptr;
    const int64_t spine = s.node("Spine", "LimbNode", hips, {0, 5, 0}, {0, 0, 0}, {1, 1, 1}, &spineModel);
    // FBX applies a pre-rotation only where RotationActive is set, so both properties are needed.
    fbx::DocumentBuilder::addInteger(*s.b.object(spine), "RotationActive", "bool", 1);
    fbx::DocumentBuilder::addVector(*s.b.object(spine), "PreRotation", "Vector3D", 0, 0, 90);
    const int64_t hand = s.node("LeftHand", "LimbNode", spine, {0, 1, 0});
    s.node("M_hand", "Marker", hand, {0, 0, 1});
    // Has no joint above it and must therefore not turn up among the skeleton's markers.
    s.node("M_outside", "Marker", 0, {5, 5, 5});
    const std::string path = s.write("offsets.fbx");
    for (int dofMode : {0, 1}) {
        SCOPED_TRACE(dofMode);
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        r->setDofMode(dofMode);
        auto sk = std::make_shared<Skeleton>();
        // Called directly with an empty skeleton and no parent, so the table and markers can be
        // checked before getMesh does its further steps.
        r->getCharacter(sk, r->scene()->findNode("Hips"), -1, -1, nullptr);
        const int per = dofMode ? 1 : 0;
        // Mode 0 gives 6 + 2 * 3 = 12 records; mode 1 adds one per node and gives 7 + 2 * 4 = 15.
        ASSERT_EQ(sk->getNumJoints(), 6 + per + 2 * (3 + per));
        // Joint scales: the first node's S, the child's the product with its parent joint's.
        const std::vector<float>& scales = r->jointScaleTable();
        // The table has three floats per record, so the entry at 3 * (6 + per) is the x scale of
        // Spine's first record: its own 1 times the 2 of Hips.
        ASSERT_EQ(scales.size(), 3u * sk->getNumJoints());
        EXPECT_FLOAT_EQ(scales[0], 2.0f);
        EXPECT_FLOAT_EQ(scales[3 * (6 + per)], 2.0f);
        // Pre-rotations are read in degrees: Spine's turns X to Y.
        const fbx::Scene& scene = *r->scene();
        (void)scene;
        // Comes after getCharacter, because a marker is attached to a joint record that has to
        // exist already.
        r->getCharacterMarkers(sk, nullptr);
        ASSERT_EQ(sk->markers.size(), 1u);
        EXPECT_EQ(sk->markers[0].name, "M_hand");
        // A marker hangs from the last record of its node's chain, so that all dofs of the joint
        // move it; in mode 1 that is the scale record.
        EXPECT_EQ(sk->joints[size_t(sk->markers[0].parentJoint)].name, dofMode ? "LeftHand_s" : "LeftHand_rz");
        // Hips scales by 2: the hand lies at 1 + 2*5 + 2*1 cm above Hips' origin; the marker 2 cm beyond (cm -> mm).
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(sk->markers[0].offset[size_t(a)], a == 2 ? 20.0f : 0.0f, 1e-3f) << a;
    }

    // Through getMesh: offsets become relative to the parent; pre-rotation matrices in degrees.
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> ch = r->getMesh(0, false);
    ASSERT_TRUE(ch);
    const Skeleton& sk = *ch->skeleton;
    EXPECT_EQ(sk.joints[0].offset, (Float3{10, 20, 30}));
    // The records after the first share the node's position, so their offset from the record
    // before is zero.
    EXPECT_EQ(sk.joints[1].offset, (Float3{0, 0, 0}));
    EXPECT_EQ(sk.joints[6].offset, (Float3{0, 100, 0})); // Spine: 5 cm scaled by 2, in mm
    // One matrix per node and not per record: index 1 is Spine, and its first column is where the
    // X axis goes.
    ASSERT_EQ(sk.preRotations.size(), 3u);
    const Transform4f& pre = sk.preRotations[1];
    EXPECT_NEAR(pre[0], 0.0f, 1e-6f); // X axis -> +Y
    EXPECT_NEAR(pre[1], 1.0f, 1e-6f);
    // Spine's global axes at bind time include its pre-rotation: its "_rx" axis is +Y.
    EXPECT_NEAR(sk.joints[6].axis[1], 1.0f, 1e-6f);
    ASSERT_EQ(sk.markers.size(), 1u);
    std::remove(path.c_str());
}

// A character taken again from the same reader, as the unit-scale search of a
// rescale does, is the first one again: its own node tables, not the first
// one's appended, and every length at the new unit scale.
TEST(FBXReader, CharacterTakenAgainStandsAloneAtTheNewScale) {
    Scene s; // centimetres
    const int64_t hips = s.node("Hips", "LimbNode", 0, {1, 2, 3}, {0, 0, 0}, {2, 2, 2});
    const int64_t spine = s.node("Spine", "LimbNode", hips, {0, 5, 0});
    fbx::DocumentBuilder::addInteger(*s.b.object(spine), "RotationActive", "bool", 1);
    fbx::DocumentBuilder::addVector(*s.b.object(spine), "PreRotation", "Vector3D", 0, 0, 90);
    // The scale of 3 makes the scales differ along the chain, so a table with entries mixed up
    // would not compare equal below.
    const int64_t hand = s.node("LeftHand", "LimbNode", spine, {0, 1, 0}, {0, 0, 0}, {3, 3, 3});
    s.node("M_hand", "Marker", hand, {0, 0, 1});
    const std::string path = s.write("again.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> first = r->getMesh(0, false);
    ASSERT_TRUE(first);
    // A copy, because the next getMesh fills the reader's table again.
    const std::vector<float> firstScales = r->jointScaleTable();
    const Skeleton& a = *first->skeleton;
    ASSERT_EQ(firstScales.size(), 3u * a.getNumJoints());
    ASSERT_EQ(a.preRotations.size(), 3u);

    // The factors accumulate in the reader. The first leaves the scale as it was and the second
    // makes it ten times as large, so `factor` is also the total relative to the first character.
    for (float factor : {1.0f, 10.0f}) {
        SCOPED_TRACE(factor);
        r->scaleBy(factor);
        std::shared_ptr<Character> again = r->getMesh(0, false);
        ASSERT_TRUE(again);
        const Skeleton& b = *again->skeleton;
        ASSERT_EQ(b.getNumJoints(), a.getNumJoints());
        // Node scales come from the file and do not depend on the unit. The comparison also covers
        // the length, so entries appended to the first character's would show.
        EXPECT_EQ(r->jointScaleTable(), firstScales);
        EXPECT_EQ(b.jointScales.size(), a.jointScales.size());
        ASSERT_EQ(b.preRotations.size(), a.preRotations.size());
        ASSERT_EQ(b.postRotations.size(), a.postRotations.size());
        for (size_t k = 0; k < a.preRotations.size(); ++k) EXPECT_EQ(b.preRotations[k], a.preRotations[k]) << k;
        for (int j = 0; j < a.getNumJoints(); ++j) {
            EXPECT_EQ(b.joints[size_t(j)].parent, a.joints[size_t(j)].parent) << j;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(b.joints[size_t(j)].offset[size_t(c)], factor * a.joints[size_t(j)].offset[size_t(c)],
                            1e-3f)
                    << j << " " << c;
        }
        ASSERT_EQ(b.markers.size(), 1u);
        EXPECT_EQ(b.markers[0].parentJoint, a.markers[0].parentJoint);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(b.markers[0].offset[size_t(c)], factor * a.markers[0].offset[size_t(c)], 1e-3f) << c;
    }
    std::remove(path.c_str());
}

namespace {

// A two-joint character (cm) with a skinned quad strip: vertices 0..3 at the root,
// 4..5 shared 0.2 / 0.6 between the two joints.
std::string skinnedScene(Scene& s, bool withUv, int materials, const std::vector<int64_t>& materialIndex,
                         const std::string& name = "skinned.fbx", const std::string& mapping = std::string()) {
    const int64_t root = s.node("Root", "LimbNode", 0);
    const int64_t child = s.node("Child", "LimbNode", root, {0, 10, 0});
    int64_t g;
    // Six points in a strip one unit wide and two high. The quads are (0, 1, 2, 3) and (3, 2, 5,
    // 4) and share the edge from 3 to 2.
    const std::vector<double> v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0, 1, 2, 0};
    const int64_t mesh = s.mesh("body", 0, v, {0, 1, 2, -4, 3, 2, 5, -5}, &g);
    // Six coordinate pairs, addressed by one index per polygon corner, eight in all.
    if (withUv) s.uvs(g, {0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1}, {0, 1, 2, 3, 3, 2, 5, 4});
    s.normalsPerControlPoint(g, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1});
    for (int k = 0; k < materials; ++k)
        s.material(mesh, "mat" + std::to_string(k), k == 0 ? "phong" : "lambert", {0.2, 0.4, 0.6});
    // An explicit mapping wins. Otherwise a single index stands for the whole mesh and a longer
    // list has one entry per polygon. An empty list writes no index layer at all.
    if (!materialIndex.empty())
        s.materialIndices(g, !mapping.empty() ? mapping : materialIndex.size() == 1 ? "AllSame" : "ByPolygon",
                          materialIndex);
    const int64_t skin = s.skin(g);
    const fbx::Matrix identity;
    const fbx::Matrix childAt = fbx::Matrix::translate(fbx::Vec3{0, 10, 0});
    // The weights of points 4 and 5 add up to 0.8 on purpose, so that an import which does not
    // normalise them is noticed.
    s.cluster(skin, root, {0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 0.2, 0.2}, identity, identity);
    s.cluster(skin, child, {4, 5}, {0.6, 0.6}, identity, childAt);
    // The bind pose agrees with the node transforms and the cluster links, so skinning moves no
    // vertex and the tests can compare plain coordinates.
    s.bindPose("bind", {{mesh, identity}, {root, identity}, {child, childAt}});
    return s.write(name);
}

} // namespace

// The full import of a skinned mesh: positions in millimetres, quads split into triangles, weights
// normalised and materials assigned per triangle. The material indices {1, 0} are reversed so that
// an ignored index layer cannot pass.
TEST(FBXReader, SkinnedMeshWeightsFacesAndMaterials) {
    Scene s;
    const std::string path = skinnedScene(s, true, 2, {1, 0});
    LogCapture log;
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> ch = r->getMesh(-1, false);
    ASSERT_TRUE(ch && ch->baseMesh);
    // The last eight characters are "_skinned", from the file name skinned.fbx.
    EXPECT_EQ(ch->skeleton->name.substr(ch->skeleton->name.size() - 8), "_skinned");
    const MeshBuffer& m = *ch->baseMesh;
    ASSERT_EQ(m.vertices.size(), 6u);
    // Vertices in mm.
    EXPECT_NEAR(m.vertices[2][0], 10.0f, 1e-4f);
    EXPECT_NEAR(m.vertices[5][1], 20.0f, 1e-4f);
    // Quads become two fans each: (0,1,2), (0,2,3) and (3,2,5), (3,5,4).
    const std::vector<Int3> faces = {{0, 1, 2}, {0, 2, 3}, {3, 2, 5}, {3, 5, 4}};
    EXPECT_EQ(m.faces, faces);
    ASSERT_EQ(m.texCoordIndices.size(), 4u);
    EXPECT_TRUE(m.checkTexCoordIndices());
    EXPECT_EQ(m.texCoords.size(), 12u);
    // Weights 0.2 and 0.6 normalised to 0.25 and 0.75; the joints are the chains' last records.
    ASSERT_EQ(ch->skinningWeights.size(), 6u);
    const VertexSkinning& w = ch->skinningWeights[4];
    ASSERT_EQ(w.weights.size(), 2u);
    EXPECT_FLOAT_EQ(w.weights[0], 0.25f);
    EXPECT_FLOAT_EQ(w.weights[1], 0.75f);
    EXPECT_EQ(ch->skeleton->joints[size_t(w.jointIndices[0])].name, "Root_rz");
    EXPECT_EQ(ch->skeleton->joints[size_t(w.jointIndices[1])].name, "Child_rz");
    // Points 0 to 3 belong to the root alone and keep a single influence of 1.
    EXPECT_EQ(ch->skinningWeights[0].weights, std::vector<float>{1.0f});
    // Materials: Phong with its specular, Lambert without; indices per triangle.
    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].name, "mat0");
    EXPECT_FLOAT_EQ(m.materials[0].specular[0], 0.9f);
    EXPECT_FLOAT_EQ(m.materials[0].shininess, 20.0f);
    EXPECT_FLOAT_EQ(m.materials[1].specular[0], 0.0f);
    EXPECT_FLOAT_EQ(m.materials[1].diffuse[1], 0.4f);
    // A polygon's index is repeated for both of its triangles, so {1, 0} becomes {1, 1, 0, 0}.
    EXPECT_EQ(m.faceMaterials, (std::vector<uint8_t>{1, 1, 0, 0}));
    // Normals (0, 0, 1) per point, and the faces wound to agree with them.
    EXPECT_NEAR(m.normals[3][2], 1.0f, 1e-6f);
    EXPECT_EQ(log.count("FBX: valid bind pose bind for mesh body"), 1);
    std::remove(path.c_str());
}

// A skinned mesh as Maya writes it, without a bind pose: the cluster's
// "Transform" is the mesh's bind matrix seen from the link (TransformLink^-1
// times the mesh's global), so the mesh lies at its own global matrix, here 5
// units along x of a link that stands turned and raised.
TEST(FBXReader, ClusterTransformIsTheMeshSeenFromTheLink) {
    Scene s;
    const int64_t root = s.node("Root", "LimbNode", 0, {0, 10, 0}, {0, 0, 90});
    int64_t g;
    const std::vector<double> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    s.mesh("body", 0, v, {0, 1, -3}, &g, {5, 0, 0});
    const int64_t skin = s.skin(g);
    // Equal to the transform of the Root node itself, so the joint rests exactly where the mesh
    // was bound and skinning adds no motion.
    const fbx::Matrix link = fbx::Matrix::translate(fbx::Vec3{0, 10, 0}) * fbx::Matrix::rotate(2, 90);
    s.cluster(skin, root, {0, 1, 2}, {1, 1, 1}, fbx::Matrix::translate(fbx::Vec3{5, 0, 0}), link);
    const std::string path = s.write("maya_cluster.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> ch = r->getMesh(0, false);
    ASSERT_TRUE(ch && ch->baseMesh);
    const MeshBuffer& m = *ch->baseMesh;
    ASSERT_EQ(m.vertices.size(), 3u);
    // The mesh's 5 cm in x plus each point, times 10: point 1 lies at (5 + 1) * 10 = 60. If the
    // link's quarter turn got into the result, that point would be displaced along y.
    const Float3 expected[] = {{50, 0, 0}, {60, 0, 0}, {50, 10, 0}};
    for (size_t k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(m.vertices[k][size_t(a)], expected[k][size_t(a)], 1e-4f) << k << " " << a;
    std::remove(path.c_str());
}

// A file whose stored node transforms hold a frame of its animation (as
// Blender writes them) and whose bind pose leaves out the end node an exporter
// added: the skeleton rests in the bind pose as the mesh does, and the end node
// stays on its parent, for the file's only character and for the first one.
TEST(FBXReader, SkeletonRestsInTheBindPoseLikeItsMesh) {
    Scene s;
    // The stored position differs from the bind pose in height and by 300 in z. A skeleton built
    // from the stored transforms would put the root at z = 3000 mm and the check on 0 would fail.
    const int64_t root = s.node("Root", "LimbNode", 0, {0, 100, 300});
    const int64_t child = s.node("Child", "LimbNode", root, {0, 10, 0});
    const int64_t end = s.node("Child_end", "LimbNode", child, {0, 5, 0});
    (void)end;
    int64_t g;
    // The points are given around the bound joints, at heights 95 and 108, and the mesh's bind
    // matrix is the identity.
    const std::vector<double> v = {-1, 95, 0, 1, 95, 0, 0, 108, 0};
    const int64_t body = s.mesh("body", 0, v, {0, 1, -3}, &g);
    const int64_t skin = s.skin(g);
    const fbx::Matrix rootBind = fbx::Matrix::translate(fbx::Vec3{0, 95, 0});
    const fbx::Matrix childBind = fbx::Matrix::translate(fbx::Vec3{0, 105, 0});
    s.cluster(skin, root, {0, 1}, {1, 1}, fbx::Matrix(), rootBind);
    s.cluster(skin, child, {2}, {1}, fbx::Matrix(), childBind);
    // Child_end is left out here. Its expected place follows from its parent: 105 + 5 = 110 cm,
    // which is 1100 mm.
    s.bindPose("bind", {{body, fbx::Matrix()}, {root, rootBind}, {child, childBind}});
    const std::string path = s.write("stored_frame.fbx");
    for (int index : {-1, 0}) {
        SCOPED_TRACE("character " + std::to_string(index));
        // A new reader for each index, so the second import cannot profit from what the first one
        // left behind.
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        ASSERT_EQ(r->getNumCharacters(), 1);
        std::shared_ptr<Character> ch = r->getMesh(index, false);
        ASSERT_TRUE(ch && ch->baseMesh && ch->skeleton);
        // Centimetres: the bind pose's positions times 10.
        SkeletonState rest(ch->skeleton);
        rest.resetPose();
        const struct {
            const char* joint;
            Float3 at;
        } joints[] = {{"Root_rz", {0, 950, 0}}, {"Child_rz", {0, 1050, 0}}, {"Child_end_rz", {0, 1100, 0}}};
        for (const auto& j : joints) {
            const int k = ch->skeleton->getJointIndex(j.joint);
            ASSERT_GE(k, 0) << j.joint;
            const Float3& p = rest.jointPositions().jointPositions[size_t(k)];
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(p[size_t(a)], j.at[size_t(a)], 1e-3f) << j.joint << " " << a;
        }
        const MeshBuffer& m = *ch->baseMesh;
        ASSERT_EQ(m.vertices.size(), 3u);
        // Skeleton and mesh rest in the same bind pose, so the skinning cancels out and the points
        // come back merely scaled from centimetres to millimetres.
        for (size_t k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(m.vertices[k][size_t(a)], 10.0f * float(v[3 * k + size_t(a)]), 1e-3f);
    }
    std::remove(path.c_str());
}

// Corners without a UV of their own get texture coordinate 0, like every
// corner that names no control point.
TEST(FBXReader, UnmappedUvCornersGetCoordinateZero) {
    Scene s;
    const int64_t hips = s.node("Hips", "LimbNode", 0);
    int64_t g;
    s.mesh("face", hips, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}, &g);
    // Two coordinates for three corners; the -1 marks the middle corner as having none.
    s.uvs(g, {0.25, 0.5, 0.75, 0.5}, {0, -1, 1});
    const std::string path = s.write("unmapped.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> ch = r->getMesh(0, false);
    ASSERT_TRUE(ch && ch->baseMesh);
    const MeshBuffer& m = *ch->baseMesh;
    ASSERT_EQ(m.texCoordIndices.size(), 1u);
    // Corner 0 names coordinate 0 itself, corner 1 falls back to it, and corner 2 keeps its index
    // 1. No negative index may remain, as the check of the index table below would reject it.
    EXPECT_EQ(m.texCoordIndices[0], (Int3{0, 0, 1}));
    ASSERT_EQ(m.texCoords.size(), 2u);
    EXPECT_FLOAT_EQ(m.texCoords[1][0], 0.75f);
    EXPECT_TRUE(m.checkTexCoordIndices());
    std::remove(path.c_str());
}

// Blend-shape offsets are the target's change of each control point through
// unitScale * axisConversion * the mesh's 3 x 3 matrix, not through the
// skinning: a mesh read where its link stands turned away from the bind keeps
// its offsets in the mesh's own directions, scaled by the node.
TEST(FBXReader, BlendShapeOffsetsUseTheMeshMatrixAlone) {
    Scene s;
    const int64_t root = s.node("Root", "LimbNode", 0, {0, 0, 0}, {0, 0, 90});
    int64_t g;
    const int64_t mesh = s.mesh("face", 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3}, &g);
    fbx::Record* model = s.b.object(mesh);
    ASSERT_TRUE(model);
    // The scale is set on the model record itself, so the mesh node scales by 2 in the file.
    fbx::DocumentBuilder::addVector(*model, "Lcl Scaling", "Lcl Scaling", 2, 2, 2, "A");
    const int64_t skin = s.skin(g);
    // Bound with the link unturned; the file's pose holds the link turned, so
    // the mesh is read turned by the skinning.
    const fbx::Matrix scaled = fbx::Matrix::scale(fbx::Vec3{2, 2, 2});
    // The bind matrix of the mesh contains its scale and the link is unturned, while the bind pose
    // below turns the root by 90 degrees. The difference is the turn that skinning applies to the
    // vertices.
    s.cluster(skin, root, {0, 1, 2}, {1, 1, 1}, scaled, fbx::Matrix());
    s.bindPose("bind", {{mesh, scaled}, {root, fbx::Matrix::rotate(2, 90)}});
    int64_t bs;
    s.b.addObject("Deformer", "shapes", "Deformer", "BlendShape", bs);
    s.b.connect(bs, g);
    int64_t ch, shape;
    s.b.addObject("Deformer", "smile", "SubDeformer", "BlendShapeChannel", ch);
    fbx::Record& sh = s.b.addObject("Geometry", "smile", "Geometry", "Shape", shape);
    // A shape lists only the points it moves: point 1, by one unit in x.
    sh.add("Indexes").values = {fbx::Value::makeInts({1})};
    sh.add("Vertices").values = {fbx::Value::makeReals({1, 0, 0})};
    // The shape hangs from its channel, the channel from the blend-shape deformer and the deformer
    // from the mesh geometry; every link of that path is needed to reach the shape from the mesh.
    s.b.connect(ch, bs);
    s.b.connect(shape, ch);
    const std::string path = s.write("blend_turned.fbx");
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> c = r->getMesh(0, true);
    ASSERT_TRUE(c && c->baseMesh);
    ASSERT_EQ(c->baseMesh->blendShapeNames, std::vector<std::string>{"smile"});
    // Indexed by shape, then by vertex. An offset that went through the skinning would point along
    // y instead of x.
    const Float3 o = c->baseMesh->blendShapes[0][1];
    // One unit along the mesh's x, doubled by its scale: 20 mm along x.
    EXPECT_NEAR(o[0], 20.0f, 1e-4f);
    EXPECT_NEAR(o[1], 0.0f, 1e-4f);
    // Point 0 is not listed in the shape and so has no offset.
    EXPECT_NEAR(c->baseMesh->blendShapes[0][0][0], 0.0f, 1e-5f);
    std::remove(path.c_str());
}

// Runs the skinned strip with one thing out of the ordinary per row. The mesh has to arrive in
// each case, with the expected index per triangle and, where a message is given, a warning.
TEST(FBXReader, MeshEdgeCasesAreSkippedOrClampedWithAWarning) {
    struct Case {
        const char* label;
        bool uv;
        int materials;
        std::vector<int64_t> index;
        std::vector<uint8_t> expectedMaterials;
        const char* message;
        const char* mapping;
    };
    // Indices are clamped to the materials that exist. With two materials 7 and 300 both become 1
    // and -3 becomes 0, each repeated for the two triangles of its polygon. A mapping the reader
    // does not take leaves the face materials empty.
    const Case cases[] = {
        {"no UV", false, 1, {}, {}, "FBX: mesh without UV! bodyShape", ""},
        {"no material", true, 0, {}, {0, 0, 0, 0}, nullptr, ""},
        {"one index for every polygon", true, 2, {1}, {1, 1, 1, 1}, nullptr, ""},
        {"index beyond the materials", true, 2, {7, 0}, {1, 1, 0, 0}, nullptr, ""},
        {"negative index", true, 2, {-3, 1}, {0, 0, 1, 1}, "material index -3 out of range", ""},
        {"index beyond 255", true, 2, {300, 1}, {1, 1, 1, 1}, nullptr, ""},
        {"index length mismatch", true, 2, {0, 1, 0}, {}, "FBX: invalid material index mode", "ByEdge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene s;
        // An empty mapping lets skinnedScene choose one from the number of indices.
        const std::string path = skinnedScene(s, c.uv, c.materials, c.index, "edge.fbx", c.mapping);
        LogCapture log;
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        std::shared_ptr<Character> ch = r->getMesh(-1, false);
        ASSERT_TRUE(ch && ch->baseMesh);
        const MeshBuffer& m = *ch->baseMesh;
        if (!c.uv) {
            EXPECT_TRUE(m.texCoords.empty());
            EXPECT_TRUE(m.texCoordIndices.empty());
        }
        // A mesh without materials gets one named "default", so that the zeros in its face
        // materials refer to something.
        if (c.materials == 0) {
            ASSERT_EQ(m.materials.size(), 1u);
            EXPECT_EQ(m.materials[0].name, "default");
        }
        // The row without UVs has one material and no indices, and leaves the face materials open.
        if (!c.index.empty() || c.materials == 0) {
            EXPECT_EQ(m.faceMaterials, c.expectedMaterials);
        }
        if (c.message) {
            EXPECT_GE(log.count(c.message), 1) << c.message;
        }
        std::remove(path.c_str());
    }
}

// A mesh without a skin follows the joint it hangs from, and one with neither skin nor joint is
// left out. The rows vary the diffuse texture: three channels are taken over, a single channel or
// a missing file costs the texture but not the mesh.
TEST(FBXReader, RigidMeshesOutsideMeshesAndDiffuseTextures) {
    const std::string dir = ::testing::TempDir();
    const std::string rgb = dir + "/fbxreader_rgb.png", grey = dir + "/fbxreader_grey.png";
    cv::imwrite(rgb, cv::Mat(4, 4, CV_8UC3, cv::Scalar(255, 0, 51))); // BGR
    cv::imwrite(grey, cv::Mat(4, 4, CV_8UC1, cv::Scalar(128)));
    struct Case {
        const char* label;
        std::string texture;
        int textures;
        const char* message;
    };
    const Case cases[] = {{"colour texture", rgb, 1, nullptr},
                          {"grey texture", grey, 0, "has 1 channels"},
                          {"missing texture", dir + "/none.png", 0, "FBX: unable to load texture"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene s;
        const int64_t hips = s.node("Hips", "LimbNode", 0);
        const int64_t head = s.node("Head", "LimbNode", hips, {0, 10, 0});
        const std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        int64_t g;
        // A child of Head without a skin deformer, so each vertex gets Head as its only influence
        // with weight 1.
        const int64_t helmet = s.mesh("helmet", head, tri, {0, 1, -3}, &g);
        s.uvs(g, {0, 0, 1, 0, 0, 1}, {0, 1, 2});
        s.material(helmet, "paint", "phong", {1, 1, 1}, c.texture);
        // Hangs from the scene root. It must add no vertices, which is why exactly 3 are expected
        // below.
        s.mesh("outside", 0, tri, {0, 1, -3});
        const std::string path = s.write("rigid.fbx");
        LogCapture log;
        std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
        std::shared_ptr<Character> ch = r->getMesh(0, false);
        ASSERT_TRUE(ch && ch->baseMesh);
        EXPECT_EQ(log.count("FBX: mesh helmetShape is rigidly skinned to Head"), 1);
        EXPECT_EQ(log.count("FBX: mesh outsideShape is not skinned to the current skeleton"), 1);
        const MeshBuffer& m = *ch->baseMesh;
        ASSERT_EQ(m.vertices.size(), 3u);
        // Placed at the head, 10 cm up, in mm.
        EXPECT_NEAR(m.vertices[0][1], 100.0f, 1e-4f);
        for (const VertexSkinning& w : ch->skinningWeights) {
            ASSERT_EQ(w.jointIndices.size(), 1u);
            EXPECT_EQ(ch->skeleton->joints[size_t(w.jointIndices[0])].name, "Head_rz");
            EXPECT_FLOAT_EQ(w.weights[0], 1.0f);
        }
        EXPECT_EQ(m.getNumTextures(), c.textures);
        if (c.textures) {
            const cv::Mat& t = m.textures[0];
            EXPECT_EQ(t.type(), CV_8UC3);
            EXPECT_EQ(t.at<cv::Vec3b>(0, 0)[0], 51); // RGB order
            // The material is white and the texture has one colour with red 51, so the diffuse red
            // is 51 / 255 = 0.2.
            EXPECT_NEAR(m.materials[0].diffuse[0], 51.0f / 255.0f, 1e-5f);
        }
        if (c.message) {
            EXPECT_GE(log.count(c.message), 1) << c.message;
        }
        std::remove(path.c_str());
    }
    // The images are shared by all rows and can go only after the loop.
    std::remove(rgb.c_str());
    std::remove(grey.c_str());
}

// A target that does not fit its mesh is skipped as a whole and with a warning, while the one next
// to it is still imported.
TEST(FBXReader, BlendShapesWithShortTargetsAreSkipped) {
    Scene s;
    const int64_t hips = s.node("Hips", "LimbNode", 0);
    const std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    int64_t g;
    s.mesh("face", hips, tri, {0, 1, -3}, &g);
    int64_t bs;
    s.b.addObject("Deformer", "shapes", "Deformer", "BlendShape", bs);
    s.b.connect(bs, g);
    struct Target {
        const char* name;
        std::vector<int64_t> indexes;
        std::vector<double> offsets;
    };
    // "smile" moves point 2 by one unit in z. "broken" names point 7 of a mesh with three points;
    // its other two entries would be usable, but none of them may be applied.
    const Target targets[] = {{"smile", {2}, {0, 0, 1}}, {"broken", {0, 1, 7}, {0, 0, 1, 0, 0, 1, 0, 0, 1}}};
    for (const Target& t : targets) {
        int64_t ch, shape;
        s.b.addObject("Deformer", t.name, "SubDeformer", "BlendShapeChannel", ch);
        fbx::Record& sh = s.b.addObject("Geometry", t.name, "Geometry", "Shape", shape);
        sh.add("Indexes").values = {fbx::Value::makeInts(t.indexes)};
        sh.add("Vertices").values = {fbx::Value::makeReals(t.offsets)};
        s.b.connect(ch, bs);
        s.b.connect(shape, ch);
    }
    const std::string path = s.write("blend.fbx");
    LogCapture log;
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    std::shared_ptr<Character> c = r->getMesh(0, true);
    ASSERT_TRUE(c && c->baseMesh);
    // The skipped target leaves no gap, so names and offsets stay aligned and "smile" is shape 0.
    ASSERT_EQ(c->baseMesh->blendShapeNames, std::vector<std::string>{"smile"});
    // Vertex 2, z: one centimetre becomes 10 mm. Vertex 0 is not listed in the target and stays at
    // zero.
    EXPECT_NEAR(c->baseMesh->blendShapes[0][2][2], 10.0f, 1e-5f);
    EXPECT_NEAR(c->baseMesh->blendShapes[0][0][2], 0.0f, 1e-5f);
    EXPECT_EQ(log.count("FBX: blend shape broken of mesh faceShape has 0 points for 3 vertices, skipped"), 1);
    std::remove(path.c_str());
}

// Three cameras: one fully described, one turned with a focal length alone, and one without a
// usable film width. The last still counts, so index 2 is in range but gives null.
TEST(FBXReader, CameraImport) {
    Scene s;
    fbx::Record* attr = nullptr;
    s.node("rig:cam1", "Camera", 0, {100, 150, 200}, {0, 0, 0}, {1, 1, 1}, nullptr, &attr);
    fbx::DocumentBuilder::addNumber(*attr, "FilmWidth", "double", 1.417);
    fbx::DocumentBuilder::addNumber(*attr, "FilmHeight", "double", 0.945);
    fbx::DocumentBuilder::addNumber(*attr, "FocalLength", "double", 35.0);
    fbx::DocumentBuilder::addNumber(*attr, "PixelAspectRatio", "double", 1.0);
    fbx::Record* second = nullptr;
    s.node("cam2", "Camera", 0, {0, 0, 0}, {0, 90, 0}, {1, 1, 1}, nullptr, &second);
    fbx::DocumentBuilder::addNumber(*second, "FocalLength", "double", 50.0);
    fbx::Record* broken = nullptr;
    s.node("flat", "Camera", 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, nullptr, &broken);
    fbx::DocumentBuilder::addNumber(*broken, "FilmWidth", "double", 0.0);
    const std::string path = s.write("cameras.fbx");

    LogCapture log;
    std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
    ASSERT_EQ(r->getNumCameras(), 3);
    std::shared_ptr<Camera> cam = r->getCamera(0);
    ASSERT_TRUE(cam);
    // For a camera the part before the colon is kept, whereas joints keep the part after it.
    EXPECT_EQ(cam->name, "rig");
    const float* sensor = cam->getStoredSensorSize();
    // Film sizes are stored in inches: 1.417 * 25.4 = 35.99 mm and 0.945 * 25.4 = 24.00 mm.
    EXPECT_NEAR(sensor[0], 35.99f, 0.005f);
    EXPECT_NEAR(sensor[1], 24.00f, 0.005f);
    const CamMat4& K = cam->getIntrinsics();
    // Intrinsics are in units of the image width: 35 / 35.9918 = 0.972. Square pixels give the
    // same value vertically, and the centre lies at half the width and half the aspect.
    EXPECT_NEAR(K(0, 0), 35.0f / 35.9918f, 1e-4f);
    EXPECT_NEAR(K(1, 1), K(0, 0), 1e-6f);
    EXPECT_NEAR(K(0, 2), 0.5f, 1e-6f);
    EXPECT_NEAR(K(1, 2), cam->getImageAspect() / 2, 1e-6f);
    const CamMat4& c2w = cam->getCameraToWorld();
    // Position in mm; without rotation the camera looks along +X with its image down along -Y.
    EXPECT_NEAR(c2w(0, 3), 1000.0f, 1e-2f);
    EXPECT_NEAR(c2w(1, 3), 1500.0f, 1e-2f);
    EXPECT_NEAR(c2w(2, 3), 2000.0f, 1e-2f);
    // The columns are the camera's axes in the world: column 2 is the viewing direction, column 1
    // points down the image and column 0 to its right, here along +Z.
    EXPECT_NEAR(c2w(0, 2), 1.0f, 1e-6f);
    EXPECT_NEAR(c2w(1, 1), -1.0f, 1e-6f);
    EXPECT_NEAR(c2w(2, 0), 1.0f, 1e-6f);

    // 90 degrees about Y turns the viewing direction from +X to -Z.
    std::shared_ptr<Camera> turned = r->getCamera(1);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->name, "cam2");
    EXPECT_NEAR(turned->getCameraToWorld()(2, 2), -1.0f, 1e-6f);

    EXPECT_FALSE(r->getCamera(2));
    EXPECT_EQ(log.count("FBX: camera flat has no positive aperture width"), 1);
    // An index beyond the list and a negative one both give null; the message names the index and
    // the number of cameras.
    EXPECT_FALSE(r->getCamera(3));
    EXPECT_FALSE(r->getCamera(-1));
    EXPECT_EQ(log.count("FBX: camera index 3 out of range (3 cameras)"), 1);
    std::remove(path.c_str());
}

// Feeds damaged versions of a valid file through both ways of loading. An input may be refused or
// may still parse; either way nothing may crash and the lock must be free afterwards.
TEST(FBXReader, MalformedFilesFromPathAndMemoryFailCleanly) {
    Scene s;
    // Called to fill the scene, whose document is then encoded in memory in both forms; the
    // returned path is not needed.
    skinnedScene(s, true, 1, {});
    const std::vector<uint8_t> good = fbx::writeBinary(s.b.finish(true));
    const std::string text = fbx::writeAscii(s.b.finish(false));
    // A fixed seed gives the same inputs in every run, so the index in the trace identifies a
    // failing one.
    std::mt19937 rng(12);
    std::vector<std::vector<uint8_t>> inputs;
    // Cuts the file at several places: empty, inside the header, right after the 27 bytes of a
    // binary FBX header, in the middle and shortly before the end.
    for (size_t n : {size_t(0), size_t(10), size_t(27), good.size() / 3, good.size() / 2, good.size() - 200})
        inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    for (int k = 0; k < 40; ++k) {
        std::vector<uint8_t> flipped = good;
        // One flipped bit at an offset of 27 or more. The header stays intact, so the damage
        // reaches the binary record parser and is not turned away at the start.
        flipped[27 + rng() % (good.size() - 200)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        inputs.push_back(flipped);
        std::vector<uint8_t> edited(text.begin(), text.end());
        // Replaces one character of the ASCII form with one that has a meaning in its syntax,
        // which upsets nesting, strings or array lengths.
        edited[rng() % edited.size()] = static_cast<uint8_t>("{}\",:*"[rng() % 6]);
        inputs.push_back(edited);
        // Random bytes of length 0 to 2999. With the six cuts this makes 6 + 40 * 3 = 126 inputs,
        // each loaded twice.
        std::vector<uint8_t> noise(rng() % 3000);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
        inputs.push_back(noise);
    }
    const std::string path = ::testing::TempDir() + "/fbxreader_malformed.fbx";
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t>& bytes = inputs[k];
        {
            // The block closes the stream, so all bytes are in the file before the reader opens
            // it.
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        for (bool memory : {false, true}) {
            std::shared_ptr<FBXReader> r =
                memory ? loadFbxFileFromMemory(bytes.data(), bytes.size(), true) : loadFbxFile(path, true);
            // No scene means the input was refused, and the reader must then neither hold the lock
            // nor report characters.
            if (!r->scene()) {
                EXPECT_FALSE(r->holdsFbxMutex());
                EXPECT_EQ(r->getNumCharacters(), 0);
                continue;
            }
            // A file that still parses imports without crashing.
            for (int c = -1; c < r->getNumCharacters(); ++c) r->getMesh(c, true);
            for (int c = 0; c < r->getNumCameras(); ++c) r->getCamera(c);
        }
        // The readers went out of scope inside the loop, so a lock that is still taken here was
        // leaked.
        EXPECT_TRUE(lockIsFree());
    }

    // A cycle of models and a node hierarchy deeper than the limit.
    Scene cyc;
    const int64_t a = cyc.node("A", "LimbNode", 0);
    const int64_t b = cyc.node("B", "LimbNode", a);
    // A already is the parent of B; connecting it below B as well closes the loop.
    cyc.b.connect(a, b);
    Scene deep;
    int64_t parent = 0;
    // The loop includes the limit, so the chain has one node more than fbx::MAX_NODE_DEPTH.
    for (int k = 0; k <= fbx::MAX_NODE_DEPTH; ++k) parent = deep.node("n" + std::to_string(k), "LimbNode", parent);
    struct Refused {
        Scene* scene;
        const char* message;
    } refused[] = {{&cyc, "form a cycle"}, {&deep, "node hierarchy deeper than 1000 levels"}};
    for (const Refused& rf : refused) {
        const std::vector<uint8_t> bytes = fbx::writeBinary(rf.scene->b.finish(true));
        LogCapture log;
        std::shared_ptr<FBXReader> r = loadFbxFileFromMemory(bytes.data(), bytes.size(), true);
        // Both are refused as a whole while loading, before a recursive walk could run without end
        // or exhaust the stack. The reader still exists at the probe, so the failed load itself
        // gave up the lock.
        EXPECT_FALSE(r->scene());
        EXPECT_EQ(log.count(rf.message), 1) << rf.message;
        EXPECT_TRUE(lockIsFree());
    }
    std::remove(path.c_str());
}
