// The retargeting panel driven as a user drives it: targets loaded in the
// background and through the import dialog, an actor paired through the
// target list's menu, every frame carried onto the target (checked against
// forward kinematics computed by numpy), the constraint editor and the
// mapping files.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/mesh/CharacterFiles.h"
#include "opt/retargeting/Retargeting.h"
#include "retarget/CWPluginRetargeting.h"
#include "retarget/FbxImportOptions.h"
#include "retarget/ImportFBXDialog.h"
#include "shotmanagement/PluginBroadcast.h"
#include "testpaths.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/retarget/RetargetTestSupport.h"

namespace {

struct Received {
    int32_t actorId;
    std::vector<float> values;
    int64_t timestamp;
};

// Stands in for the receiver of broadcast poses and keeps what arrives. The mutex lets pose() and
// take() run on different threads.
class Sink : public PluginBroadcastSink {
public:
    void pose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t, bool) override {
        std::lock_guard<std::mutex> lock(m);
        poses.push_back({actorId, values, timestamp});
    }
    void arTags(const std::shared_ptr<ARTagBuffer>&) override {}
    void actorModeChanged(int32_t, int32_t) override {}
    std::vector<Received> take() {
        std::lock_guard<std::mutex> lock(m);
        std::vector<Received> out;
        // Swapping empties the store in the same locked step, so each pose is handed out once.
        // Tests also call take() just to discard what came before the step they look at.
        out.swap(poses);
        return out;
    }

private:
    std::mutex m;
    std::vector<Received> poses;
};

// A pose of the humanoid: every rotation dof swings, the root moves.
std::vector<float> swingPose(const Skeleton& s, const std::vector<float>& rest, int frame) {
    std::vector<float> pose = rest;
    for (const Joint& j : s.joints) {
        // Only joints driven by a single dof are moved, and a shared dof is left at rest, so no
        // value is written on behalf of several joints.
        if (j.influences.size() != 1) continue;
        const int d = j.influences[0].dof;
        if (d < 0 || d >= int(pose.size()) || s.isDofShared(d)) continue;
        // The dof number shifts the phase, so joints do not move alike: dof 3 in frame 2 gets 0.35
        // * sin(0.6 + 2.1), about 0.15 radians. Rotations replace the rest value, while
        // translations are added to it, 200 in frame 5.
        if (j.type == 'r') pose[size_t(d)] = 0.35f * std::sin(0.3f * float(frame) + 0.7f * float(d));
        if (j.type == 't') pose[size_t(d)] += 40.0f * float(frame);
    }
    return pose;
}

// The application comes before the window members.
struct ApplicationFirst {
    // Bases are constructed before members, so the application exists by the time PanelWindow's
    // QMainWindow member is built. Qt aborts when a widget is created without one.
    ApplicationFirst() { mw_test::ensureApplication(); }
};

// A complete panel in a small main window, with an active shot of three actors and a sink for the
// poses sent out. The settings, the active shot, the sink and Retargeting are shared by the whole
// program, so the constructor sets the first three and the destructor detaches what would reach
// into the next test.
struct PanelWindow : ApplicationFirst {
    QTemporaryDir dir;
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginRetargeting> panel;
    std::shared_ptr<Shot> shot;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    int walker = -1, runner = -1, preloaded = -1;
    std::string skelPath;

    explicit PanelWindow(const QString& autoLoad = QString(), const QString& importOptions = QString()) {
        mw_test::ensureApplication();
        UiSettings& s = UiSettings::instance();
        // Both settings must be in place before the panel is created further down, because the
        // listed targets are loaded as it starts. Writing the empty defaults also clears what an
        // earlier test left behind.
        s.writeValue("retargeting/autoLoad", autoLoad);
        s.writeValue("importFbx/options", importOptions);
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        auto* data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);

        shot = std::make_shared<Shot>();
        shot->directory = dir.path().toStdString();
        auto addActor = [this](const char* name, int mode) {
            std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
            // Every actor gets its own humanoid with a rest pose of zeros. Walker and Runner are
            // in mode 5; Ghost is in mode 0, which the source menu must leave out.
            const int id = shot->addSkeleton(skel, std::vector<float>(skel->dofs.size(), 0.0f), mode);
            shot->setActorMeta(id, "Name", name);
            return id;
        };
        walker = addActor("Walker", 5);
        runner = addActor("Runner", 5);
        preloaded = addActor("Ghost", 0);
        Shot::makeActive(shot);
        setPluginBroadcastSink(sink);

        panel = std::make_shared<CWPluginRetargeting>(cw.get());
        cw->addPlugin(panel);
        // Waiting ends the background loading, and the event loop then delivers what it queued for
        // this thread. Without both steps a test could look at a target list that is not filled
        // yet.
        panel->waitForPreload();
        QCoreApplication::processEvents();
    }
    ~PanelWindow() {
        // The order matters: first no more poses are received, then the panel goes before the
        // CWInterface it was given a plain pointer to, and only then is the shot deactivated.
        setPluginBroadcastSink(nullptr);
        panel.reset();
        cw.reset();
        Shot::makeActive(nullptr);
        Retargeting* r = Retargeting::instance();
        // Retargeting outlives this window, so pairs left in it would be found by the next test
        // under the same actor ids. Ghost is never paired and needs no removal.
        for (const auto& m : std::vector<int>{walker, runner}) r->removeMapping(m);
    }
    // The humanoid written as a character file set; its path.
    std::string writeTarget(const std::string& name) {
        // The target has the same skeleton as the actors, which later allows comparing the two
        // joint by joint.
        std::shared_ptr<Skeleton> skel = skeltest::makeHumanoid();
        auto character = std::make_shared<Character>(nullptr, skel, name);
        const std::string path = dir.path().toStdString() + "/" + name + ".skel";
        EXPECT_TRUE(exportCharacter(path, character, std::vector<float>(skel->dofs.size(), 0.0f)));
        return path;
    }
    // Loads a target through the import dialog, as "Load Target" does.
    void loadThroughDialog(const std::string& path) {
        // The panel calls this hook with the dialog it has prepared. The path is entered and OK
        // clicked directly, so no modal loop has to run.
        panel->runImportDialog = [path](ImportFBXDialog& d) {
            d.form.fileName->setText(QString::fromStdString(path));
            emit d.form.fileName->editingFinished();
            QTest::mouseClick(d.form.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
            return d.result();
        };
        QTest::mouseClick(panel->form.loadTarget, Qt::LeftButton);
        panel->runImportDialog = nullptr;
    }
    QTreeWidget* targets() { return panel->form.sourceTarget; }
    QTreeWidget* pairs() { return panel->form.constraints; }
    // A row carries two ids under the same role: the target's in column 1, and in column 0 the
    // paired actor's, or -1 when it is free.
    int targetId(int row) { return targets()->topLevelItem(row)->data(1, CWPluginRetargeting::ID_ROLE).toInt(); }
    // Chooses the menu entry of that text on the row, as a right click does.
    QStringList chooseFromMenu(int row, const QString& text) {
        QStringList seen;
        panel->runContextMenu = [&seen, text](QMenu& menu, const QPoint&) -> QAction* {
            QAction* found = nullptr;
            // Goes down through submenus, noting entries by their full path, such as "Set
            // Source/Walker", but matching on the last part alone. A text that is not there
            // returns null, as if the menu had been closed without a choice.
            std::function<void(QMenu*, const QString&)> walk = [&](QMenu* m, const QString& prefix) {
                for (QAction* a : m->actions()) {
                    if (a->menu()) {
                        walk(a->menu(), prefix + a->text() + "/");
                        continue;
                    }
                    seen << prefix + a->text();
                    if (a->text() == text) found = a;
                }
            };
            walk(&menu, QString());
            return found;
        };
        const QRect r = targets()->visualItemRect(targets()->topLevelItem(row));
        panel->showContextMenu(r.center());
        // The hook refers to the local list of seen entries and must not outlive this call.
        panel->runContextMenu = nullptr;
        return seen;
    }
    void pair(int row, const QString& actor) { chooseFromMenu(row, actor); }
    int actorOf(int row) { return targets()->topLevelItem(row)->data(0, CWPluginRetargeting::ID_ROLE).toInt(); }
    void selectTarget(int row) { targets()->setCurrentItem(targets()->topLevelItem(row)); }
    // Both texts are compared because several pairs may share a source joint; the result is null
    // when no row fits.
    QTreeWidgetItem* pairRow(const QString& source, const QString& target) {
        for (int i = 0; i < pairs()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = pairs()->topLevelItem(i);
            if (r->text(0) == source && r->text(1) == target) return r;
        }
        return nullptr;
    }
    // The pointer leads into Retargeting's own list, so it holds only until pairs are added,
    // removed or loaded. Blended pairs are passed over, even when source and target fit.
    RetargetingConstraint* constraint(int actor, const std::string& s, const std::string& t) {
        for (RetargetingConstraint& c : Retargeting::instance()->getConstraintsForMappping(actor))
            if (c.sourceJointName == s && c.targetJointName == t && c.blendJointName.empty()) return &c;
        return nullptr;
    }
};

// Joint positions from tests/tools/fk_reference.py, one block per skeleton
// and pose list, in the order given; empty when numpy is missing.
std::vector<std::vector<std::array<double, 3>>> numpyJoints(
    const std::vector<std::pair<const Skeleton*, std::vector<std::vector<float>>>>& blocks, const std::string& dir) {
    std::vector<std::vector<std::array<double, 3>>> out;
    // Both modules are probed first, so that a machine without them gives an empty result the
    // caller can tell from wrong numbers.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0) return out;
    const std::string in = dir + "/fk_in.txt", result = dir + "/fk_out.txt";
    {
        // The inner block closes the file, and with that writes it out, before the script is
        // started.
        std::ofstream f(in);
        // Nine significant digits are enough to restore any float exactly; the default of six
        // would blur the comparison.
        f.precision(10);
        for (const auto& b : blocks) {
            const Skeleton& s = *b.first;
            f << "joints " << s.getNumJoints() << "\n";
            // One line per joint: parent, type, axis, offset, constant and the number of
            // influences, followed by a dof and a weight for each influence.
            for (const Joint& j : s.joints) {
                f << j.parent << " " << char(j.type) << " " << j.axis[0] << " " << j.axis[1] << " " << j.axis[2] << " "
                  << j.offset[0] << " " << j.offset[1] << " " << j.offset[2] << " " << j.mapConstant << " "
                  << j.influences.size();
                for (const Influence& inf : j.influences) f << " " << inf.dof << " " << inf.weight;
                f << "\n";
            }
            f << "markers 0\nposes " << b.second.size() << " " << s.getNumDofs() << "\n";
            for (const auto& p : b.second) {
                for (float v : p) f << v << " ";
                f << "\n";
            }
        }
    }
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/fk_reference.py' '" + in + "' '" +
                            result + "'";
    if (std::system(cmd.c_str()) != 0) return out;
    std::ifstream r(result);
    // The positions come back as one flat list, block after block. With two skeletons of six poses
    // each, entries 0 to 5 belong to the first and 6 to 11 to the second.
    for (const auto& b : blocks)
        for (size_t p = 0; p < b.second.size(); ++p) {
            std::vector<std::array<double, 3>> joints(size_t(b.first->getNumJoints()));
            for (auto& j : joints) r >> j[0] >> j[1] >> j[2];
            out.push_back(joints);
        }
    return out;
}

} // namespace

TEST(RetargetingPanel, ListedTargetsLoadInTheBackgroundInOrder) {
    QTemporaryDir files;
    const std::string fbx = retarget_test::writeFigureFbx(files.path().toStdString(), "robot.fbx",
                                                         retarget_test::FbxFile{1.0, 2, 1, 1, -1, 0, 1});
    // The actor's own skeleton as a target file.
    std::string skel;
    {
        std::shared_ptr<Skeleton> s = skeltest::makeHumanoid();
        skel = files.path().toStdString() + "/own.skel";
        ASSERT_TRUE(exportCharacter(skel, std::make_shared<Character>(nullptr, s, "own"),
                                    std::vector<float>(s->dofs.size(), 0.0f)));
    }
    const std::string missing = files.path().toStdString() + "/missing.skel";
    const std::string capitals = files.path().toStdString() + "/own.SKEL";
    // The id counter runs on through all tests of the program, so the expected ids are counted
    // from here instead of from a fixed number.
    const int first = CWPluginRetargeting::peekNextTargetId();
    // Capturing starts before the window is built, because the targets are loaded, and their
    // failures logged, during its construction.
    retarget_test::LogLines log;
    // Choices stored when the file was imported under its clean path reach
    // the file listed in another spelling.
    const std::string typed = files.path().toStdString() + "/./robot.fbx";
    // One call of arg() replaces only the lowest numbered marker, %1. The "%2C" therefore survives
    // as text and is later decoded to the comma in "Robot , named".
    const QString record = QString("%1,2,1,1,0,0,Robot %2C named").arg(fbxImportFileId(QString::fromStdString(fbx)));
    // Five entries: a skeleton, an empty one, the FBX file, a missing file and a wrong ending. The
    // empty one is passed over and the last two fail, which leaves two rows.
    PanelWindow w(QString::fromStdString(skel + ";;" + typed + ";" + missing + ";" + capitals), record);
    EXPECT_FALSE(NamedFlags::instance().getBool("retargeting/autoLoading"));
    ASSERT_EQ(w.targets()->topLevelItemCount(), 2);
    // Ids follow the order of the list, and the empty entry between the two files uses none up.
    EXPECT_EQ(w.targetId(0), first);
    EXPECT_EQ(w.targetId(1), first + 1);
    std::vector<float> dofs;
    EXPECT_EQ(w.targets()->topLevelItem(0)->text(1).toStdString(), loadCharacter(skel, dofs, 1.0f)->getName());
    // The stored name (notes about the options may fall to the log's rate limit).
    EXPECT_EQ(w.targets()->topLevelItem(1)->text(1), "Robot , named");
    EXPECT_EQ(w.targets()->topLevelItem(0)->data(0, CWPluginRetargeting::PATH_ROLE).toString().toStdString(), skel);
    EXPECT_EQ(w.actorOf(0), -1);
    EXPECT_TRUE(log.contains("Retargeting: failed to load " + missing));
    // ".skel" is told by its exact letters: capitals are taken for FBX.
    EXPECT_TRUE(log.contains("Retargeting: cannot load target from " + capitals + ": no character in file"));
    // The FBX target carries one scale dof per joint.
    RetargetingTarget t;
    ASSERT_TRUE(Retargeting::instance()->getTarget(first + 1, t));
    EXPECT_GT(t.skeleton->getNumDofs(), 0);
    int scales = 0;
    // The comparison adds 1 for every joint record of type 's' and 0 for the others.
    for (const Joint& j : t.skeleton->joints) scales += j.type == 's';
    EXPECT_GT(scales, 0);
    // The list is not rewritten by loading.
    EXPECT_EQ(UiSettings::instance().getText("retargeting/autoLoad").count(';'), 4);
}

// A target is loaded and paired, six frames are played, and the poses sent out are checked against
// positions computed outside the program. At the end the target is removed and nothing more may be
// sent.
TEST(RetargetingPanel, PairedActorsAreCarriedOntoTheirTargetsEveryFrame) {
    PanelWindow w;
    w.loadThroughDialog(w.writeTarget("robo"));
    ASSERT_EQ(w.targets()->topLevelItemCount(), 1);
    EXPECT_EQ(w.targets()->topLevelItem(0)->text(1), "robo") << "a skeleton file is named after its file";
    const int t = w.targetId(0);

    // Inactive, or active without a pairing: nothing is handed on.
    w.cw->updateFrameDisplay(1);
    QCoreApplication::processEvents();
    // The first frame change came while the panel was inactive. From here on it is active but has
    // no pair, and must stay just as silent.
    w.cw->activatePlugin("retarget");
    ASSERT_TRUE(w.panel->isActive());
    w.cw->updateFrameDisplay(2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.sink->take().empty());

    const QStringList menu = w.chooseFromMenu(0, "Walker");
    // The entries were collected while the menu was open, so they show the state before Walker was
    // paired.
    EXPECT_TRUE(menu.contains("Set Source/Walker"));
    EXPECT_TRUE(menu.contains("Set Source/Runner"));
    EXPECT_FALSE(menu.join(",").contains("Ghost")) << "an actor in mode 0 is not offered";
    EXPECT_TRUE(menu.contains("Set Source/Enable Auto-Retargeting"));
    EXPECT_FALSE(menu.contains("Save Constraints"));
    EXPECT_EQ(w.actorOf(0), w.walker);
    EXPECT_EQ(w.targets()->topLevelItem(0)->text(0), "Walker");
    // A pairing is recorded in the list row, in the shot's actor and in Retargeting, and the three
    // have to agree.
    EXPECT_EQ(w.shot->findActor(w.walker)->second.retargetingCharacterId, t);
    EXPECT_EQ(Retargeting::instance()->getTargetActorId(w.walker), t);
    // Drops what the pairing itself may have sent, so that the loop below can expect exactly one
    // pose per frame.
    w.sink->take();

    const Skeleton& source = *w.shot->getSkeleton(w.walker);
    const std::vector<float> rest = w.shot->findActor(w.walker)->second.fixedPose;
    std::vector<std::vector<float>> sourcePoses, targetPoses;
    for (int frame = 0; frame < 6; ++frame) {
        const std::vector<float> pose = swingPose(source, rest, frame);
        // The frame change reaches the panels before the poses are stored:
        // the retargeting must carry the pose stored after it.
        w.cw->updateFrameDisplay(frame);
        w.shot->setPose(w.walker, pose, 20000 * int64_t(frame));
        // The retargeting of the frame is queued, so it runs here, after the new pose was stored.
        QCoreApplication::processEvents();
        std::vector<Received> got = w.sink->take();
        ASSERT_EQ(got.size(), 1u) << frame;
        EXPECT_EQ(got[0].actorId, t);
        // Taken from the shot and not from the local variable: this is the pose the retargeting
        // had to work with.
        sourcePoses.push_back(*w.shot->getCurrentPose(w.walker));
        targetPoses.push_back(got[0].values);
        RetargetingTarget stored;
        ASSERT_TRUE(Retargeting::instance()->getTarget(t, stored));
        // The target takes over the timestamp of the actor's pose, and its stored pose is the very
        // one that was broadcast.
        EXPECT_EQ(stored.poseTimestamp, 20000 * int64_t(frame));
        EXPECT_EQ(stored.pose, got[0].values);
    }

    RetargetingTarget target;
    ASSERT_TRUE(Retargeting::instance()->getTarget(t, target));
    // The values sent belong to the skeleton held by the target's state, so that one goes into the
    // reference computation. The size check keeps poses and dofs in step.
    const Skeleton& baked = *target.state->getSkeleton();
    ASSERT_EQ(int(targetPoses[0].size()), baked.getNumDofs());
    const auto fk = numpyJoints({{&source, sourcePoses}, {&baked, targetPoses}}, w.dir.path().toStdString());
    if (fk.empty()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    ASSERT_EQ(fk.size(), 2 * sourcePoses.size());
    // The same skeleton on both sides: every joint of the target lies where
    // the source's joint of that name lies.
    // A joint is compared at its last record: the records of one joint may
    // be ordered differently on the two sides, their end is the joint.
    auto lastRecords = [](const Skeleton& s) {
        std::map<std::string, int> last;
        // Later records overwrite earlier ones of the same joint name, which leaves the last
        // index.
        for (int j = 0; j < s.getNumJoints(); ++j) last[dofNameToJointName(s.joints[size_t(j)].name)] = j;
        return last;
    };
    const std::map<std::string, int> sourceJoint = lastRecords(source), targetJoint = lastRecords(baked);
    int compared = 0;
    for (size_t p = 0; p < sourcePoses.size(); ++p)
        for (const auto& e : targetJoint) {
            const auto it = sourceJoint.find(e.first);
            // Joints known on one side only cannot be compared. The count below keeps the test
            // from passing on too few matches: at least 15 joints in each of 6 poses, 90 in all.
            if (it == sourceJoint.end()) continue;
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(fk[sourcePoses.size() + p][size_t(e.second)][size_t(a)], fk[p][size_t(it->second)][size_t(a)],
                            0.01)
                    << e.first << " pose " << p;
            ++compared;
        }
    EXPECT_GE(compared, 15 * int(sourcePoses.size()));

    // Removing the target unpairs the actor: the next frame hands on nothing.
    w.panel->clickedTargetItemButton(0, w.targets()->model()->index(0, 1));
    // Button 0 of column 1 removed the row. The actor, Retargeting and the stored list of targets
    // must all have let go of it.
    EXPECT_EQ(w.targets()->topLevelItemCount(), 0);
    EXPECT_EQ(w.shot->findActor(w.walker)->second.retargetingCharacterId, -1);
    EXPECT_EQ(Retargeting::instance()->getTargetActorId(w.walker), -1);
    EXPECT_TRUE(UiSettings::instance().getText("retargeting/autoLoad").isEmpty());
    w.cw->updateFrameDisplay(7);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.sink->take().empty());
    EXPECT_GT(CWPluginRetargeting::peekNextTargetId(), t) << "ids are never given out twice";
}

TEST(RetargetingPanel, PairingMovesActorsAndTargetsAsOne) {
    PanelWindow w;
    const std::string robo = w.writeTarget("robo");
    w.loadThroughDialog(robo);
    w.loadThroughDialog(robo);
    ASSERT_EQ(w.targets()->topLevelItemCount(), 1) << "the same file again replaces the character";
    // Loading the same path again neither adds a row nor lists the path twice in the setting.
    EXPECT_EQ(UiSettings::instance().getText("retargeting/autoLoad"), QString::fromStdString(robo));
    w.loadThroughDialog(w.writeTarget("droid"));
    ASSERT_EQ(w.targets()->topLevelItemCount(), 2);
    const int t1 = w.targetId(0), t2 = w.targetId(1);
    Retargeting* r = Retargeting::instance();

    w.pair(0, "Walker");
    // Walker moves on to the second target: the first row is free again.
    const QStringList menu = w.chooseFromMenu(1, "Walker (reassign)");
    // Walker was offered as "Walker (reassign)" because it already had a target, while Runner,
    // still free, appears under its plain name.
    EXPECT_TRUE(menu.contains("Set Source/Runner"));
    EXPECT_EQ(w.actorOf(0), -1);
    EXPECT_TRUE(w.targets()->topLevelItem(0)->text(0).isEmpty());
    EXPECT_EQ(w.actorOf(1), w.walker);
    EXPECT_EQ(r->getTargetActorId(w.walker), t2);
    // Runner takes the second target from Walker.
    w.pair(1, "Runner");
    EXPECT_EQ(w.actorOf(1), w.runner);
    // A target has one source at most, so Walker loses its pairing although only Runner was
    // chosen.
    EXPECT_EQ(w.shot->findActor(w.walker)->second.retargetingCharacterId, -1);
    EXPECT_EQ(r->getTargetActorId(w.walker), -1);
    EXPECT_EQ(r->getTargetActorId(w.runner), t2);
    // A pairing request for an actor the shot does not hold changes nothing.
    w.cw->notifyActorLinkChanged(424242, t1);
    EXPECT_EQ(w.actorOf(0), -1);
    // A change of the actor's skeleton to mode 1 unpairs it.
    w.shot->setSkeletonEnabled(w.runner, 1);
    // The mode is changed in the shot first. The panel learns of it through this notification and
    // then finds the actor no longer usable as a source.
    w.cw->notifySkeletonChanged(w.runner);
    EXPECT_EQ(w.actorOf(1), -1);
    EXPECT_EQ(r->getTargetActorId(w.runner), -1);
    // "Remove Source" on a free row asks to unpair actor -1 and changes nothing.
    retarget_test::LogLines log;
    w.chooseFromMenu(0, "Remove Source");
    // The message is the evidence that the request got as far as the shot, as nothing else
    // changes.
    EXPECT_TRUE(log.contains("Shot::setRetargetingCharacter: skeletonId -1 not found!"));
    // Right-clicking the empty part of the list shows no menu.
    bool shown = false;
    w.panel->runContextMenu = [&shown](QMenu&, const QPoint&) -> QAction* {
        shown = true;
        return nullptr;
    };
    // Three pixels above the lower edge lies well below the two rows, so the point hits no item.
    w.panel->showContextMenu(QPoint(5, w.targets()->viewport()->height() - 3));
    EXPECT_FALSE(shown);
    // Auto-retargeting switches per target.
    w.chooseFromMenu(0, "Enable Auto-Retargeting");
    // The switch is kept by target id and not by actor, so it works on this row although no actor
    // is paired with it.
    EXPECT_EQ(r->autoRetargetTargets.count(t1), 1u);
    // The entry's text follows the state: it reads "Disable" now that the switch is on, and
    // choosing it turns the switch off again.
    EXPECT_TRUE(w.chooseFromMenu(0, "Disable Auto-Retargeting").contains("Set Source/Disable Auto-Retargeting"));
    EXPECT_EQ(r->autoRetargetTargets.count(t1), 0u);
}

// Several pairs here share the source joint Hips, and one is a blend. Every edit must reach the
// pair of the selected row alone, which a lookup by source joint could not ensure.
TEST(RetargetingPanel, TheEditorWritesEachPairAsItself) {
    PanelWindow w;
    w.loadThroughDialog(w.writeTarget("robo"));
    w.pair(0, "Walker");
    w.selectTarget(0);
    CWPluginRetargeting& p = *w.panel;
    RetargetingPanelForm& f = p.form;
    ASSERT_GT(w.pairs()->topLevelItemCount(), 5);
    // The title counts the rows, one for each pair.
    EXPECT_EQ(f.constraintsGroup->title(), QString("%1 Constraints").arg(w.pairs()->topLevelItemCount()));
    EXPECT_GT(f.sourceJoint->count(), 5);
    EXPECT_GE(f.targetJoint->count(), f.sourceJoint->count()) << "end effectors are listed on the target side only";
    // Both lists run from the last joint to the first, one item per joint.
    EXPECT_EQ(f.sourceJoint->findText("Hips"), f.sourceJoint->count() - 1);

    // "+" on a new pair that shares its source joint with an existing one.
    QTreeWidgetItem* hips = w.pairRow("Hips", "Hips");
    ASSERT_TRUE(hips);
    f.sourceJoint->setCurrentText("Hips");
    f.targetJoint->setCurrentIndex(f.targetJoint->findText("Spine"));
    const int rows = w.pairs()->topLevelItemCount();
    QTest::mouseClick(f.addConstraint, Qt::LeftButton);
    EXPECT_EQ(w.pairs()->topLevelItemCount(), rows + 1);
    // Adding a pair sets the source list back to its first entry, which is why the joint is chosen
    // again before the second attempt.
    EXPECT_EQ(f.sourceJoint->currentIndex(), 0);
    EXPECT_TRUE(f.saveMapping->isEnabled());
    RetargetingConstraint* added = w.constraint(w.walker, "Hips", "Spine");
    ASSERT_TRUE(added);
    // A new pair follows the rotation only; its position weight starts at 0.
    EXPECT_FLOAT_EQ(added->rotationWeight, 1.0f);
    EXPECT_FLOAT_EQ(added->positionWeight, 0.0f);
    // The same pair again only selects its row.
    f.sourceJoint->setCurrentText("Hips");
    f.targetJoint->setCurrentIndex(f.targetJoint->findText("Spine"));
    QTest::mouseClick(f.addConstraint, Qt::LeftButton);
    EXPECT_EQ(w.pairs()->topLevelItemCount(), rows + 1);
    EXPECT_EQ(w.pairs()->currentItem(), w.pairRow("Hips", "Spine"));

    // Editing the new pair leaves the pair it shares a joint with alone.
    RetargetingConstraint original = *w.constraint(w.walker, "Hips", "Hips");
    // The Hips to Spine row is still the current one, so the boxes below write to that pair. The
    // other pair was copied first, so that later changes to the list cannot alter the values
    // compared with.
    EXPECT_TRUE(f.useOrientation->isEnabled());
    const struct {
        VellimDoubleSpinBox* box;
        double value;
    } edits[] = {{f.orientationOffsetX, 90.0}, {f.positionOffsetY, 0.25}};
    for (const auto& e : edits) e.box->setValue(e.value);
    f.usePosition->setChecked(true);
    // setChecked() emits toggled but not clicked, so the signal of a user's click has to be sent
    // by hand.
    emit f.usePosition->clicked(true);
    // Looked up afresh, as an edit may have replaced the entry the old pointer led to.
    added = w.constraint(w.walker, "Hips", "Spine");
    ASSERT_TRUE(added);
    // The boxes show degrees and metres, while the pair stores radians and millimetres: 90 becomes
    // 1.5707964 and 0.25 becomes 250.
    EXPECT_FLOAT_EQ(added->rotationOffset[0], 1.5707964f);
    EXPECT_FLOAT_EQ(added->positionOffset[1], 250.0f);
    EXPECT_FLOAT_EQ(added->positionWeight, 1.0f) << "checking the position gives it weight 1";
    const RetargetingConstraint& kept = *w.constraint(w.walker, "Hips", "Hips");
    EXPECT_EQ(kept.rotationOffset, original.rotationOffset);
    EXPECT_EQ(kept.positionWeight, original.positionWeight);
    f.usePosition->setChecked(false);
    emit f.usePosition->clicked(false);
    // Clearing the box sets the weight itself to 0, in the pair as well as in the weight field.
    EXPECT_FLOAT_EQ(w.constraint(w.walker, "Hips", "Spine")->positionWeight, 0.0f);
    EXPECT_DOUBLE_EQ(f.positionWeight->value(), 0.0);
    // Selecting the other pair and back shows each its own values.
    w.pairs()->setCurrentItem(w.pairRow("Hips", "Hips"));
    // 57.29578 is the number of degrees in a radian. The tolerance allows for the rounding of the
    // spin box.
    EXPECT_NEAR(f.orientationOffsetX->value(), original.rotationOffset[0] * 57.29578, 0.05);
    w.pairs()->setCurrentItem(w.pairRow("Hips", "Spine"));
    EXPECT_DOUBLE_EQ(f.orientationOffsetX->value(), 90.0);
    EXPECT_DOUBLE_EQ(f.positionOffsetY->value(), 0.25);
    w.panel->scrollPanel->resize(460, 860);
    retarget_test::saveScreenshot(w.panel->scrollPanel, "retarget-panel");

    // A blended pair is listed with its weights and edited as itself.
    std::vector<RetargetingConstraint>& list = Retargeting::instance()->getConstraintsForMappping(w.walker);
    // A blend weight of 0.7 gives the source joint 0.70 and leaves 1 - 0.7 = 0.30 for the blend
    // joint, as the row's text shows.
    RetargetingConstraint blend = original;
    blend.blendJoint = blend.sourceJoint;
    blend.blendJointName = "Spine";
    blend.targetJointName = "Neck";
    blend.blendWeight = 0.7f;
    // Growing the list may move its entries in memory, so pointers and references taken before,
    // such as added and kept, must not be used after this.
    list.push_back(blend);
    // The pair was added behind the panel's back, so the rows have to be rebuilt before it can be
    // selected.
    p.updateConstraintList();
    QTreeWidgetItem* blended = w.pairRow("0.70 Hips, 0.30 Spine", "Neck");
    ASSERT_TRUE(blended);
    w.pairs()->setCurrentItem(blended);
    EXPECT_TRUE(f.useOrientation->isEnabled());
    f.orientationWeight->setValue(3.0);
    bool found = false;
    // Searched by hand, because constraint() passes over blended pairs. The new weight must be
    // there and the blend weight unchanged.
    for (const RetargetingConstraint& c : Retargeting::instance()->getConstraintsForMappping(w.walker))
        if (c.blendJointName == "Spine" && c.targetJointName == "Neck") {
            found = true;
            EXPECT_FLOAT_EQ(c.blendWeight, 0.7f);
            EXPECT_FLOAT_EQ(c.rotationWeight, 3.0f);
        }
    EXPECT_TRUE(found);

    // The trash button removes the row's own pair.
    const int before = w.pairs()->topLevelItemCount();
    QTreeWidgetItem* spine = w.pairRow("Hips", "Spine");
    p.clickedItemButton(0, w.pairs()->model()->index(w.pairs()->indexOfTopLevelItem(spine), 1));
    EXPECT_EQ(w.pairs()->topLevelItemCount(), before - 1);
    // Removing one pair leaves the other pair of the same source joint in place.
    EXPECT_FALSE(w.constraint(w.walker, "Hips", "Spine"));
    EXPECT_TRUE(w.constraint(w.walker, "Hips", "Hips"));
}

// Follows a mapping through its whole way: file names, a cancelled dialog, saving, reading by a
// separate script, a broken file and loading back. The steps build on each other, since the file
// saved as "walk" is reused until the end.
TEST(RetargetingPanel, MappingFilesSaveLoadAndFailLoudly) {
    ORVANTI_REQUIRE_PYTHON("re");
    PanelWindow w;
    const std::string robo = w.writeTarget("robo");
    w.loadThroughDialog(robo);
    w.pair(0, "Walker");
    w.selectTarget(0);
    CWPluginRetargeting& p = *w.panel;
    Retargeting* r = Retargeting::instance();

    // Save names and the default file.
    const struct {
        const char* chosen;
        const char* saved;
    } names[] = {{"walk", "walk.retarget"},
                 {"walk.retargeting", "walk.retargeting"},
                 {"walk.retarget", "walk.retarget"},
                 {"walk.RETARGET", "walk.RETARGET.retarget"}};
    // The ending is added unless the name already has .retarget or .retargeting in small letters,
    // so "walk.RETARGET" gets a second one.
    for (const auto& n : names) EXPECT_EQ(CWPluginRetargeting::mappingFileName(n.chosen), n.saved);
    const QString dir = w.dir.path();
    EXPECT_EQ(CWPluginRetargeting::defaultMappingPath("robo", "/chars/robo.skel"), "/chars/robo.retarget");
    // A target path without an ending gives no place for the mapping, so it goes into the shot's
    // folder under the target's name.
    EXPECT_EQ(CWPluginRetargeting::defaultMappingPath("robo", "noextension"), dir + "/robo.retarget");
    // Each ".." and each slash or backslash in the name becomes one underscore, which keeps the
    // file in the shot's folder.
    EXPECT_EQ(CWPluginRetargeting::defaultMappingPath("../../etc/x\\y", "noext"), dir + "/____etc_x_y.retarget");

    // Cancelling changes nothing.
    QString caption, start;
    p.chooseMappingFile = [&](const QString& c, const QString& s, bool) {
        caption = c;
        start = s;
        EXPECT_TRUE(NamedFlags::instance().getBool("fileDialogOpen"));
        // An empty name is how a cancelled file dialog answers.
        return QString();
    };
    p.markUnsaved(w.targetId(0));
    p.saveMappingClicked();
    EXPECT_EQ(caption, "Save Retargeting Mapping");
    EXPECT_EQ(start.toStdString(), robo.substr(0, robo.size() - 5) + ".retarget");
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    // The changes are still unsaved, so the button stays usable; only a completed save disables
    // it.
    EXPECT_TRUE(p.form.saveMapping->isEnabled());

    // An edited pair, saved and read back by a reader written from the format.
    w.pairs()->setCurrentItem(w.pairRow("Hips", "Hips"));
    p.form.orientationOffsetX->setValue(90.0);
    p.form.usePosition->setChecked(true);
    emit p.form.usePosition->clicked(true);
    p.form.positionOffsetX->setValue(0.25);
    const QString walk = dir + "/walk";
    p.chooseMappingFile = [&](const QString&, const QString&, bool) { return walk; };
    p.saveMappingClicked();
    ASSERT_TRUE(QFileInfo::exists(walk + ".retarget"));
    EXPECT_FALSE(p.form.saveMapping->isEnabled());
    {
        std::ifstream in((walk + ".retarget").toStdString());
        std::string header;
        std::getline(in, header);
        // Searching backwards from position 0 can match only at the very start, so this checks how
        // the line begins.
        EXPECT_EQ(header.rfind("ov retargetingMapping v0.2", 0), 0u) << header;
    }
    {
        const std::string out = (dir + "/read.txt").toStdString();
        // The script prints one line per pair, two joint names followed by eleven numbers, so the
        // file is checked by code that shares nothing with the writer.
        const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/retarget_mapping_read.py' '" +
                                (walk + ".retarget").toStdString() + "' > '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream lines(out);
        std::string line;
        size_t count = 0;
        bool hips = false;
        while (std::getline(lines, line)) {
            ++count;
            std::istringstream t(line);
            std::string source, target;
            double v[11];
            t >> source >> target;
            for (double& x : v) t >> x;
            if (dofNameToJointName(source) != "Hips" || dofNameToJointName(target) != "Hips") continue;
            hips = true;
            EXPECT_DOUBLE_EQ(v[0], 1.0);
            // The file holds fewer digits than the pair: 1.5707964 is written as 1.5708. The
            // offset of 0.25 m appears further on as 250.
            EXPECT_DOUBLE_EQ(v[1], 1.5708);
            EXPECT_DOUBLE_EQ(v[4], 1.0);
            EXPECT_DOUBLE_EQ(v[5], 250.0);
            EXPECT_DOUBLE_EQ(v[8], 1.0);
        }
        // Without this flag the checks in the loop could be skipped unnoticed, had no line been
        // the Hips pair.
        EXPECT_TRUE(hips);
        EXPECT_EQ(count, r->getConstraintsForMappping(w.walker).size());
    }
    // A file named after the target in the shot's folder becomes the default.
    QFile::copy(walk + ".retarget", dir + "/robo.retarget");
    // The same call gave "/chars/robo.retarget" above. An existing file in the shot's folder takes
    // precedence over the place beside the target.
    EXPECT_EQ(CWPluginRetargeting::defaultMappingPath("robo", "/chars/robo.skel"), dir + "/robo.retarget");

    // Loading a file that is no mapping warns and keeps the pairs.
    const size_t pairs = r->getConstraintsForMappping(w.walker).size();
    const std::string broken = (dir + "/broken.retarget").toStdString();
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // file is loaded.
    std::ofstream(broken) << "not a mapping\n";
    p.chooseMappingFile = [&](const QString& c, const QString&, bool save) {
        EXPECT_EQ(c, "Open Retargeting Mapping");
        EXPECT_FALSE(save);
        return QString::fromStdString(broken);
    };
    QString text;
    // Set up before loading, because the warning box waits for an answer inside that call.
    mw_test::answerNextMessageBox(QMessageBox::Ok, nullptr, &text);
    p.loadMappingClicked();
    EXPECT_TRUE(text.startsWith("Loading retargeting mapping failed:")) << text.toStdString();
    // A failed load must leave both Retargeting's list and the rows as they were, not emptied or
    // half filled.
    EXPECT_EQ(r->getConstraintsForMappping(w.walker).size(), pairs);
    EXPECT_EQ(w.pairs()->topLevelItemCount(), int(pairs));
    // The saved file loads back.
    p.chooseMappingFile = [&](const QString&, const QString&, bool) { return walk + ".retarget"; };
    p.loadMappingClicked();
    // Loading replaces the pairs: had they been appended, the number would have doubled.
    EXPECT_EQ(r->getConstraintsForMappping(w.walker).size(), pairs);
    // The flag has to be down again after failed and successful loads alike.
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
}
