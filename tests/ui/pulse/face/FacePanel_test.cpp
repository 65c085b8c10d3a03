// The face panel driven as a user would: an active shot with a face actor
// (52 "_bs" dofs, one joint each with a one-term map), its form and data
// pane, the activations shown on the sliders and handed to the face view, the
// edits that go back into the skeleton's dof map and the settings store, the
// face-model loads through the file dialog and the pose callback from another
// thread.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DefaultFace.h"
#include "OrvantiResources.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "face/CWPluginFace.h"
#include "face/FaceWidget.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

// A skeleton of one root and one joint per face dof: joint k+1 = offset +
// factor x dof k. names replaces the dof names of the given shapes.
std::shared_ptr<Skeleton> faceSkeleton(const std::map<int, std::string>& names = {}, float factor = 1.0f,
                                       float offset = 0.0f) {
    // Dof k drives joint k+1 because the head root takes index 0. The tests rely on this shift:
    // dof 17, the jaw, is read back as joints[18].
    auto s = std::make_shared<Skeleton>();
    Joint root;
    root.setName("Head");
    s->addJoint(root);
    // The dofs must exist before the loop names them by index.
    s->resizeDofs(52);
    for (int i = 0; i < 52; ++i) {
        auto it = names.find(i);
        // A shape without an entry in names gets the first name the panel accepts for it, so a
        // test only lists the dofs it wants to spell differently.
        const std::string name = it != names.end() ? it->second : faceShapes()[size_t(i)].dofNames[0];
        s->setDofName(i, name);
        Joint j;
        j.setName(name);
        j.parent = 0;
        j.type = 't';
        j.axisType = 'x';
        // The two numbers of the map are what the panel takes as an actor's offset and scale. With
        // factor 1.5 and offset -0.1, a dof value of 0.2 gives 0.2 x 1.5 - 0.1 = 0.2.
        j.mapConstant = offset;
        j.influences.push_back(Influence{i, factor});
        s->addJoint(j);
    }
    return s;
}

// Builds the window, splitter and data pane a panel needs, and one shot that tests fill with
// addActor. Base classes are constructed before members, so ApplicationFirst comes before the
// QMainWindow, as Qt allows no widget before the application object. Settings, flags and the
// active shot are shared by the whole process, so the constructor and destructor put back those
// that would leak from one test into the next.
struct FacePanelTest : ::testing::Test, liveview_test::ApplicationFirst {
    QMainWindow window;
    QSplitter* splitter = nullptr;
    QWidget* data = nullptr;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginFace> panel;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    QTemporaryDir dir;

    FacePanelTest() {
        initOrvantiResources();
        // The widgets have Qt parents and go with the window, so the raw pointers here own
        // nothing.
        splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        data = new QWidget(splitter);
        new QVBoxLayout(data);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
        UiSettings& settings = UiSettings::instance();
        // An empty list restores no scales, so the sliders do not start from positions an earlier
        // test stored.
        settings.writeValue("tracking/faceScales", QString());
        // Qt's own dialog is made of widgets in this process, which a test can fill in and accept;
        // a native one is out of its reach.
        settings.setInt("qfileDialogFlags", int(QFileDialog::DontUseNativeDialog));
        NamedFlags::instance().declareInt("skeletons/selected", -1);
        // Set as well as declared, so that no actor is selected at the start whatever id an
        // earlier test left in the flag.
        NamedFlags::instance().setInt("skeletons/selected", -1);
    }
    ~FacePanelTest() override {
        // This body runs before the members are destroyed: the window and cw still exist while the
        // panel reference is dropped and the active shot is cleared.
        panel.reset();
        Shot::makeActive(nullptr);
    }
    // Kept out of the constructor so that a test can first write the settings the form reads when
    // it is built.
    void makePanel() {
        panel = std::make_shared<CWPluginFace>(cw.get());
        cw->addPlugin(panel);
    }
    // Adds an actor to the shot (which becomes active) and selects it.
    int addActor(std::shared_ptr<Skeleton> s, const std::vector<float>& pose, int mode = ACTOR_MODE_TRACKING,
                 std::shared_ptr<MeshBuffer> mesh = nullptr) {
        // The actor is filled in completely before the shot becomes active and the actor is
        // selected, so nothing that reacts to either sees it half built. This makes no face record
        // yet: a test calls shotChanged() for that, or leaves it out to start without one.
        const int id = shot->nextActorId();
        ShotActor& a = shot->getActor(id);
        a.skeleton = s;
        // With the default null mesh the actor has no blend shapes of its own, and the panel shows
        // the built-in model.
        a.character = std::make_shared<Character>(mesh, s, "Face");
        a.actorMode = mode;
        a.currentPose = pose;
        a.currentPoseTimestamp = 1000;
        Shot::makeActive(shot);
        NamedFlags::instance().setInt("skeletons/selected", id);
        return id;
    }
    VellimFaceSlider* slider(int i) { return panel->form.values[size_t(i)]; }
    VellimDoubleSpinBox* offsetBox(int i) { return panel->form.offsets[size_t(i)]; }
    std::string file(const char* name) { return dir.path().toStdString() + "/" + name; }
};

// A pose of 52 equal values with single ones replaced: pose(0.3f, {{17, 0.6f}}) is 0.3 everywhere
// but 0.6 at the jaw. The keys are not range checked and must lie in 0 to 51.
std::vector<float> pose(float all, const std::map<int, float>& some = {}) {
    std::vector<float> v(52, all);
    for (const auto& s : some) v[size_t(s.first)] = s.second;
    return v;
}

TEST_F(FacePanelTest, FormShowsTheStoredFilterFactorAndWritesItOnlyWhenEdited) {
    // More digits than the box shows: writing the shown value back would lose them.
    UiSettings::instance().setReal("tracking/faceBBoxFilterFactor", 0.123);
    // Built after the setting is written, since the box takes its first value from the store.
    makePanel();
    EXPECT_EQ(panel->getName(), "face");
    EXPECT_EQ(panel->form.loadFaceModel->text(), "Load Target Character");
    EXPECT_EQ(panel->form.resetOffsets->text(), "reset neutral");
    EXPECT_EQ(panel->form.mouthGroup->findChild<VellimFaceSlider*>("tongueOutValue"), slider(51));
    EXPECT_EQ(slider(17)->objectName(), "jawDownValue");
    EXPECT_EQ(slider(17)->caption.text(), "Jaw Open");
    // Sliders hold the scale in percent: 100 is a factor of 1, and the maximum of 200 a factor of
    // 2.
    EXPECT_EQ(slider(0)->value(), 100);
    EXPECT_EQ(slider(0)->maximum(), 200);
    EXPECT_TRUE(panel->form.advancedSettings->isHidden());
    EXPECT_NEAR(panel->form.bBoxFilterFactor->value(), 0.12, 1e-9);
    // Filling the box with 0.12 must not count as an edit; otherwise the store would now hold the
    // rounded number.
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("tracking/faceBBoxFilterFactor"), 0.123);
    // The graph takes the factor for a recorded shot (the live shot keeps its
    // parameters while it has no live input).
    Shot::makeActive(shot);
    panel->form.bBoxFilterFactor->setValue(0.45);
    EXPECT_DOUBLE_EQ(UiSettings::instance().getReal("tracking/faceBBoxFilterFactor"), 0.45);
    EXPECT_FLOAT_EQ(RealTimeNodeGraph::instance().getTrackingParameters().faceBBoxFilterFactor, 0.45f);
}

TEST_F(FacePanelTest, DataPaneFollowsActivationAndShowFace) {
    makePanel();
    const struct {
        const char* step;
        bool active, show;
        int handle; // the splitter's handle width: 6 shown, 0 collapsed
    } steps[] = {
        {"activate", true, true, 6},
        {"uncheck while active", true, false, 0},
        {"check while active", true, true, 6},
        {"deactivate with Show Face", false, true, 0},
        {"check on inactive panel", false, true, 0},
        {"uncheck on inactive panel", false, false, 0},
        {"check again", false, true, 6},
    };
    // Each step starts from the state the previous one left, so the order of the table matters.
    // The flags alone do not decide the handle: inactive with Show Face checked gives 0 after a
    // deactivation but 6 after a click that checks the box. The guards act only on a difference,
    // because click() toggles.
    for (const auto& s : steps) {
        if (panel->isActive() != s.active) panel->setActive(s.active);
        if (panel->form.showMapped->isChecked() != s.show) panel->form.showMapped->click();
        EXPECT_EQ(splitter->handleWidth(), s.handle) << s.step;
    }
    // Without a tracking controller no pose callback is registered.
    panel->setActive(true);
    EXPECT_EQ(panel->getPoseCallbackId(), -1);
}

TEST_F(FacePanelTest, FoldingAndAdvancedModeShowOffsetsOnlyInOpenGroups) {
    makePanel();
    FoldableGroupBox* eyes = panel->form.eyeGroup;
    // Groups start folded, their separators without room.
    ASSERT_FALSE(eyes->isOpen());
    for (QSpacerItem* s : panel->form.mouthSpacers) EXPECT_EQ(s->sizeHint(), QSize(0, 0));
    eyes->setOpen(true, true);
    ASSERT_EQ(panel->form.eyeSpacers.size(), 2u);
    EXPECT_EQ(panel->form.eyeSpacers[0]->sizeHint(), QSize(6, 6));
    // Folding has to take the room back as well, or a closed group would keep the gaps between its
    // hidden rows.
    eyes->setOpen(false, true);
    for (QSpacerItem* s : panel->form.eyeSpacers) EXPECT_EQ(s->sizeHint(), QSize(0, 0));
    eyes->setOpen(true, true);
    // Not in advanced mode: unfolding leaves the offset boxes hidden.
    EXPECT_TRUE(offsetBox(0)->isHidden());
    EXPECT_FALSE(slider(0)->isHidden());
    // Advanced mode shows boxes of open groups; the folded jaw group's stay as they are.
    panel->form.jawGroup->setOpen(false, true);
    // Called by name through the meta-object. Panel and test share a thread, so the slot runs
    // directly and its effect can be checked on the next line.
    QMetaObject::invokeMethod(panel.get(), "setAdvancedMode", Q_ARG(bool, true));
    EXPECT_FALSE(offsetBox(0)->isHidden());
    EXPECT_FALSE(panel->form.advancedSettings->isHidden());
    // Pictures are taken only on request. The brow group opened here is not looked at by the
    // checks below, so the test gives the same result with and without the variable.
    if (const char* folder = std::getenv("ORVANTI_SCREENSHOT_DIR")) {
        panel->form.browGroup->setOpen(true, true);
        panel->scrollPanel->resize(320, 900);
        // The form is sized to its full hint, so the grab shows all of it and not just the part
        // that fits the scroll area.
        panel->scrollPanel->widget()->resize(300, panel->scrollPanel->widget()->sizeHint().height());
        panel->scrollPanel->widget()->grab().save(QString(folder) + "/face_panel.png");
    }
    // Folding in advanced mode must collapse the separators too, although the offset boxes are
    // switched on.
    panel->form.mouthGroup->setOpen(false, true);
    ASSERT_EQ(panel->form.mouthSpacers.size(), 5u);
    for (QSpacerItem* s : panel->form.mouthSpacers) EXPECT_EQ(s->sizeHint(), QSize(0, 0));
}

TEST_F(FacePanelTest, DofsAreFoundByAnyOfTheirThreeNames) {
    makePanel();
    // The spelling without "_bs" is a name of its own and not a general rule: shape 17 takes it
    // from its first name (JawOpen), shape 8 from its second (EyeDownRight), so a bare
    // EyeLookDownRight is refused.
    const struct {
        int shape;
        const char* name;
        bool found;
    } cases[] = {
        {17, "JawOpen_bs", true}, {17, "JawDown_bs", true}, {17, "JawOpen", true},  {17, "JawClosed_bs", false},
        {8, "EyeLookDownRight_bs", true}, {8, "EyeDownRight_bs", true}, {8, "EyeDownRight", true},
        {8, "EyeLookDownRight", false},
    };
    for (const auto& c : cases) {
        // An accepted name without "_bs" leaves 51 face dofs: one more keeps the test of 52.
        std::map<int, std::string> names = {{c.shape, c.name}};
        auto s = faceSkeleton(names);
        if (std::string(c.name).find("_bs") == std::string::npos) {
            // The spare dof goes to the end, at index 52, so the face dofs keep indices 0 to 51
            // and the expected numbers below still hold.
            s->resizeDofs(53);
            s->setDofName(52, "Spare_bs");
        }
        // The skeleton is handed over directly, without a shot. Each case uses id 7 again, so the
        // call must replace what the previous case found.
        panel->addActorFace(7, s, nullptr);
        const ActorFace& e = panel->getFaces().at(7);
        EXPECT_EQ(e.dofIndices[size_t(c.shape)], c.found ? c.shape : -1) << c.name;
        // A dof that is not found takes its joint with it: both indices are -1. Otherwise the
        // joint is one past the shape because of the root.
        EXPECT_EQ(e.jointIndices[size_t(c.shape)], c.found ? c.shape + 1 : -1) << c.name;
    }
}

TEST_F(FacePanelTest, ActivationsAreValueTimesScalePlusOffsetCappedAtTwo) {
    makePanel();
    // Scale 1.5 and offset -0.1 on every joint.
    const int id = addActor(faceSkeleton({}, 1.5f, -0.1f), pose(0.2f, {{17, 1.8f}, {0, -0.2f}}));
    // Builds the record and reads scales and offsets from the joints' maps; the activations come
    // only with update().
    panel->shotChanged();
    ASSERT_EQ(panel->getFaces().count(id), 1u);
    const ActorFace& e = panel->getFaces().at(id);
    EXPECT_TRUE(e.usesDefaultModel);
    EXPECT_FLOAT_EQ(e.scales[3], 1.5f);
    EXPECT_FLOAT_EQ(e.offsets[3], -0.1f);
    panel->update();
    const struct {
        int shape;
        float activation;
    } cases[] = {
        {17, 2.0f},                 // 1.8 x 1.5 - 0.1 = 2.6, capped
        {0, -0.4f},                 // -0.2 x 1.5 - 0.1: no lower bound
        {5, 0.2f * 1.5f - 0.1f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(slider(c.shape)->level, c.activation) << c.shape;
        // The peak starts at 0 and only rises here, so an activation of -0.4 leaves it at 0.
        EXPECT_FLOAT_EQ(slider(c.shape)->peakLevel, std::max(0.0f, c.activation)) << c.shape;
    }
    // The face view got the activations: the default model's chin moved down.
    const std::shared_ptr<MeshBuffer> shown = e.faceWidget->getMesh();
    ASSERT_TRUE(shown);
    const MeshBuffer& rest = *panel->getDefaultFaceMesh();
    float drop = 0;
    // y points up, so rest minus shown is positive where a vertex went down. The largest such
    // distance is kept.
    for (size_t v = 0; v < rest.vertices.size(); ++v) drop = std::max(drop, rest.vertices[v][1] - shown->vertices[v][1]);
    // An activation of 1 would lower the chin by only about 14, so the limit of 20 tells 2 from 1.
    // The cap itself is checked on the slider above: an uncapped 2.6 would pass here too.
    EXPECT_GT(drop, 20.0f) << "jaw open at 2 lowers the chin by about twice 14 mm";
    // The view sits in the data pane.
    EXPECT_EQ(e.faceWidget->parentWidget(), data);
    // indexOf gives -1 for a widget that is a child of the pane but not in its layout.
    EXPECT_GE(data->layout()->indexOf(e.faceWidget.get()), 0);

    // The peak stays while the activation falls.
    {
        // Poses are changed under the actor lock, and the braces release it before update() reads
        // them.
        std::unique_lock<VellimMutex> lock(shot->actorLock);
        shot->findActor(id)->second.currentPose[17] = 0.0f;
    }
    panel->update();
    // 0 x 1.5 - 0.1 = -0.1, while the peak keeps the 2 reached before.
    EXPECT_FLOAT_EQ(slider(17)->level, -0.1f);
    EXPECT_FLOAT_EQ(slider(17)->peakLevel, 2.0f);
}

TEST_F(FacePanelTest, RecordsFollowTheActorsModeAndPose) {
    makePanel();
    const struct {
        const char* label;
        int mode;
        size_t values;
        bool kept;
    } cases[] = {
        {"tracking", ACTOR_MODE_TRACKING, 52, true}, {"scaling", ACTOR_MODE_SCALING, 60, true},
        {"playback", ACTOR_MODE_PLAYBACK, 52, false}, {"inactive", ACTOR_MODE_INACTIVE, 52, false},
        {"short pose", ACTOR_MODE_TRACKING, 51, false},
    };
    for (const auto& c : cases) {
        // A fresh shot for each case, so that no actor with another mode or pose length remains
        // from the case before.
        shot = std::make_shared<Shot>();
        const int id = addActor(faceSkeleton(), std::vector<float>(c.values, 0.5f), c.mode);
        panel->shotChanged();
        // Every face actor gets a record at the shot change, whatever its mode.
        EXPECT_EQ(panel->getFaces().count(id), 1u) << c.label;
        // A peak set by hand makes the reset visible: with a pose of 51 values, one too few,
        // update() drops the record and clears the peaks. A longer pose, here 60, is accepted.
        slider(3)->peakLevel = 1.0f;
        panel->update();
        EXPECT_EQ(panel->getFaces().count(id), c.kept ? 1u : 0u) << c.label;
        if (c.values < 52) { EXPECT_EQ(slider(3)->peakLevel, 0.0f) << c.label; }
        // A dropped record must take its view out of the data pane, or stale faces would pile up
        // there.
        EXPECT_EQ(data->findChildren<FaceWidget*>().size(), panel->getFaces().size()) << c.label;
    }
}

TEST_F(FacePanelTest, NeutralPoseZeroesTheRestExpression) {
    makePanel();
    const std::vector<float> rest = pose(0.3f, {{17, 0.6f}});
    const int id = addActor(faceSkeleton(), rest);
    panel->shotChanged();
    // The offset becomes the negated pose value: at scale 1 the jaw gives 0.6 - 0.6 = 0. The
    // levels are checked without a call to update(), so the edit must refresh them itself.
    panel->setNeutralPose();
    for (int i : {0, 17, 51}) EXPECT_NEAR(slider(i)->level, 0.0f, 1e-6f) << i;
    EXPECT_NEAR(offsetBox(17)->value(), -0.6, 1e-6);
    // Points at the shot's own skeleton, so the edits below show through it without fetching it
    // again.
    Skeleton* s = shot->getSkeleton(id);
    EXPECT_FLOAT_EQ(s->joints[18].mapConstant, -0.6f);
    // A scale s != 1 leaves v x (s - 1) at rest.
    slider(17)->setValue(150);
    // The offset stays at -0.6 when the scale changes: 0.6 x 1.5 - 0.6 = 0.3.
    EXPECT_NEAR(slider(17)->level, 0.6f * 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(s->joints[18].influences[0].weight, 1.5f);
    EXPECT_TRUE(shot->needsSaving);
    // Reset neutral puts the offsets back to 0 in the boxes and the dof map.
    panel->form.resetOffsets->click();
    EXPECT_DOUBLE_EQ(offsetBox(17)->value(), 0.0);
    EXPECT_FLOAT_EQ(s->joints[18].mapConstant, 0.0f);
    // Only the offsets are reset. The scale of 1.5 remains, so the level is 0.6 x 1.5 = 0.9.
    EXPECT_NEAR(slider(17)->level, 0.9f, 1e-5f);
}

TEST_F(FacePanelTest, ScaleListIsStoredPerModelAndResetScalesWaitsForAnEdit) {
    makePanel();
    const int id = addActor(faceSkeleton(), pose(0.5f));
    panel->shotChanged();
    UiSettings& settings = UiSettings::instance();
    slider(2)->setValue(85);
    const std::string list = settings.getText("tracking/faceScales").toStdString();
    // rfind with position 0 tests for a prefix. A slider at 85 is stored as 0.85, in the order of
    // the shapes.
    EXPECT_EQ(list.rfind("1,1,0.85,1,", 0), 0u) << list;
    // 51 commas separate 52 entries: the whole list is written, not just the slider that moved.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), 51);
    EXPECT_FLOAT_EQ(shot->getSkeleton(id)->joints[3].influences[0].weight, 0.85f);
    // Moving one offset box rewrites the scales of all 52 from the sliders.
    offsetBox(40)->setValue(0.2);
    EXPECT_FLOAT_EQ(panel->getFaces().at(id).scales[2], 0.85f);
    EXPECT_FLOAT_EQ(shot->getSkeleton(id)->joints[41].mapConstant, 0.2f);
    // Sliders and dof map go back to 1 at once, but the stored list still holds 0.85.
    panel->form.resetScales->click();
    EXPECT_EQ(slider(2)->value(), 100);
    EXPECT_FLOAT_EQ(shot->getSkeleton(id)->joints[3].influences[0].weight, 1.0f);
    EXPECT_EQ(settings.getText("tracking/faceScales").toStdString(), list) << "unchanged until the next edit";
    slider(5)->setValue(101);
    // The edit of slider 5 writes the full list, and so brings the earlier reset of slider 2 into
    // the store.
    EXPECT_EQ(settings.getText("tracking/faceScales").toStdString().rfind("1,1,1,1,1,1.01,", 0), 0u);
}

TEST_F(FacePanelTest, RestoringAScaleListSetsTheSlidersItNames) {
    makePanel();
    std::string long60;
    // The entries past the 52nd differ from the others, so a reader that ran on or wrapped around
    // would leave a slider at 190 instead of 50.
    for (int i = 0; i < 60; ++i) long60 += (i ? "," : "") + std::to_string(i < 52 ? 0.5 : 1.9);
    const struct {
        const char* label;
        std::string text;
        std::vector<std::pair<int, int>> expected; // slider, value
    } cases[] = {
        {"more than 52", long60, {{0, 50}, {51, 50}}},
        {"shorter", "0.29,1.5", {{0, 28}, {1, 150}, {2, 77}}},
        {"empty", "", {{0, 77}, {1, 77}}},
    };
    for (const auto& c : cases) {
        // 77 marks a slider the list did not touch. It is set blocked, so that it does not count
        // as an edit.
        for (int i = 0; i < 52; ++i) slider(i)->setValueBlocked(77, true);
        // A factor is multiplied by 100 and cut to a whole number, not rounded: 0.29 x 100 falls
        // just below 29 in binary floating point and gives 28. A short list leaves the remaining
        // sliders alone, and an empty one leaves them all.
        panel->restoreScales(c.text);
        for (const auto& e : c.expected) EXPECT_EQ(slider(e.first)->value(), e.second) << c.label << " " << e.first;
    }
}

TEST_F(FacePanelTest, AMeshWithoutShapesFallsBackToTheBuiltInModelAndItsScales) {
    makePanel();
    // A single triangle without blend shapes: the actor has a mesh, but none that could show an
    // expression.
    auto body = std::make_shared<MeshBuffer>();
    body->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    body->faces = {{0, 1, 2}};
    const struct {
        const char* label;
        QString stored;
        int blinkLeft, secondSlider;
    } cases[] = {
        {"stored list", "0.5,1.25", 50, 125},
        // An empty store restores nothing (read as one empty entry it would set
        // "Blink Left" to 0, to be stored with the next edit).
        {"empty store", "", 100, 100},
    };
    for (const auto& c : cases) {
        // The sliders belong to the panel and outlive the shot, so the second case would otherwise
        // start from the 50 and 125 of the first.
        for (int i = 0; i < 52; ++i) slider(i)->setValueBlocked(100, true);
        // Written before shotChanged(), which restores the list when it falls back to the built-in
        // model.
        UiSettings::instance().writeValue("tracking/faceScales", c.stored);
        shot = std::make_shared<Shot>();
        const int id = addActor(faceSkeleton(), pose(0.1f), ACTOR_MODE_TRACKING, body);
        panel->shotChanged();
        const ActorFace& e = panel->getFaces().at(id);
        EXPECT_TRUE(e.usesDefaultModel) << c.label;
        ASSERT_TRUE(e.faceWidget->getMesh()) << c.label;
        EXPECT_EQ(e.faceWidget->getMesh()->blendShapes.size(), 52u) << c.label;
        EXPECT_EQ(slider(0)->value(), c.blinkLeft) << c.label;
        EXPECT_EQ(slider(1)->value(), c.secondSlider) << c.label;
    }
}

TEST_F(FacePanelTest, AShapeWithoutDofJointOrValueStaysInert) {
    makePanel();
    // Shape 4's dof has another name; shape 9's joint has a two-term map.
    auto s = faceSkeleton({{4, "EyeLookUpLeftTypo_bs"}});
    // With two terms there is no single weight that could serve as the shape's scale, so joint 10
    // must not be taken for shape 9.
    s->joints[10].influences.push_back(Influence{0, 1.0f});
    const int id = addActor(s, pose(0.5f));
    panel->shotChanged();
    const ActorFace& e = panel->getFaces().at(id);
    EXPECT_EQ(e.dofIndices[4], -1);
    EXPECT_EQ(e.jointIndices[9], -1);
    panel->update();
    EXPECT_FLOAT_EQ(slider(4)->level, 0.0f);
    EXPECT_FLOAT_EQ(slider(9)->level, 0.0f);
    // The neighbour with both indices follows the same pose of 0.5, so the zeros above come from
    // the missing indices and not from a pose that was never read.
    EXPECT_FLOAT_EQ(slider(8)->level, 0.5f);
    // Edits write no joint through the missing indices.
    const Skeleton before = *shot->getSkeleton(id);
    slider(4)->setValue(140);
    slider(9)->setValue(140);
    offsetBox(9)->setValue(0.3);
    panel->setNeutralPose();
    const Skeleton& after = *shot->getSkeleton(id);
    EXPECT_EQ(after.joints[10].influences.size(), 2u);
    EXPECT_FLOAT_EQ(after.joints[10].mapConstant, before.joints[10].mapConstant);
    EXPECT_FLOAT_EQ(after.joints[5].mapConstant, before.joints[5].mapConstant);
    EXPECT_FLOAT_EQ(after.joints[5].influences[0].weight, before.joints[5].influences[0].weight);
}

TEST_F(FacePanelTest, EditsWithoutASelectedFaceActorChangeNothing) {
    makePanel();
    const int id = addActor(faceSkeleton(), pose(0.5f));
    panel->shotChanged();
    const std::string stored = UiSettings::instance().getText("tracking/faceScales").toStdString();
    const struct {
        const char* label;
        int selected;
    } cases[] = {{"none", -1}, {"unknown id", id + 100}};
    for (const auto& c : cases) {
        NamedFlags::instance().setInt("skeletons/selected", c.selected);
        // A slider reports only a real change, so each pass moves it on from where it stands, to
        // 110 and then to 120.
        slider(3)->setValue(slider(3)->value() + 10);
        panel->setNeutralPose();
        panel->form.resetOffsets->click();
        panel->form.loadFaceModel->click(); // returns before any dialog
        EXPECT_FLOAT_EQ(shot->getSkeleton(id)->joints[4].influences[0].weight, 1.0f) << c.label;
        // The sliders have moved, yet neither the dof map nor the stored list follows: an edit
        // needs a selected actor with a face before it writes anything.
        EXPECT_EQ(UiSettings::instance().getText("tracking/faceScales").toStdString(), stored) << c.label;
    }
}

TEST_F(FacePanelTest, LoadingAFaceModelShowsItAndRestoresItsScales) {
    makePanel();
    const int id = addActor(faceSkeleton(), pose(0.5f));
    panel->shotChanged();
    std::string error;
    const std::string one = file("face.fbx");
    defaultface::Options o;
    o.shapeCount = 60;
    ASSERT_TRUE(defaultface::writeDefaultFace(one, o, error)) << error;
    const std::string three = file("three.fbx");
    // The options are reused, so this file also has 60 shapes and differs from the first only in
    // its three characters.
    o.characterWrappers = 3;
    ASSERT_TRUE(defaultface::writeDefaultFace(three, o, error)) << error;

    // Three characters: a warning, nothing changes.
    {
        LogCapture log;
        // The answer is prepared before the click, because the click does not return until the
        // dialog is closed.
        mw_test::answerNextFileDialog(QString::fromStdString(three));
        panel->form.loadFaceModel->click();
        EXPECT_EQ(log.count("expected exactly one character in FBX file " + three + " (found 3)"), 1) << log.text();
        EXPECT_TRUE(panel->getFaces().at(id).usesDefaultModel);
    }
    // Cancelled: nothing changes either.
    mw_test::answerNextFileDialog(QString());
    panel->form.loadFaceModel->click();
    EXPECT_TRUE(panel->getFaces().at(id).usesDefaultModel);

    // A file without any skeleton loads; its scales are found under the id
    // of its path.
    char key[64];
    // The key is the plain name followed by the path's id in hexadecimal, which gives each loaded
    // model its own list, apart from that of the built-in model. With at most 16 digits it fits
    // well within 64 characters.
    std::snprintf(key, sizeof key, "tracking/faceScales%zx", size_t(normalizeShotPath(one)));
    UiSettings::instance().defineText(key, QString());
    UiSettings::instance().writeValue(key, "0.5,0.29");
    // A known start away from 50, set without an edit that would overwrite the list just stored.
    slider(0)->setValueBlocked(100, true);
    mw_test::answerNextFileDialog(QString::fromStdString(one));
    panel->form.loadFaceModel->click();
    const ActorFace& e = panel->getFaces().at(id);
    EXPECT_FALSE(e.usesDefaultModel);
    ASSERT_TRUE(e.faceWidget->getMesh());
    EXPECT_EQ(e.faceWidget->getMesh()->blendShapes.size(), 60u);
    EXPECT_EQ(e.scalesKey, normalizeShotPath(one));
    EXPECT_EQ(slider(0)->value(), 50);
    EXPECT_EQ(slider(1)->value(), 28);
    EXPECT_EQ(UiSettings::instance().getText("tracking/faceModel").toStdString(), one);
    // The restored positions reach the record with the next edit.
    EXPECT_FLOAT_EQ(e.scales[0], 1.0f);
    offsetBox(30)->setValue(0.1);
    // Editing any one box takes all 52 scales from the sliders, so the restored 50 arrives here as
    // 0.5.
    EXPECT_FLOAT_EQ(e.scales[0], 0.5f);
    // The list is written back from slider positions: 0.29 had become 28 and is now stored as
    // 0.28.
    EXPECT_EQ(UiSettings::instance().getText(QString(key)).toStdString().rfind("0.5,0.28,1,", 0), 0u);
}

TEST_F(FacePanelTest, LoadingForAnActorWithoutARecordBuildsItsRecordFirst) {
    makePanel();
    // shotChanged() is left out on purpose, so the load finds no record for the selected actor.
    const int id = addActor(faceSkeleton({}, 0.5f), pose(0.5f));
    ASSERT_EQ(panel->getFaces().count(id), 0u);
    std::string error;
    const std::string one = file("face.fbx");
    ASSERT_TRUE(defaultface::writeDefaultFace(one, defaultface::Options(), error)) << error;
    mw_test::answerNextFileDialog(QString::fromStdString(one));
    panel->form.loadFaceModel->click();
    ASSERT_EQ(panel->getFaces().count(id), 1u);
    const ActorFace& e = panel->getFaces().at(id);
    EXPECT_FALSE(e.usesDefaultModel);
    EXPECT_EQ(e.dofIndices[17], 17);
    // The scale comes from the actor's own joint, so the load built a full record and did not just
    // attach a mesh.
    EXPECT_FLOAT_EQ(e.scales[17], 0.5f);
    ASSERT_TRUE(e.faceWidget && e.faceWidget->getMesh());
    EXPECT_EQ(e.faceWidget->parentWidget(), data);
    // 0.5 x 0.5 = 0.25, shown without an update() from the test.
    EXPECT_FLOAT_EQ(slider(17)->level, 0.25f) << "the load ends with an update";
}

TEST_F(FacePanelTest, PosesFromTheTrackingThreadAndFramesUpdateQueued) {
    makePanel();
    const int id = addActor(faceSkeleton(), pose(0.25f));
    panel->shotChanged();
    trackingOutput_t out;
    std::thread tracker([&] { panel->poseCallback(out); });
    // After the join the callback has finished, so a level still at 0 shows that it only queued
    // the update and touched no widget from the other thread.
    tracker.join();
    EXPECT_FLOAT_EQ(slider(3)->level, 0.0f) << "not before the GUI thread runs the slot";
    QCoreApplication::processEvents();
    // The value comes from the actor's pose in the shot; the output passed to the callback was
    // left as constructed.
    EXPECT_FLOAT_EQ(slider(3)->level, 0.25f);

    // A frame change acts once the frame's poses are stored.
    panel->playbackFrameChanged();
    {
        std::unique_lock<VellimMutex> lock(shot->actorLock);
        shot->findActor(id)->second.currentPose[3] = 0.75f;
    }
    EXPECT_FLOAT_EQ(slider(3)->level, 0.25f);
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(slider(3)->level, 0.75f);
}

} // namespace
