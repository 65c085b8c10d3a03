// Rescaling an actor of the shown shot from a model of the person: a character
// in an FBX file written by our FBX writer, or the joint-centre and landmark
// markers of a C3D file written by our C3D writer, chosen in the panel's file
// dialog as a user would. The truth is the skeleton the files were made from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/WriteFBX.h"
#include "io/fbx/FbxFixture.h"
#include "io/motion/C3DWriter.h"
#include "opt/actorinit/RescaleLandmarks.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/tracking/TrackingPanelSupport_testutil.h"

namespace {

using rescaletest::kLandmarks;
using rescaletest::Landmark;
using track_test::TrackWindow;

// The notes written while it exists, in order.
class NoteLog {
public:
    NoteLog() {
        maxLogCount = 1000000;
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        addLogCallback(capture);
    }
    ~NoteLog() { removeLogCallback(capture); }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> out;
        for (const std::string& l : lines()) {
            const size_t at = l.find(prefix);
            if (at != std::string::npos) out.push_back(l.substr(at));
        }
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void capture(int, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(text);
    }
};

// Answers the panel's file dialog with the path (empty: cancel) once it is
// shown, and keeps what the dialog looked like.
struct DialogAnswer {
    QString title;
    QStringList filters;
    bool flagWhileOpen = false;
    bool shown = false;
    // With a screenshot name the dialog is photographed first.
    explicit DialogAnswer(const QString& path, const std::string& screenshot = std::string()) {
        mw_test::answerNextFileDialog(path, {}, [this, screenshot](QFileDialog* dialog) {
            shown = true;
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            flagWhileOpen = NamedFlags::instance().getBool("fileDialogOpen");
            if (!screenshot.empty()) mw_test::saveScreenshot(dialog, screenshot);
        });
    }
};

int dofIndex(const Skeleton& s, const char* name) {
    const int d = s.getDofIndex(name);
    EXPECT_GE(d, 0) << name;
    return d;
}

float distance(const Float3& a, const Float3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The eight limb bones, between the joints that end their segments.
const char* const kBones[8][2] = {
    {"LeftUpLeg_rx", "LeftLeg_rx"},   {"LeftLeg_rx", "LeftFoot_rx"},       {"RightUpLeg_rx", "RightLeg_rx"},
    {"RightLeg_rx", "RightFoot_rx"},  {"LeftArm_rx", "LeftForeArm_rx"},    {"LeftForeArm_rx", "LeftHand_rx"},
    {"RightArm_rx", "RightForeArm_rx"}, {"RightForeArm_rx", "RightHand_rx"}};

float boneLength(const Skeleton& s, const std::vector<float>& dofs, const char* from, const char* to) {
    SkeletonState state(&s, dofs);
    const int a = s.getJointIndex(from), b = s.getJointIndex(to);
    EXPECT_GE(a, 0) << from;
    EXPECT_GE(b, 0) << to;
    if (a < 0 || b < 0) return NAN;
    return distance(state.jointPositions().jointPositions[size_t(a)], state.jointPositions().jointPositions[size_t(b)]);
}

// A file of our FBX writer holding the skeleton as its one character, standing
// in its rest pose; scene scale 0.1 makes the file's unit the centimetre,
// 0.001 the metre.
bool writeFbx(const std::string& path, const std::shared_ptr<Skeleton>& s, double sceneScale) {
    FbxSceneWriter w;
    if (!w.createScene(50.0, sceneScale, 1.0, 0.0, 2, -3, 0)) return false;
    w.setUseSkeletonName(false);
    bool cancel = false;
    SkeletonState state(s);
    Character character(nullptr, s, s->name);
    std::vector<std::shared_ptr<const PoseBuffer>> poses{
        std::make_shared<PoseBuffer>(std::vector<float>(size_t(s->getNumDofs()), 0.0f), 0, 0)};
    return w.addActor(character, state, {}, s->name, poses, "", false, false, true, &cancel) && w.save(path);
}

// The actor's skeleton with every bone longer by the factor: a person of that
// many times its size.
std::shared_ptr<Skeleton> enlarged(const Skeleton& actor, const std::string& name, float factor) {
    auto s = std::make_shared<Skeleton>(actor);
    for (Joint& j : s->joints)
        for (float& o : j.offset) o *= factor;
    s->markers.clear();
    s->proxies.clear();
    s->name = name;
    s->finalize();
    return s;
}

// A C3D file of our writer with the landmarks of the skeleton posed with dofs,
// over three frames at the rate; a medial landmark and its lateral twin lie
// 50 mm to either side of their joint.
bool writeC3D(const std::string& path, const Skeleton& skeleton, const std::vector<float>& dofs, const Rational& rate,
              const std::vector<Landmark>& landmarks = std::vector<Landmark>(std::begin(kLandmarks),
                                                                             std::end(kLandmarks))) {
    auto marked = std::make_shared<Skeleton>(skeleton);
    marked->markers.clear();
    for (const Landmark& l : landmarks) {
        SkeletonMarker m;
        m.name = l.name;
        m.parentJoint = skeleton.getJointIndex(l.joint);
        if (m.parentJoint < 0) return false;
        // Along the joint's own sideways axis.
        m.offset = {l.pair > 0 ? 50.0f : l.pair < 0 ? -50.0f : 0.0f, 0.0f, 0.0f};
        marked->markers.push_back(m);
    }
    C3DWriter w(path, rate, 1.0, 2, -3);
    w.maximumLabelLength = 32;
    w.setCharacter(marked);
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    for (int f = 0; f < 3; ++f)
        poses.push_back(std::make_shared<PoseBuffer>(dofs, int64_t(f) * 1000000 * rate.den / rate.num, 0));
    return w.write(poses);
}

// The fixture shot opened and listed in the panel, and its actor.
struct ShownActor {
    std::shared_ptr<Shot> shot;
    int id = -1;
    std::shared_ptr<Skeleton> skeleton;
};

ShownActor showFixtureActor(TrackWindow& w) {
    ShownActor a;
    a.shot = track_test::openFixtureShot();
    w.panel->updateActorList();
    a.id = a.shot->actorIds()[0];
    a.skeleton = a.shot->getSkeletonShared(a.id);
    return a;
}

struct ActorBefore {
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> fixedPose;
    bool needsSaving = false;
};

ActorBefore actorNow(Shot& shot, int id) {
    return {shot.getSkeletonShared(id), shot.getActor(id).fixedPose, shot.needsSaving};
}

} // namespace

// The unit scale of an FBX character is searched from a thousandth of the
// file's in steps of ten, and the first at which the character stands between
// 0.8 and 3.5 m (its true size, here) is fitted; when none does, the search
// ends past 10001. Any case of the ending is FBX. Without finetuning the
// actor's body shape takes the model's size; with it the bones take the
// model's lengths and the pose goes back to zero.
TEST(TrackingRescaleFromFile, FbxCharacterIsFittedAtThePersonSizedScale) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    QTemporaryDir dir;
    const std::vector<double> centimetres{10, 0.1, 1, 10};
    const struct {
        const char* file;
        double sceneScale; // 0.1: centimetres, 0.001: metres
        float growth;      // of the person over the actor
        bool finetune;
        std::vector<double> scales; // noted, in order: the file's, then each one tried
        int fitted;                 // the entry of the person-sized scale; -1: none
    } cases[] = {
        {"person.fbx", 0.1, 1.1f, false, centimetres, 3},
        {"person.FBX", 0.1, 1.1f, false, centimetres, 3},
        {"person.Fbx", 0.1, 1.1f, true, centimetres, 3},
        {"metres.fbx", 0.001, 1.1f, true, {1000, 10, 100, 1000}, 3},
        // Nearly 5 m tall: every decade misses the person's heights.
        {"giant.fbx", 0.1, 2.8f, true, {10, 0.1, 1, 10, 100, 1000, 10000, 100000}, -1},
    };
    bool screenshot = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto [shot, id, actor] = showFixtureActor(w);
        ASSERT_NE(actor, nullptr);
        const std::shared_ptr<Skeleton> model = enlarged(*actor, "person", c.growth);
        const std::string path = dir.filePath(c.file).toStdString();
        ASSERT_TRUE(writeFbx(path, model, c.sceneScale));
        {
            // The file holds the one character with its legs on their own
            // branches, as the fit needs it.
            std::shared_ptr<FBXReader> r = loadFbxFile(path, true);
            ASSERT_EQ(r->getNumCharacters(), 1);
            std::shared_ptr<Character> back = r->getCharacterMesh(0, false);
            ASSERT_TRUE(back && back->skeleton);
            const Skeleton& b = *back->skeleton;
            const int left = b.getJointIndex("LeftUpLeg_rx"), right = b.getJointIndex("RightUpLeg_rx");
            ASSERT_GE(left, 0);
            ASSERT_GE(right, 0);
            for (int p = b.joints[size_t(right)].parent; p >= 0; p = b.joints[size_t(p)].parent)
                EXPECT_EQ(b.joints[size_t(p)].name.find("Left"), std::string::npos) << b.joints[size_t(p)].name;
        }

        NoteLog log;
        DialogAnswer answer(QString::fromStdString(path), screenshot ? "tracking_rescale_from_file_dialog" : "");
        screenshot = false;
        w.panel->rescaleFromFBX(id, c.finetune);
        ASSERT_TRUE(answer.shown);
        EXPECT_EQ(answer.title, "Load FBX/C3D");
        EXPECT_EQ(answer.filters, (QStringList{"FBX/C3D Files (*.fbx *.FBX *.Fbx *.c3d)", "All Files (*.*)"}));
        EXPECT_TRUE(answer.flagWhileOpen);
        EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));

        const std::vector<std::string> notes = log.starting("rescaleFromFBX: scale = ");
        ASSERT_EQ(notes.size(), c.scales.size()) << ::testing::PrintToString(notes);
        for (size_t k = 0; k < notes.size(); ++k) {
            double scale = 0, height = 0;
            ASSERT_EQ(std::sscanf(notes[k].c_str(), "rescaleFromFBX: scale = %lf -> actorHeight: %lf", &scale, &height),
                      2)
                << notes[k];
            EXPECT_NEAR(scale, c.scales[k], 1e-4 * c.scales[k]) << notes[k];
            // Person-sized exactly at the true scale (the file's own, noted first).
            EXPECT_EQ(height > 800 && height < 3500, c.fitted >= 0 && c.scales[k] == c.scales[size_t(c.fitted)])
                << notes[k];
        }
        EXPECT_EQ(!log.starting("rescaleFromFBX: no unit scale gives").empty(), c.fitted < 0);

        const std::shared_ptr<Skeleton> now = shot->getSkeletonShared(id);
        ASSERT_NE(now, actor) << "the actor has a new skeleton";
        const std::vector<float>& pose = shot->getActor(id).fixedPose;
        ASSERT_EQ(pose.size(), size_t(now->getNumDofs()));
        EXPECT_TRUE(shot->needsSaving);
        EXPECT_TRUE(shot->isSkeletonChanged(id));
        if (!c.finetune) {
            // The body is the model's size.
            EXPECT_NEAR(std::exp2(pose[size_t(dofIndex(*now, "global_scale"))]), c.growth, 0.02f);
        } else {
            for (float v : pose) EXPECT_EQ(v, 0.0f);
            // The model's bones at the fitted scale: its own size, or what the
            // last scale tried made of it.
            const double unitToMm = 1.0 / c.sceneScale;
            const double factor = c.scales.back() / unitToMm;
            const std::vector<float> zeros(size_t(model->getNumDofs()), 0.0f);
            for (const auto& bone : {kBones[0], kBones[3], kBones[4], kBones[7]}) {
                const double want = factor * boneLength(*model, zeros, bone[0], bone[1]);
                EXPECT_NEAR(boneLength(*now, pose, bone[0], bone[1]), want, std::max(1.0, 1e-4 * want))
                    << bone[0] << " -> " << bone[1];
            }
        }
    }
}

// A C3D frame of the 16 landmarks of a person with longer legs, shorter arms
// and a larger build, standing turned: the knee and ankle pairs stand for
// their joints, and the actor's limb bones come within 5 mm of the person's,
// with or without the fine-tune pass.
TEST(TrackingRescaleFromFile, C3DLandmarksGiveThePersonsBoneLengths) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    QTemporaryDir dir;
    const struct {
        const char* file;
        bool finetune;
    } cases[] = {{"person.c3d", false}, {"person.C3D", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto [shot, id, actor] = showFixtureActor(w);
        ASSERT_NE(actor, nullptr);
        const Skeleton& s = *actor;
        std::vector<float> truth = shot->getActor(id).fixedPose;
        ASSERT_EQ(truth.size(), size_t(s.getNumDofs()));
        const struct {
            const char* dof;
            float value;
        } values[] = {{"global_scale", std::log2(1.08f)}, {"upper_leg_length", 0.1f}, {"lower_leg_length", 0.06f},
                      {"upper_arm_length", -0.05f},       {"lower_arm_length", -0.04f}, {"hip_width", 0.1f},
                      {"shoulder_width", 0.08f},          {"translate_x", 0.3f},       {"translate_z", -0.2f},
                      {"Root_ry", 0.5f},                  {"LeftArm_rz", 0.9f},        {"RightArm_rz", -0.8f},
                      {"LeftForeArm_ry", -0.6f},          {"RightForeArm_ry", 0.5f},   {"LeftUpLeg_rx", 0.35f},
                      {"RightUpLeg_rx", -0.25f},          {"LeftLeg_rx", -0.4f},       {"RightLeg_rx", -0.2f}};
        for (const auto& v : values) truth[size_t(dofIndex(s, v.dof))] = v.value;
        const std::string path = dir.filePath(c.file).toStdString();
        ASSERT_TRUE(writeC3D(path, s, truth, shot->framerate));

        NoteLog log;
        DialogAnswer answer(QString::fromStdString(path));
        w.panel->rescaleFromFBX(id, c.finetune);
        ASSERT_TRUE(answer.shown);
        // The landmarks in file order, each on the joint of its row; a lateral
        // landmark is merged into its medial twin before its turn comes.
        std::vector<std::string> expected;
        for (const Landmark& l : kLandmarks)
            if (l.pair >= 0) expected.push_back(std::string("found marker for ") + l.name + " " + l.joint);
        EXPECT_EQ(log.starting("found marker for "), expected);

        const std::shared_ptr<Skeleton> now = shot->getSkeletonShared(id);
        ASSERT_NE(now, actor);
        const std::vector<float>& shape = shot->getActor(id).fixedPose;
        for (const auto& bone : kBones)
            EXPECT_NEAR(boneLength(*now, shape, bone[0], bone[1]), boneLength(s, truth, bone[0], bone[1]), 5.0f)
                << bone[0] << " -> " << bone[1];
    }
}

// Files the rescale cannot use leave the actor as it was: a cancelled dialog,
// FBX files with two characters or none (code 1, naming the count), a file
// that is neither FBX nor C3D, and C3D files without any of the landmarks or
// cut short.
TEST(TrackingRescaleFromFile, UnusableFilesChangeNothing) {
    TrackWindow w;
    ASSERT_TRUE(w.panel);
    QTemporaryDir dir;
    const auto [shot, id, actor] = showFixtureActor(w);
    // Two people, each a skeleton in a group of its own, and a scene of no one.
    fbxfixture::Scene two;
    for (const char* person : {"alice", "bob"}) {
        const int64_t hips = two.node("Hips", "LimbNode", two.node(person, "Null", 0), {0, 95, 0});
        two.node("Head", "LimbNode", two.node("Spine", "LimbNode", hips, {0, 40, 0}), {0, 40, 0});
    }
    const std::string twoPeople = dir.filePath("two.fbx").toStdString();
    const std::string noOne = dir.filePath("empty.fbx").toStdString();
    ASSERT_TRUE(QFile::rename(QString::fromStdString(two.write("two.fbx")), QString::fromStdString(twoPeople)));
    fbxfixture::Scene empty;
    empty.node("Light", "", 0);
    ASSERT_TRUE(QFile::rename(QString::fromStdString(empty.write("empty.fbx")), QString::fromStdString(noOne)));
    for (const auto& file : {std::make_pair(twoPeople, 2), std::make_pair(noOne, 0)}) {
        std::shared_ptr<FBXReader> r = loadFbxFile(file.first, true);
        ASSERT_EQ(r->getNumCharacters(), file.second) << file.first;
    }
    const std::string other = dir.filePath("person.obj").toStdString();
    {
        QFile f(QString::fromStdString(other));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("v 0 0 0\n");
    }
    // C3D files of other markers only, and one cut short in its header.
    const std::vector<float> rest = shot->getActor(id).fixedPose;
    const std::string otherMarkers = dir.filePath("clinical.c3d").toStdString();
    ASSERT_TRUE(writeC3D(otherMarkers, *shot->getSkeletonShared(id), rest, shot->framerate,
                         {{"LASI", "LeftUpLeg_ry", 0}, {"RASI", "RightUpLeg_ry", 0}, {"C7", "Neck_rx", 0}}));
    const std::string cut = dir.filePath("cut.c3d").toStdString();
    {
        QFile whole(QString::fromStdString(otherMarkers)), part(QString::fromStdString(cut));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(whole.read(300));
    }
    const struct {
        const char* what;
        std::string path;
        int code;        // of the exception; 0: none
        const char* text; // in the exception's message
    } cases[] = {{"cancelled", "", 0, nullptr},
                 {"two characters", twoPeople, 1, "Error while rescaling from FBX - expected one skeleton (has 2)"},
                 {"no character", noOne, 1, "Error while rescaling from FBX - expected one skeleton (has 0)"},
                 {"not a model file", other, VELLIM_ERROR_CODE, "neither an FBX"},
                 {"no landmark", otherMarkers, 0, nullptr},
                 {"cut short", cut, 0, nullptr}};
    shot->needsSaving = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ActorBefore before = actorNow(*shot, id);
        DialogAnswer answer(QString::fromStdString(c.path));
        int code = 0;
        std::string message;
        try {
            w.panel->rescaleFromFBX(id, false);
        } catch (const VellimException& e) {
            code = e.getCode();
            message = e.what();
        }
        ASSERT_TRUE(answer.shown);
        EXPECT_EQ(code, c.code) << message;
        if (c.text) {
            EXPECT_NE(message.find(c.text), std::string::npos) << message;
        }
        EXPECT_EQ(shot->getSkeletonShared(id), before.skeleton);
        EXPECT_EQ(shot->getActor(id).fixedPose, before.fixedPose);
        EXPECT_EQ(shot->needsSaving, before.needsSaving);
        EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    }
}
