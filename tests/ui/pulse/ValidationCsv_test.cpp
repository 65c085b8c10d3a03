// The validation tables of "--vrkCSV=": which actors are compared, which
// frames become samples, and what the CSV files hold (read back with Python's
// csv module).
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "PulseTestSupport.h"
#include "app/importC3DCharacter.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"

using namespace pulse_test;

namespace {

// Builds shots in memory whose actors differ only in name, frame range and z, exports them and
// checks the tables against values worked out by hand. legSkeleton gives the rig and addActor
// fills a pose track on it; because each joint sits at the pose's own position, a z in a CSV tells
// which actor it came from. Two tests and the failure case call writeValidationTables directly,
// while the batch test goes through a saved shot and a run of the program. The order of the eight
// names matters to nothing here except that the last one can be left out.
const char* const kLegJoints[8] = {"LeftUpLeg_rx",  "LeftLeg_rx",  "LeftFoot_rx",  "LeftFootEE",
                                   "RightUpLeg_rx", "RightLeg_rx", "RightFoot_rx", "RightFootEE"};

// A root that translates, with the compared joints riding on it: every joint
// sits at the pose's (x, y, z).
std::shared_ptr<Skeleton> legSkeleton(bool withAllJoints = true) {
    auto s = std::make_shared<Skeleton>();
    int parent = -1;
    const char* axes[3] = {"Root_tx", "Root_ty", "Root_tz"};
    // Chains the three translation joints: Root_tx has parent -1, Root_ty parent 0 and Root_tz
    // parent 1. Each one follows its own degree of freedom with weight 1, so a pose {1, 2, 3} puts
    // the end of the chain at (1, 2, 3).
    for (int i = 0; i < 3; ++i) {
        Joint j;
        j.setName(axes[i]);
        j.parent = parent;
        j.type = 't';
        j.axisType = "xyz"[i];
        j.axis = {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
        // The dof list has to grow to i + 1 entries before entry i can be named.
        s->resizeDofs(size_t(i) + 1);
        s->setDofName(i, axes[i]);
        j.influences.push_back(Influence{i, 1.0f});
        s->addJoint(j);
        parent = s->getNumJoints() - 1;
    }
    for (const char* name : kLegJoints) {
        // Leaves a skeleton with seven of the eight compared joints, which
        // MissingJointFailsTheCheck needs.
        if (!withAllJoints && std::string(name) == "RightFootEE") continue;
        Joint j;
        j.setName(name);
        // Joint 2 is Root_tz, the end of the chain. These joints get no influence, so they add no
        // degree of freedom and a pose stays three values long.
        j.parent = 2;
        j.type = 'a';
        s->addJoint(j);
    }
    s->finalize();
    return s;
}

// Poses of frames first..last at (1, 2, z + 0.001 * (frame - base)).
ShotActor& addActor(Shot& shot, const std::string& name, std::shared_ptr<Skeleton> skeleton, int first, int last,
                    float z, int base = 0) {
    const int id = shot.nextActorId();
    ShotActor& a = shot.getActor(id);
    a.skeleton = skeleton;
    a.meta["Name"] = name;
    const int track = a.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{25, 1}, 0);
    for (int f = first; f <= last; ++f) {
        // At 25 frames per second a frame lasts 40000 microseconds, so frame 10 is stamped 400000.
        // With base 10 its z is exactly the given one, and frame 89 adds 0.079.
        std::unique_ptr<Buffer> b(new PoseBuffer({1.0f, 2.0f, z + 0.001f * float(f - base)}, int64_t(f) * 40000, 40000));
        a.skeletonData->addBuffer(track, b);
    }
    a.skeletonData->consolidate(track);
    return a;
}

std::string python(const std::string& script) {
    QProcess p;
    // Error output is merged into the result, so a Python traceback shows up in the failed
    // comparison instead of being lost.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/usr/bin/python3", {"-c", QString::fromStdString(script)});
    // The text returned here matches no expected output, so a missing or hanging interpreter fails
    // the test with a readable reason.
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) return "python did not run";
    return p.readAll().toStdString();
}

} // namespace

TEST(ValidationCsv, PicksActorsAndWritesSamplesOfCoveredFrames) {
    QTemporaryDir dir;
    Shot shot;
    auto skel = legSkeleton();
    // The z values 9, 7 and 5 tell the three C3D candidates apart: a 5 in the tables means "c3d-2"
    // was taken, though it was added last.
    addActor(shot, "c3d", skel, 0, 99, 9.0f, 10);
    addActor(shot, "unknown", skel, 0, 99, 3.0f, 10);
    addActor(shot, "c3d-21", skel, 0, 99, 7.0f, 10); // beyond the names looked for
    // Shorter than the tracked actor's 0..99, so the samples must be limited to the overlap, and
    // sample 0 must be frame 10 rather than frame 0.
    addActor(shot, "c3d-2", skel, 10, 89, 5.0f, 10);
    const std::string out = dir.path().toStdString() + "/validation_csv";
    ASSERT_TRUE(writeValidationTables(shot, 100, out));

    const std::string joint = readFile(out + "/LeftFootEE.csv");
    ASSERT_FALSE(joint.empty());
    // After the sample number come x, y and z in pairs, tracked value before C3D value, then the
    // distance: 1 and 1, 2 and 2, 3 and 5, which gives 2.
    EXPECT_EQ(joint.substr(0, joint.find('\n')), "0,1,1,2,2,3,5,2");
    const std::string result = python(
        "import csv\n"
        "rows = list(csv.reader(open('" + out + "/orvanti.csv')))\n"
        "marker = list(csv.reader(open('" + out + "/marker.csv')))\n"
        "joint = list(csv.reader(open('" + out + "/RightFoot_rx.csv')))\n"
        "print(len(rows), len(marker), len(joint))\n"
        "print(rows[0][0], rows[-1][0], len(rows[0]), rows[0][-1], rows[0][3], marker[0][3])\n"
        "print(joint[79][0], joint[79][6], joint[79][7])\n");
    // 80 samples numbered 0..79 (frames 10..89); 1 + 24 + 1 columns; the last
    // sample's C3D z is 5.079 against the tracked 3.079.
    EXPECT_EQ(result, "80 80 80\n0 79 26 0 3 5\n79 5.079 2\n");
}

// The same four actors saved by the shot writer, then exported by the batch
// mode of the program, which opens the shot with the shot reader.
TEST(ValidationCsv, BatchModeOnAShotSavedByTheWriter) {
    QTemporaryDir dir;
    const std::string shotDir = dir.path().toStdString() + "/shot";
    {
        // The scope ends the in-memory shot before the program starts, so the export can rest only
        // on what was written to disk.
        Shot shot;
        shot.directory = shotDir;
        shot.shotId = shotid_t(0x5A17) << 32;
        shot.framerate = Rational{25, 1};
        auto skel = legSkeleton();
        const struct {
            const char* name;
            int first, last;
            float z;
        } actors[] = {{"c3d", 0, 99, 9.0f}, {"unknown", 0, 99, 3.0f}, {"c3d-21", 0, 99, 7.0f}, {"c3d-2", 10, 89, 5.0f}};
        for (const auto& a : actors) {
            const int id = shot.addSkeleton(skel, std::vector<float>(3, 0.0f), ACTOR_MODE_PLAYBACK);
            ShotActor& actor = shot.getActor(id);
            actor.meta = {{"Name", a.name}, {"Visible", "1"}};
            DataTrack& motion = *actor.skeletonData;
            // Clears whatever tracks the new actor has, so the 25 fps pose track added next is its
            // only one.
            motion.removeAllTracks();
            const int track = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{25, 1}, 0);
            for (int f = a.first; f <= a.last; ++f) {
                std::unique_ptr<Buffer> b(
                    new PoseBuffer({1.0f, 2.0f, a.z + 0.001f * float(f - 10)}, int64_t(f) * 40000, 40000));
                motion.addBuffer(track, b);
            }
            motion.consolidateAll();
        }
        // The metadata is set under the shot's id before write. Its 100 frames match the longest
        // actors, 0..99.
        ShotMetaDataRegistry::instance().set(
            shot.shotId, {{"Name", "validation"}, {"DurationInFrames", "100"}, {"Framerate", "25/1"}});
        ASSERT_TRUE(shot.write(shotDir));
        // The registry is reached through a shared instance, so the entry is removed to keep it
        // from outliving this test's shot.
        ShotMetaDataRegistry::instance().erase(shot.shotId);
    }
    ASSERT_TRUE(exists(shotDir + "/meta.txt"));

    PrivateHome home;
    // The option scan stops at "--vrkCSV=": the option after it is never seen.
    const RunResult run = runViewer(home, {"--vrkCSV=" + shotDir, "--bogus"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.log << run.err << run.out;
    const std::string out = shotDir + "/validation_csv";
    const std::string joint = readFile(out + "/LeftFootEE.csv");
    ASSERT_FALSE(joint.empty()) << run.log;
    // The same first line as in the direct export: saving and loading must change neither the
    // choice of actors nor the numbering from frame 10.
    EXPECT_EQ(joint.substr(0, joint.find('\n')), "0,1,1,2,2,3,5,2");
    const std::string result = python(
        "import csv\n"
        "rows = list(csv.reader(open('" + out + "/orvanti.csv')))\n"
        "joint = list(csv.reader(open('" + out + "/RightFoot_rx.csv')))\n"
        "print(len(rows), rows[0][0], rows[-1][0], len(rows[0]))\n"
        "print(joint[79][0], joint[79][6], joint[79][7])\n");
    EXPECT_EQ(result, "80 0 79 26\n79 5.079 2\n");
}

TEST(ValidationCsv, NamePrefixesAndFallbacks) {
    struct Case {
        const char* label;
        std::vector<const char*> names;
        bool written;
        const char* c3dZ; // z of the C3D actor in the first joint line
    } cases[] = {
        {"unknownActor counts as tracked", {"unknownActor", "c3d"}, true, "8"},
        {"a numbered c3d wins over plain c3d", {"c3d", "c3d-3", "unknown"}, true, "8"},
        {"plain c3d when no numbered one", {"unknown", "c3d"}, true, "8"},
        {"no tracked actor", {"tracked", "c3d"}, false, nullptr},
        {"no C3D actor", {"unknown", "c3d-21", "C3D"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        Shot shot;
        auto skel = legSkeleton();
        float z = 10.0f;
        for (const char* name : c.names) {
            // z drops for every name, tracked ones included, so the second actor gets 8. In
            // {"c3d", "c3d-3", "unknown"} plain c3d sits at 9 and c3d-3 at 8, so an 8 in the table
            // proves that the numbered one won.
            z -= 1.0f;
            addActor(shot, name, skel, 0, 4, std::string(name).compare(0, 7, "unknown") == 0 ? 3.0f : z);
        }
        const std::string out = dir.path().toStdString() + "/v";
        EXPECT_EQ(writeValidationTables(shot, 5, out), c.written);
        // When either actor is missing, the export must return false and also leave no table
        // behind.
        EXPECT_EQ(exists(out + "/orvanti.csv"), c.written);
        if (c.c3dZ) {
            const std::string line = readFile(out + "/LeftUpLeg_rx.csv");
            // With base 0, frame 0 has no z offset, so the numbers print whole. For a C3D z of 8
            // the line is 0,1,1,2,2,3,8,5, the last being 8 - 3.
            EXPECT_EQ(line.substr(0, line.find('\n')), std::string("0,1,1,2,2,3,") + c.c3dZ + "," +
                                                           std::to_string(std::stoi(c.c3dZ) - 3));
        }
    }
}

TEST(ValidationCsv, MissingJointFailsTheCheck) {
    QTemporaryDir dir;
    Shot shot;
    addActor(shot, "unknown", legSkeleton(), 0, 2, 3.0f);
    // Only the C3D actor lacks RightFootEE. Both actors are present and overlap, so the export
    // gets past choosing them and fails at the joint lookup.
    addActor(shot, "c3d", legSkeleton(false), 0, 2, 5.0f);
    try {
        writeValidationTables(shot, 3, dir.path().toStdString() + "/v");
        // FAIL records the failure and returns from the test, so reaching this line means the
        // export accepted the incomplete skeleton.
        FAIL() << "no check failed";
    } catch (const VellimException& e) {
        // The message is expected to quote the failed condition word for word, so renaming either
        // variable in that check means changing this string too.
        EXPECT_NE(std::string(e.what()).find("orvantiJIndex >= 0 && c3dJIndex >= 0"), std::string::npos) << e.what();
    }
}
