// The whole program on the demo project with a character that went through
// another tool: the walk's FBX export, imported into Blender and exported again
// with Blender's default settings, loaded as a retargeting target through
// "Load Target". Its rest skeleton lies where Blender's armature rests, and its
// skinned mesh, posed as Blender poses the armature at two frames of the walk,
// lies on Blender's evaluated mesh: the mesh is on its bones.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "mainwindow/Recorder.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"
#include "retarget/ImportFBXDialog.h"
#include "shotmanagement/TimelineWidget.h"
#include "testpaths.h"

using namespace pulse_test;

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace blender_target {

namespace {

// Blender metres per project millimetre: the walk's export keeps millimetres.
constexpr double BLENDER_SCALE = 0.001;
// Frames of the walk compared, as the export's own Blender check does.
constexpr int FRAMES[] = {37, 111};
// The frame the view is shot at: the walker near the middle of the view.
constexpr int SHOWN_FRAME = 60;

std::string baseName(const std::string& name) {
    const size_t k = name.find_last_of(':');
    return k == std::string::npos ? name : name.substr(k + 1);
}

// What Blender holds of the character it exported (blender_fbx_roundtrip.py).
struct BlenderScene {
    struct Time {
        double seconds = 0;
        std::map<std::string, Eigen::Vector3d> heads;
        std::map<std::string, Eigen::Matrix4d> deformations;
        std::vector<Eigen::Vector3d> vertices;
    };
    std::map<std::string, Eigen::Vector3d> rest, tails;
    std::vector<Time> times;

    bool read(const std::string& path, std::string& why) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string tag, name;
            s >> tag;
            if (tag == "FPS") continue;
            if (tag == "T") {
                times.emplace_back();
                s >> times.back().seconds;
                continue;
            }
            if (tag != "V") s >> name;
            name = baseName(name);
            if (tag == "D") {
                Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c)
                        s >> m(r, c);
                if (!times.empty()) times.back().deformations[name] = m;
                continue;
            }
            Eigen::Vector3d p;
            s >> p.x() >> p.y() >> p.z();
            if (!s) {
                why = "unreadable line in " + path + ": " + line;
                return false;
            }
            if (tag == "R")
                rest[name] = p;
            else if (tag == "L")
                tails[name] = p;
            else if (tag == "J" && !times.empty())
                times.back().heads[name] = p;
            else if (tag == "V" && !times.empty())
                times.back().vertices.push_back(p);
        }
        if (rest.empty() || times.size() != std::size(FRAMES)) {
            why = "no bones or times in " + path;
            return false;
        }
        return true;
    }
};

// One FBX node of an imported skeleton: its chain of joint records.
struct NodeChain {
    std::string name;
    int translation[3] = {-1, -1, -1};
    int rotation[3] = {-1, -1, -1};
    int last = -1;
    std::string parent; // empty for the first node
};

// The nodes in joint order. A node's records share the name before their
// "_tx"/"_rx" ending; its scale record ("_s") follows its rotations.
std::vector<NodeChain> nodeChains(const Skeleton& s) {
    std::vector<NodeChain> out;
    std::vector<std::string> owner(s.joints.size());
    for (size_t j = 0; j < s.joints.size(); ++j) {
        const Joint& joint = s.joints[j];
        const bool scale = joint.type == 's' && joint.parent >= 0;
        owner[j] = scale ? owner[size_t(joint.parent)] : dofNameToJointName(joint.name);
        if (out.empty() || out.back().name != owner[j]) {
            NodeChain c;
            c.name = owner[j];
            if (joint.parent >= 0) c.parent = owner[size_t(joint.parent)];
            out.push_back(c);
        }
        NodeChain& c = out.back();
        const int axis = joint.axisType == 'x' ? 0 : joint.axisType == 'y' ? 1 : 2;
        if (joint.type == 't')
            for (int& slot : c.translation)
                if (slot < 0) {
                    slot = int(j);
                    break;
                }
        if (joint.type == 'r') c.rotation[axis] = int(j);
        c.last = int(j);
    }
    return out;
}

Eigen::Vector3d position(const SkeletonState& state, int record) {
    const Float3& p = state.jointPositions().jointPositions[size_t(record)];
    return Eigen::Vector3d(p[0], p[1], p[2]);
}

// The target's dofs that give each node Blender's deformation at one time: the
// first node takes the translation that carries its first bone child along (the
// armature object does not move) and every node the rotation of its bone
// relative to its parent's, in its own rotation axes; a node without a bone
// (an end bone of the export) follows its parent. True when every bone of
// Blender's armature is a node of the target.
bool poseLikeBlender(const Skeleton& s, const std::vector<NodeChain>& nodes, const SkeletonState& rest,
                     const BlenderScene::Time& t, std::vector<float>& pose, std::string& why) {
    pose.assign(s.dofs.size(), 0.0f);
    std::map<std::string, Eigen::Matrix3d> rotations;
    for (const auto& entry : t.deformations)
        if (std::none_of(nodes.begin(), nodes.end(),
                         [&](const NodeChain& n) { return n.name == entry.first; })) {
            why = "Blender's bone " + entry.first + " is no node of the target";
            return false;
        }
    for (const NodeChain& n : nodes) {
        const auto d = t.deformations.find(n.name);
        Eigen::Matrix3d global = Eigen::Matrix3d::Identity();
        if (d != t.deformations.end())
            global = d->second.topLeftCorner<3, 3>();
        else if (!n.parent.empty())
            global = rotations.at(n.parent);
        rotations[n.name] = global;
        const Eigen::Matrix3d parent =
            n.parent.empty() ? Eigen::Matrix3d::Identity() : rotations.at(n.parent);
        const Eigen::Matrix3d local = parent.transpose() * global;
        if (n.translation[0] >= 0) {
            // The node's own place moves as its first bone child's head does.
            Eigen::Vector3d shift = Eigen::Vector3d::Zero();
            for (const NodeChain& child : nodes)
                if (child.parent == n.name && t.deformations.count(child.name)) {
                    const Eigen::Vector3d head = position(rest, child.last);
                    const Eigen::Matrix4d& D = t.deformations.at(child.name);
                    shift = D.topLeftCorner<3, 3>() * head + D.block<3, 1>(0, 3) - global * head;
                    shift += global * position(rest, n.last) - position(rest, n.last);
                    break;
                }
            for (int k = 0; k < 3; ++k) {
                const Joint& j = s.joints[size_t(n.translation[k])];
                const Eigen::Vector3d axis(j.axis[0], j.axis[1], j.axis[2]);
                pose[size_t(j.influences[0].dof)] = float(axis.dot(shift) / j.influences[0].weight);
            }
        }
        if (n.rotation[0] < 0 || n.rotation[1] < 0 || n.rotation[2] < 0) continue;
        Eigen::Matrix3d B;
        for (int k = 0; k < 3; ++k) {
            const Float3& a = s.joints[size_t(n.rotation[k])].axis;
            B.col(k) = Eigen::Vector3d(a[0], a[1], a[2]).normalized();
        }
        // The chain turns about its x, then y, then z axis: local = B Rx Ry Rz B^T.
        const Eigen::Vector3d angles = (B.transpose() * local * B).eulerAngles(0, 1, 2);
        for (int k = 0; k < 3; ++k) {
            const Joint& j = s.joints[size_t(n.rotation[k])];
            pose[size_t(j.influences[0].dof)] = float(angles[k] / j.influences[0].weight);
        }
    }
    return true;
}

struct Observed {
    std::string failure;
    std::string blender;
    std::shared_ptr<Character> original, target; // the walk's export, Blender's
    BlenderScene scene;
    bool paired = false;
};

void scenario(Recorder& window, const std::string& folder, Observed& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
    auto panel = std::dynamic_pointer_cast<CWPluginRetargeting>(window.cwInterface->getPlugin("retarget"));
    if (!panel) return fail("no retargeting panel");
    if (const std::string opening = openListedShot(window, "walk"); !opening.empty()) return fail(opening);
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return fail("the shot did not open");

    // The walk's default export, passed through Blender.
    const std::string exportDir = folder + "/export";
    QDir().mkpath(QString::fromStdString(exportDir));
    if (!shot->exportData(true, exportDir, "")) return fail("the export failed");
    const double fps = double(shot->framerate.num) / double(shot->framerate.den);
    const std::string source = exportDir + "/Walker.fbx", passed = folder + "/WalkerFromBlender.fbx",
                      dump = folder + "/blender_scene.txt";
    std::string command = "timeout 240 blender -b --factory-startup --python-exit-code 2 --python '" +
                          std::string(ORVANTI_TEST_TOOLS) + "/blender_fbx_roundtrip.py' -- '" + source +
                          "' '" + passed + "' '" + dump + "' " + std::to_string(BLENDER_SCALE);
    // Exported frame i is keyed one frame after i frames.
    for (int frame : FRAMES)
        command += " " + std::to_string(double(frame + 1) / fps);
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return fail("cannot start blender");
    char buf[4096];
    while (std::fgets(buf, sizeof(buf), p)) {
        const std::string l(buf);
        if (l.compare(0, 3, "ok ") == 0 || l.compare(0, 6, "fail: ") == 0) o.blender += l;
    }
    ::pclose(p);
    if (o.blender.compare(0, 3, "ok ") != 0) return fail("blender: " + o.blender);
    std::string why;
    if (!o.scene.read(dump, why)) return fail(why);

    // "Load Target" with each file typed into the import dialog, its
    // recommendations taken: the walk's own export first, then Blender's.
    window.cwInterface->activatePlugin("retarget");
    QTreeWidget* targets = panel->form.sourceTarget;
    int t = -1;
    for (const std::string& path : {source, passed}) {
        panel->runImportDialog = [path](ImportFBXDialog& d) {
            d.form.fileName->setText(QString::fromStdString(path));
            emit d.form.fileName->editingFinished();
            QTest::mouseClick(d.form.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            return d.result();
        };
        const int row = targets->topLevelItemCount();
        QTest::mouseClick(panel->form.loadTarget, Qt::LeftButton);
        panel->runImportDialog = nullptr;
        if (targets->topLevelItemCount() != row + 1) return fail(path + " was not loaded as a target");
        t = targets->topLevelItem(row)->data(1, CWPluginRetargeting::ID_ROLE).toInt();
        RetargetingTarget target;
        if (!Retargeting::instance()->getTarget(t, target) || !target.registeredCharacter)
            return fail("the target of " + path + " has no character");
        (path == source ? o.original : o.target) = target.registeredCharacter;
    }

    // "Set Source" -> Walker, and the target's own mesh drawn, as the View menu shows it.
    panel->runContextMenu = [](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    if (s->text() == "Walker") return s;
        return nullptr;
    };
    panel->showContextMenu(targets->visualItemRect(targets->topLevelItem(1)).center());
    panel->runContextMenu = nullptr;
    o.paired = targets->topLevelItem(1)->text(0) == "Walker";
    if (auto character = window.cwInterface->getPlugin("character"))
        QMetaObject::invokeMethod(character.get(), "showRetargetingMesh", Q_ARG(bool, true));
    // A frame of the walk chosen on the timeline, as the user does: the target
    // takes the frame's retargeted pose, and the view is shot.
    TimelineWidget* timeline = nullptr;
    for (TimelineWidget* w : window.findChildren<TimelineWidget*>())
        if (w->isVisible() && w->frameCount > 30) timeline = w;
    if (!timeline) return fail("no timeline showing the shot");
    QCoreApplication::processEvents();
    const int x = timelinePixel(timeline, SHOWN_FRAME);
    if (x < 0) return fail("the shown frame has no pixel on the timeline");
    RetargetingTarget before;
    Retargeting::instance()->getTarget(t, before);
    QTest::mouseClick(timeline->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, TimelineWidget::STRIP_HEIGHT / 2));
    const bool retargeted = QTest::qWaitFor(
        [&] {
            RetargetingTarget r;
            return shot->currentFrame == SHOWN_FRAME && Retargeting::instance()->getTarget(t, r) &&
                   !r.pose.empty() && r.poseTimestamp != before.poseTimestamp;
        },
        60000);
    if (!retargeted) return fail("the target took no pose at the chosen frame");
    if (const std::string r = pulse_test::waitForRepaint(window); !r.empty()) return fail(r);
    saveScreen("retarget_blender_walker");
    window.close();
}

// The target's rest skeleton at Blender's armature rest, and, posed as Blender
// poses the armature, its joints on Blender's bone heads and its skinned mesh
// on Blender's evaluated mesh. With ends, the end bones Blender's export adds
// are nodes of the target too.
void checkTarget(Character& target, const BlenderScene& scene, bool ends, const std::string& key) {
    ASSERT_TRUE(target.skeleton && target.baseMesh);
    const Skeleton& skeleton = *target.skeleton;
    const std::vector<NodeChain> nodes = nodeChains(skeleton);

    // The rest skeleton: every bone of Blender's armature is a node of the
    // target, with its head where the target's node rests; the end bones the
    // export adds rest at their bones' tails.
    SkeletonState rest(target.skeleton);
    rest.resetPose();
    double worstRest = 0;
    int bones = 0, endBones = 0;
    for (const NodeChain& n : nodes) {
        auto it = scene.rest.find(n.name);
        if (it == scene.rest.end() && n.name.size() > 4 &&
            n.name.compare(n.name.size() - 4, 4, "_end") == 0) {
            it = scene.tails.find(n.name.substr(0, n.name.size() - 4));
            if (it == scene.tails.end()) continue;
            ++endBones;
        } else if (it == scene.rest.end()) {
            continue;
        } else {
            ++bones;
        }
        const double d = (position(rest, n.last) - it->second).norm();
        worstRest = std::max(worstRest, d);
        EXPECT_LT(d, 1.0) << "mm, rest of " << n.name << " at " << position(rest, n.last).transpose()
                          << ", Blender's " << it->second.transpose();
    }
    EXPECT_EQ(bones, int(scene.rest.size())) << "bones of Blender's armature among the target's nodes";
    if (ends) {
        EXPECT_GT(endBones, 0) << "end bones of the export among the target's nodes";
    }

    // Posed as Blender poses the armature: the joints on Blender's bone heads,
    // the skinned mesh on Blender's evaluated mesh.
    SkeletonState posed(target.skeleton);
    auto skinned = std::make_shared<MeshBuffer>();
    double worstJoint = 0, worstVertex = 0;
    for (const BlenderScene::Time& t : scene.times) {
        SCOPED_TRACE("at " + std::to_string(t.seconds) + " s");
        std::vector<float> pose;
        std::string why;
        ASSERT_TRUE(poseLikeBlender(skeleton, nodes, rest, t, pose, why)) << why;
        posed.update(pose);
        for (const NodeChain& n : nodes) {
            const auto it = t.heads.find(n.name);
            if (it == t.heads.end()) continue;
            const double d = (position(posed, n.last) - it->second).norm();
            worstJoint = std::max(worstJoint, d);
            EXPECT_LT(d, 1.0) << "mm, " << n.name;
        }
        target.applyToSkinning(posed, skinned);
        ASSERT_EQ(skinned->vertices.size(), t.vertices.size());
        int far = 0;
        for (size_t v = 0; v < t.vertices.size(); ++v) {
            const Float3& a = skinned->vertices[v];
            const double d = (Eigen::Vector3d(a[0], a[1], a[2]) - t.vertices[v]).norm();
            worstVertex = std::max(worstVertex, d);
            if (d >= 1.0 && ++far <= 5)
                ADD_FAILURE() << "vertex " << v << " lies " << d << " mm from Blender's";
        }
        EXPECT_EQ(far, 0) << "vertices farther than 1 mm from Blender's";
    }
    ::testing::Test::RecordProperty(
        key, "rest (" + std::to_string(bones) + " bones, " + std::to_string(endBones) + " end bones) " +
                 std::to_string(worstRest) + ", joints " + std::to_string(worstJoint) + ", vertices " +
                 std::to_string(worstVertex));
    std::printf("%s (mm): rest %.4f, posed joints %.4f, vertices %.4f\n", key.c_str(), worstRest, worstJoint,
                worstVertex);
}

} // namespace

TEST(RetargetingBlenderTarget, AWalkerThroughBlendersDefaultExportKeepsItsMeshOnItsBones) {
    if (std::system("command -v blender >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no blender";
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Observed o;
    const std::string folder = demo.folder;
    ASSERT_EQ(runProgramOnProject(
                  demo.project, [&](Recorder& window) { scenario(window, folder, o); }, o.failure),
              0);
    ASSERT_EQ(o.failure, "");
    EXPECT_TRUE(o.paired);
    ASSERT_TRUE(o.original && o.target);
    RecordProperty("blender", o.blender);
    {
        SCOPED_TRACE("the walk's own export");
        checkTarget(*o.original, o.scene, false, "original_worst_mm");
    }
    {
        SCOPED_TRACE("the walk through Blender");
        checkTarget(*o.target, o.scene, true, "blender_worst_mm");
    }
}

} // namespace blender_target
