// The "chart 2.0" panel on shots of the clinical test actor held in memory:
// activation prepares the actor on a "Prepare Chart" worker, the curves follow
// the walk, the Add Curve box names and colours curves, the stored model reads
// and writes, and the preparation survives the shot changing under it and the
// panel going while a worker runs. Workers are held and released through the
// panel's test hooks, never waited for by time.
#include "chart2/CWPluginChart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "chart2/ChartCurveKinds.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/ChartWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/VellimThread.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/shotmanagement/ShotManagementTestSupport.h"

namespace {

int preparingThreads() {
    int n = 0;
    for (const std::string& t : listRunningThreads())
        if (t == "Prepare Chart") ++n;
    return n;
}

// Waits for the registry to let go of ended workers: they unregister right
// after their function returned.
void waitUntilNoPreparingThread() {
    for (int i = 0; i < 60000 && preparingThreads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The main window's widgets the panel reaches: the viewport area and the
// scrolled data area in the main splitter, and a status bar.
struct Application {
    Application() { sm_test::ensureApplication(); }
};

struct Window : Application {
    QMainWindow window;
    QSplitter* splitter = nullptr;
    QWidget* viewportArea = nullptr;
    QWidget* dataArea = nullptr;
    std::unique_ptr<CWInterface> cw;
    Window() {
        window.resize(1200, 800);
        splitter = new QSplitter(Qt::Horizontal, &window);
        splitter->setObjectName("mainSplitter");
        viewportArea = new QWidget(splitter);
        viewportArea->setObjectName("centralWidget");
        auto* scroll = new QScrollArea(splitter);
        scroll->setWidgetResizable(true);
        dataArea = new QWidget();
        dataArea->setObjectName("dataArea");
        new QVBoxLayout(dataArea);
        scroll->setWidget(dataArea);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(viewportArea, status, splitter, dataArea, &window);
    }
    ~Window() { cw.reset(); }
};

struct Walk {
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    charttest::WalkTruth truth;
    std::shared_ptr<Shot> shot;
    int actor = -1;
    explicit Walk(uint64_t shotId, int cycles = 2, std::shared_ptr<Skeleton> s = nullptr) {
        if (s) skeleton = s;
        charttest::WalkParams walkParams;
        walkParams.cycles = cycles;
        truth = charttest::makeWalk(*skeleton, walkParams);
        shot = charttest::makeShot(skeleton, truth.poses, Rational{100, 1}, shotId, actor);
    }
};

struct ActiveShot {
    explicit ActiveShot(std::shared_ptr<Shot> shot) { Shot::makeActive(std::move(shot)); }
    ~ActiveShot() { Shot::makeActive(nullptr); }
};

// The panel over a window, with the stored model it starts from.
struct Panel {
    Window w;
    std::shared_ptr<CWPluginChart> p;
    explicit Panel(const std::string& stored) {
        NamedFlags::instance().setInt("playbackShot/currentFrame", 0);
        UiSettings::instance().setString("chart/charts", QString::fromStdString(stored));
        UiSettings::instance().setInt("chart/distanceUnit", 0);
        UiSettings::instance().setBool("chart/autoScaleY", true);
        p = std::make_shared<CWPluginChart>(w.cw.get());
    }
    ~Panel() {
        if (p) p->waitForPreparations();
    }
    // Activation with the workers held: returns the preparation started.
    uint64_t activateHeld() {
        p->setHoldingPreparations(true);
        p->setActive(true);
        p->setHoldingPreparations(false);
        return p->lastPreparation();
    }
    // Lets every worker finish and the GUI thread take in what they posted.
    void finish() {
        p->waitForPreparations();
        QCoreApplication::processEvents();
    }
    ChartWidget* widget(int chartId) { return p->chartWidgets.at(chartId); }
    std::vector<float> values(int chartId, int curveId) {
        ChartWidget* cw = widget(chartId);
        auto c = cw->curves.find(curveId);
        return c == cw->curves.end() ? std::vector<float>() : c->second.values;
    }
    bool hasRecord() {
        VellimMutexLocker lock(p->actorMutex);
        return p->metricsActor != nullptr;
    }
    std::string stored() { return UiSettings::instance().getText("chart/charts").toStdString(); }
    QTreeWidgetItem* top(int i) { return p->form.charts->topLevelItem(i); }
};

// The knee angle of the walk in degrees as numpy computes it from the dof.
std::vector<double> numpyKneeDegrees(const Walk& walk, const std::string& dof, bool& ran) {
    const int d = walk.skeleton->getJointIndex(dof);
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/dof.txt";
    {
        std::ofstream out(path);
        out.precision(9);
        for (const auto& pose : walk.truth.poses) {
            const int dof = walk.skeleton->joints[size_t(d)].influences[0].dof;
            out << pose[size_t(dof)] << "\n";
        }
    }
    const std::string cmd = "/usr/bin/python3 -c \"import numpy,sys; a=numpy.loadtxt(sys.argv[1]); "
                            "print(' '.join(repr(float(v)) for v in -numpy.degrees(a)))\" " +
                            path + " 2>/dev/null";
    std::vector<double> out;
    ran = false;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    ran = pclose(f) == 0;
    std::istringstream in(text);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

const char* const KNEES = "Gait{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}}";

} // namespace

// Activation with a walk open starts one "Prepare Chart" worker, which is gone
// after it finished; the stored knee curves then follow the walk's knee dofs
// (flexion is minus the knee's x rotation) within a degree across the analysis
// window, and their rows show the value at the current frame.
TEST(ChartPanel, ActivationPreparesTheWalkOnce) {
    Walk walk(0xc4a0001);
    ActiveShot active(walk.shot);
    Panel panel(KNEES);
    ASSERT_EQ(panel.p->chartWidgets.size(), 1u);
    const uint64_t first = panel.activateHeld();
    EXPECT_EQ(first, 1u);
    panel.p->waitUntilHeld(first);
    EXPECT_EQ(preparingThreads(), 1);
    panel.p->releasePreparation(first);
    panel.finish();
    waitUntilNoPreparingThread();
    EXPECT_EQ(preparingThreads(), 0);
    EXPECT_EQ(panel.p->lastPreparation(), 1u) << "one preparation only";
    EXPECT_FALSE(panel.p->needsPreparation);
    ASSERT_TRUE(panel.hasRecord());

    QTreeWidgetItem* knees = panel.top(0)->child(0);
    ASSERT_EQ(knees->childCount(), 2);
    EXPECT_EQ(knees->child(0)->text(0).toStdString(), "Left Knee Flexion Angle");
    EXPECT_EQ(knees->child(1)->text(0).toStdString(), "Right Knee Flexion Angle");
    const int frames = int(walk.truth.poses.size());
    const std::vector<float> left = panel.values(42, 13), right = panel.values(42, 14);
    ASSERT_EQ(int(left.size()), frames);
    ASSERT_EQ(int(right.size()), frames);
    // The window starts at the analysis start.
    EXPECT_EQ(panel.widget(42)->settings.firstFrame, 10);

    bool ran = false;
    const std::vector<double> truthLeft = numpyKneeDegrees(walk, "LeftLeg_rx", ran);
    const std::vector<double> truthRight = numpyKneeDegrees(walk, "RightLeg_rx", ran);
    if (!ran) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy is not available";
    ASSERT_EQ(int(truthLeft.size()), frames);
    // The made-up walk turns its knees with a corner where a foot strikes or
    // leaves the ground; the metrics smooth the points, which rounds those
    // corners by up to 2.7 degrees on that very frame. Those frames are held
    // to 3 degrees, every other one to 1.
    std::set<int> events;
    for (int side = 0; side < 2; ++side) {
        // The stride before the first one leaves its toe-off in the take too.
        for (int f : walk.truth.heelStrikes[side]) events.insert(f);
        for (int f : walk.truth.toeOffs[side]) events.insert({f, f - charttest::WalkParams().framesPerStride});
    }
    double worst = 0, worstAtEvents = 0;
    for (int f = 10; f < frames - 10; ++f) {
        const double e = std::max(std::fabs(left[size_t(f)] - truthLeft[size_t(f)]),
                                  std::fabs(right[size_t(f)] - truthRight[size_t(f)]));
        double& kept = events.count(f) ? worstAtEvents : worst;
        kept = std::max(kept, e);
    }
    EXPECT_LT(worst, 1.0) << "degrees; foot events at " << ::testing::PrintToString(events);
    EXPECT_LT(worstAtEvents, 3.0) << "degrees";
    // The knees bend by tens of degrees in this walk: the comparison is not
    // between two flat lines.
    EXPECT_GT(*std::max_element(truthLeft.begin(), truthLeft.end()), 30.0);

    NamedFlags::instance().setInt("playbackShot/currentFrame", 60);
    panel.p->playbackFrameChanged();
    char want[64];
    std::snprintf(want, sizeof want, "%.3f\xc2\xb0", double(left[60]));
    EXPECT_EQ(knees->child(0)->text(1).toStdString(), want);
}

// Add Curve as the user sets the box: names, sides, slots and colours by side
// (left reds, right blues, unpaired greys); curves go into a new "Unnamed
// Chart" of a new "Unnamed Chart Group" when nothing is selected; the distance
// unit scales the bone curves and their unit text, not the angles.
TEST(ChartPanel, AddCurveNamesSidesSlotsAndColours) {
    Walk walk(0xc4a0002);
    ActiveShot active(walk.shot);
    Panel panel("");
    panel.p->setActive(true);
    panel.finish();
    ASSERT_TRUE(panel.hasRecord());
    ChartPanelForm& f = panel.p->form;
    struct Added {
        std::string name;
        int side, slot;
        chart2::Color color;
    };
    struct Case {
        const char* what;
        int kind, joint, side, direction;
        std::vector<Added> added;
    } cases[] = {
        {"knees", 0, 3, 2, 0,
         {{"Left Knee Flexion Angle", 0, 3, {1, 0, 0}}, {"Right Knee Flexion Angle", 1, 6, {0, 0, 0.6f}}}},
        {"knees again", 0, 3, 2, 0,
         {{"Left Knee Flexion Angle", 0, 3, {1, 0.65f, 0}}, {"Right Knee Flexion Angle", 1, 6, {0, 0.7f, 0.77f}}}},
        {"spine", 0, 0, 2, 3, {{"Mid Upper Spine Total Angle", 2, 0, {1, 1, 1}}}},
        {"left pelvis", 3, 12, 0, 0, {{"Left Pelvis X Position", 0, 21, {0.7f, 0, 0.65f}}}},
        {"right pelvis", 3, 12, 1, 0, {{"Right Pelvis X Position", 1, 19, {0.2f, 0.7f, 0}}}},
        {"right hand torque", 7, 11, 1, 0, {{"Right Hand Torque", 1, 14, {0, 0.6f, 0.5f}}}},
        {"force plates", 9, 3, 2, 0,
         {{"Left Force Plate Channel", 0, 3, {0.6f, 0, 1}}, {"Right Force Plate Channel", 1, 6, {0, 0, 0.6f}}}},
    };
    int expectedId = 13;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.curveType->setCurrentIndex(c.kind);
        f.joint->setCurrentIndex(c.joint);
        f.side->setCurrentIndex(c.side);
        f.direction->setCurrentIndex(c.direction);
        f.addCurve->click();
        for (const Added& a : c.added) {
            ASSERT_TRUE(panel.p->curveEntries.count(expectedId));
            const ChartCurveEntry& e = panel.p->curveEntries.at(expectedId);
            EXPECT_EQ(e.name, a.name);
            EXPECT_EQ(e.side, a.side);
            EXPECT_EQ(e.jointIndex, a.slot);
            for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(e.color[i], a.color[size_t(i)]) << i;
            ++expectedId;
        }
    }
    ASSERT_EQ(f.charts->topLevelItemCount(), 1);
    EXPECT_EQ(panel.top(0)->text(0).toStdString(), "Unnamed Chart Group");
    EXPECT_EQ(panel.top(0)->child(0)->text(0).toStdString(), "Unnamed Chart");
    EXPECT_EQ(panel.top(0)->child(0)->childCount(), expectedId - 13);
    // Device kinds are named and stored but have no values.
    EXPECT_TRUE(panel.values(42, expectedId - 1).empty());
    EXPECT_EQ(panel.stored().substr(0, 40), "Unnamed Chart Group{Unnamed Chart{0,3,0,");

    // A bone velocity curve (the left knee: the femur's distal end, moving
    // forward) in m/s, then in cm/s; the knee angle stays in degrees.
    f.curveType->setCurrentIndex(5);
    f.joint->setCurrentIndex(3);
    f.side->setCurrentIndex(0);
    f.direction->setCurrentIndex(0);
    f.boneEnd->setCurrentIndex(2);
    f.addCurve->click();
    const int velocity = expectedId;
    ASSERT_TRUE(panel.p->curveEntries.count(velocity));
    EXPECT_EQ(panel.p->curveEntries.at(velocity).name, "Left Femur X Velocity");
    const std::vector<float> metres = panel.values(42, velocity), knee = panel.values(42, 13);
    ASSERT_FALSE(metres.empty());
    NamedFlags::instance().setInt("playbackShot/currentFrame", 50);
    panel.p->playbackFrameChanged();
    QTreeWidgetItem* row = panel.top(0)->child(0)->child(velocity - 13);
    EXPECT_TRUE(row->text(1).endsWith("m/s") && !row->text(1).endsWith("cm/s")) << row->text(1).toStdString();
    f.distanceUnit->setCurrentIndex(1);
    EXPECT_EQ(UiSettings::instance().getInt("chart/distanceUnit"), 1);
    const std::vector<float> centimetres = panel.values(42, velocity);
    ASSERT_EQ(centimetres.size(), metres.size());
    double moving = 0;
    for (size_t i = 0; i < metres.size(); ++i) {
        EXPECT_NEAR(centimetres[i], 100 * metres[i], 1e-3 * std::max(1.0f, std::fabs(100 * metres[i]))) << i;
        moving = std::max(moving, double(std::fabs(metres[i])));
    }
    EXPECT_GT(moving, 0.1) << "the knee walks forward";
    EXPECT_EQ(panel.values(42, 13), knee);
    EXPECT_TRUE(row->text(1).endsWith("cm/s")) << row->text(1).toStdString();
    f.distanceUnit->setCurrentIndex(0);
}

// The stored model: a stored text reads into the tree and writes back byte for
// byte; a renamed chart loses ":" and "{"; deleting curves, the last chart of
// a group and a group keeps the text in step, and the row below a deleted group
// becomes current.
TEST(ChartPanel, StoredModelRenamesAndDeletions) {
    const std::string text = "Gait{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}Empty{}}Other{}Third{Hips{0,2,0,0,0,1,0.65,0}}";
    Panel panel(text);
    panel.p->saveChartList();
    EXPECT_EQ(panel.stored(), text);
    // Ids: groups from 23, charts from 42, curves from 13.
    EXPECT_EQ(panel.top(0)->data(0, CWPluginChart::ID_ROLE).toInt(), 23);
    EXPECT_EQ(panel.top(0)->child(0)->data(0, CWPluginChart::ID_ROLE).toInt(), 42);
    EXPECT_EQ(panel.top(0)->child(0)->child(0)->data(0, CWPluginChart::ID_ROLE).toInt(), 13);
    EXPECT_EQ(panel.p->chartWidgets.size(), 3u);

    QTreeWidgetItem* knees = panel.top(0)->child(0);
    panel.p->editedItem = knees;
    knees->setText(0, "Knee: left{right");
    panel.p->editedChartList(0);
    EXPECT_EQ(knees->text(0).toStdString(), "Knee_ left_right");
    EXPECT_EQ(panel.widget(42)->settings.title, "Knee_ left_right");
    EXPECT_EQ(panel.stored(), "Gait{Knee_ left_right{0,3,0,0,0,1,0,0;0,6,1,0,0,0,0,0.6}Empty{}}Other{}"
                              "Third{Hips{0,2,0,0,0,1,0.65,0}}");

    panel.p->deleteCurve(knees->child(0));
    EXPECT_EQ(panel.widget(42)->curves.size(), 1u);
    EXPECT_EQ(panel.p->curveEntries.count(13), 0u);
    EXPECT_EQ(panel.stored(), "Gait{Knee_ left_right{0,6,1,0,0,0,0,0.6}Empty{}}Other{}Third{Hips{0,2,0,0,0,1,0.65,0}}");
    panel.p->deleteChart(panel.top(0)->child(1));
    panel.p->deleteChart(panel.top(0)->child(0));
    EXPECT_EQ(panel.stored(), "Gait{}Other{}Third{Hips{0,2,0,0,0,1,0.65,0}}");
    EXPECT_EQ(panel.p->chartWidgets.size(), 1u);
    EXPECT_TRUE(panel.p->curveEntries.count(15));
    // Deleting the first group makes "Other" current; deleting "Third" takes its chart and curve.
    panel.p->deleteChartGroup(panel.top(0));
    EXPECT_EQ(panel.p->form.charts->currentItem(), panel.top(0));
    EXPECT_EQ(panel.top(0)->text(0).toStdString(), "Other");
    panel.p->deleteChartGroup(panel.top(1));
    EXPECT_EQ(panel.stored(), "Other{}");
    EXPECT_TRUE(panel.p->chartWidgets.empty());
    EXPECT_TRUE(panel.p->curveEntries.empty());
}

// Zooming one chart moves every chart of the selected group, not the others;
// selecting a curve shows only its group's charts and highlights it.
TEST(ChartPanel, ZoomMovesEveryChartOfTheGroup) {
    Walk walk(0xc4a0003);
    ActiveShot active(walk.shot);
    Panel panel("A{One{0,3,0,0,0,1,0,0}Two{0,6,1,0,0,0,0,0.6}}B{Three{0,2,0,0,0,1,0,0}}");
    panel.p->setActive(true);
    panel.finish();
    panel.p->form.charts->setCurrentItem(panel.top(0)->child(1)->child(0));
    EXPECT_EQ(panel.p->selectedChartGroupId, 23);
    EXPECT_EQ(panel.widget(43)->highlightedCurve, 14);
    EXPECT_FALSE(panel.widget(42)->isHidden());
    EXPECT_FALSE(panel.widget(43)->isHidden());
    EXPECT_TRUE(panel.widget(44)->isHidden());
    panel.widget(44)->settings.firstFrame = 0;
    panel.widget(44)->settings.lastFrame = 200;
    emit panel.widget(42)->zoomed(30, 90);
    for (int chart : {42, 43}) {
        EXPECT_EQ(panel.widget(chart)->settings.firstFrame, 30) << chart;
        EXPECT_EQ(panel.widget(chart)->settings.lastFrame, 90) << chart;
    }
    EXPECT_EQ(panel.widget(44)->settings.firstFrame, 0);
    EXPECT_EQ(panel.widget(44)->settings.lastFrame, 200);
    // A click in a chart goes to its frame through the panel manager.
    emit panel.widget(42)->gotoFrame(77);
    EXPECT_EQ(NamedFlags::instance().getInt("playbackShot/currentFrame"), 77);
    panel.p->form.charts->setCurrentItem(nullptr);
    for (int chart : {42, 43, 44}) EXPECT_TRUE(panel.widget(chart)->isHidden()) << chart;
}

// Shots that give nothing to chart: the record stays empty with the warning of
// the case, and nothing crashes.
TEST(ChartPanel, ShotsWithNothingToChart) {
    auto headless = clinical::loadActor();
    for (Joint& j : headless->joints)
        if (j.name == "HeadEE") j.name = "HeadTip";
    struct Case {
        const char* what;
        int kind; // 0 no actors, 1 live shot, 2 ten frames, 3 no "HeadEE", 4 wrong rest pose
        const char* warning;
    } cases[] = {
        {"no actors", 0, nullptr},
        {"the live shot", 1, nullptr},
        {"ten frames", 2, "CWPluginChart::prepareDataInBackground: could not prepare NUVA actor!"},
        {"no HeadEE", 3, "CWPluginChart::prepareDataInBackground: could not prepare NUVA actor!"},
        {"rest pose of the wrong length", 4, "CWPluginChart::prepareDataInBackground: could not prepare NUVA actor!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Shot> shot;
        if (c.kind == 0) {
            shot = std::make_shared<Shot>();
            shot->shotId = 0xc4a0010;
        } else if (c.kind == 2) {
            Walk walk(0xc4a0011);
            walk.truth.poses.resize(10);
            int actor = -1;
            shot = charttest::makeShot(walk.skeleton, walk.truth.poses, Rational{100, 1}, 0xc4a0012, actor);
        } else if (c.kind == 3) {
            shot = Walk(0xc4a0013, 2, headless).shot;
        } else if (c.kind == 4) {
            // The baking refuses dofs that do not match the skeleton (it throws).
            Walk walk(0xc4a0014);
            walk.shot->getActor(walk.actor).fixedPose.resize(3);
            shot = walk.shot;
        }
        ActiveShot active(shot);
        LogCapture log(LOG_WARNING);
        Panel panel(KNEES);
        panel.p->setActive(true);
        panel.finish();
        EXPECT_FALSE(panel.hasRecord());
        EXPECT_TRUE(panel.values(42, 13).empty());
        EXPECT_EQ(panel.p->lastPreparation(), c.kind <= 1 ? 0u : 1u);
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1) << log.text();
        }
        if (c.kind == 1) {
            // Asked for an actor while the live shot is current: nothing is
            // prepared, and the next activation tries again.
            panel.p->prepareData(Shot::FIRST_ACTOR_ID);
            EXPECT_TRUE(panel.p->needsPreparation);
            EXPECT_EQ(panel.p->lastPreparation(), 0u);
        }
        if (c.kind == 0) {
            EXPECT_EQ(panel.p->form.actors->count(), 0);
        }
    }
}

// With a preparation of a squatting shot held, the walk becomes current and is
// prepared; when the squats' worker ends after it, the walk's curves stay.
TEST(ChartPanel, OnlyTheLatestPreparationPublishes) {
    Walk walk(0xc4a0020);
    auto skeleton = clinical::loadActor();
    int squatActor = -1;
    auto squats = charttest::makeShot(skeleton, charttest::makeSquats(*skeleton, 3, 60), Rational{100, 1}, 0xc4a0021,
                                      squatActor);
    Shot::makeActive(squats);
    Panel panel(KNEES);
    const uint64_t squatting = panel.activateHeld();
    panel.p->waitUntilHeld(squatting);
    Shot::makeActive(walk.shot);
    panel.p->shotChanged();
    const uint64_t walking = panel.p->lastPreparation();
    ASSERT_EQ(walking, squatting + 1);
    panel.p->waitForPreparation(walking);
    QCoreApplication::processEvents();
    const std::vector<float> walked = panel.values(42, 13);
    ASSERT_EQ(walked.size(), walk.truth.poses.size());
    LogCapture log;
    panel.p->releasePreparation(squatting);
    panel.finish();
    EXPECT_EQ(panel.values(42, 13), walked);
    EXPECT_EQ(log.count("is superseded"), 1) << log.text();
    Shot::makeActive(nullptr);
}

// The panel goes while its worker is held: the worker finds no panel and ends
// (the sanitizers watch for a touch of the freed panel).
TEST(ChartPanel, DestroyedWhileAWorkerIsHeld) {
    Walk walk(0xc4a0030);
    ActiveShot active(walk.shot);
    {
        Panel panel(KNEES);
        const uint64_t held = panel.activateHeld();
        panel.p->waitUntilHeld(held);
        panel.p.reset();
    }
    waitUntilNoPreparingThread();
    EXPECT_EQ(preparingThreads(), 0);
}

// The exports into the shot directory: the image opens in OpenCV at the data
// area's size, the joint-angle table reads with Python's csv module; an actor
// named "../x" writes inside the shot directory; a folder that cannot be
// written gives the warning naming the file and leaves no file behind.
TEST(ChartPanel, ImageAndAngleTableExports) {
    QTemporaryDir dir;
    Walk walk(0xc4a0040);
    walk.shot->directory = dir.path().toStdString() + "/shot";
    QDir().mkpath(QString::fromStdString(walk.shot->directory));
    walk.shot->getActorMeta(walk.actor)->at("Name") = "../x";
    ActiveShot active(walk.shot);
    Panel panel(KNEES);
    panel.w.window.show();
    panel.p->setActive(true);
    panel.finish();
    ASSERT_TRUE(panel.hasRecord());
    ASSERT_EQ(panel.p->form.actors->currentText().toStdString(), "../x");
    QCoreApplication::processEvents();

    panel.p->exportPNG();
    panel.p->exportCSV();
    const std::string png = walk.shot->directory + "/.._x.png", csv = walk.shot->directory + "/.._x.csv";
    EXPECT_EQ(access(png.c_str(), F_OK), 0);
    EXPECT_EQ(access(csv.c_str(), F_OK), 0);
    EXPECT_NE(access((dir.path().toStdString() + "/x.png").c_str(), F_OK), 0) << "written outside";

    const QSize area = panel.w.dataArea->size();
    const std::string script =
        "/usr/bin/python3 -c \"import sys, csv\ntry:\n import cv2\nexcept ImportError:\n sys.exit(3)\n"
        "im = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)\nrows = list(csv.reader(open(sys.argv[2])))\n"
        "print(im.shape[1], im.shape[0], len(rows[0]), len(rows) - 1, ','.join(rows[0][:2]))\" " +
        png + " " + csv;
    FILE* f = popen(script.c_str(), "r");
    ASSERT_TRUE(f);
    char line[512] = {0};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    const int status = pclose(f);
    if (WEXITSTATUS(status) == 3) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "OpenCV's Python bindings are missing";
    ASSERT_TRUE(read && status == 0);
    std::istringstream in(line);
    int width = 0, height = 0, columns = 0, rows = 0;
    std::string header;
    in >> width >> height >> columns >> rows;
    std::getline(in >> std::ws, header);
    EXPECT_EQ(width, area.width());
    EXPECT_EQ(height, area.height());
    EXPECT_EQ(header, "Frame,Time [s]");
    EXPECT_EQ(columns, 62) << "frame, time and 60 angle columns";
    EXPECT_EQ(rows, int(walk.truth.poses.size()));

    // A folder nobody may write into (root included).
    const std::string locked = geteuid() == 0 ? std::string("/proc/self") : dir.path().toStdString() + "/locked";
    if (geteuid() != 0) {
        QDir().mkpath(QString::fromStdString(locked));
        chmod(locked.c_str(), 0555);
    }
    walk.shot->directory = locked;
    const QStringList before = QDir(QString::fromStdString(locked)).entryList(QDir::Files);
    LogCapture log(LOG_WARNING);
    panel.p->exportPNG();
    panel.p->exportCSV();
    EXPECT_EQ(log.count("Chart: could not write " + locked + "/.._x.png"), 1) << log.text();
    EXPECT_EQ(log.count("Chart: could not write " + locked + "/.._x.csv"), 1) << log.text();
    EXPECT_EQ(QDir(QString::fromStdString(locked)).entryList(QDir::Files), before);
    if (geteuid() != 0) chmod(locked.c_str(), 0755);
}

// The Add Curve controls follow the kind: which boxes show, what the joint and
// direction boxes list, and a refilled list keeps its choice only where the
// new list has it ("Magnitude" of a position becomes "X" of an orientation).
TEST(ChartPanel, AddCurveControlsFollowTheKind) {
    Panel panel("");
    ChartPanelForm& f = panel.p->form;
    struct Case {
        int kind;
        bool index, side, joint, direction, boneEnd;
        int joints, directions;
    } cases[] = {
        {0, false, true, true, true, false, 9, 4},   {2, false, true, true, true, false, 9, 4},
        {3, false, true, true, true, true, 14, 4},   {4, false, true, true, true, false, 14, 3},
        {7, false, true, true, false, false, 14, 3}, {8, false, true, true, true, true, 14, 4},
        {9, true, false, false, true, false, 14, 4}, {11, true, false, false, false, false, 14, 4},
        {12, false, false, false, false, false, 14, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        f.curveType->setCurrentIndex(c.kind);
        EXPECT_EQ(!f.index->isHidden(), c.index);
        EXPECT_EQ(!f.side->isHidden(), c.side);
        EXPECT_EQ(!f.joint->isHidden(), c.joint);
        EXPECT_EQ(!f.direction->isHidden(), c.direction);
        EXPECT_EQ(!f.boneEnd->isHidden(), c.boneEnd);
        EXPECT_EQ(f.joint->count(), c.joints);
        EXPECT_EQ(f.direction->count(), c.directions);
    }
    f.curveType->setCurrentIndex(3);
    f.direction->setCurrentIndex(3);
    f.curveType->setCurrentIndex(4);
    EXPECT_EQ(f.direction->currentText().toStdString(), "X");
    // An unpaired joint hides the side.
    f.curveType->setCurrentIndex(0);
    f.joint->setCurrentIndex(0);
    EXPECT_TRUE(f.side->isHidden());
    f.joint->setCurrentIndex(3);
    EXPECT_FALSE(f.side->isHidden());
}

// The row buttons: the colour button of a curve opens the colour dialog and a
// chosen colour goes to the curve and its chart's line (a cancelled dialog
// changes nothing); the delete button of a chart deletes it with its curves.
TEST(ChartPanel, RowButtonsChangeColoursAndDelete) {
    Panel panel(KNEES);
    QAbstractItemModel* model = panel.p->form.charts->model();
    const QModelIndex group = model->index(0, 1), chart = model->index(0, 1, group.sibling(0, 0));
    const QModelIndex curve = model->index(1, 1, chart.sibling(0, 0));
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        mw_test::onNextModal([accept](QWidget* modal) {
            auto* dialog = qobject_cast<QColorDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->setCurrentColor(QColor(51, 102, 255));
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        emit panel.p->treeDelegate->buttonClicked(1, curve);
        const ChartCurveEntry& e = panel.p->curveEntries.at(14);
        const ChartWidgetColor line = panel.widget(42)->curves.at(14).color;
        const float want[3] = {accept ? 0.2f : 0.0f, accept ? 0.4f : 0.0f, accept ? 1.0f : 0.6f};
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(e.color[i], want[i]) << i;
            EXPECT_FLOAT_EQ(line[size_t(i)], want[i]) << i;
        }
    }
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    // The next store writes the new colour.
    panel.p->saveChartList();
    EXPECT_EQ(panel.stored(), "Gait{Knees{0,3,0,0,0,1,0,0;0,6,1,0,0,0.2,0.4,1}}");
    emit panel.p->treeDelegate->buttonClicked(0, chart);
    EXPECT_EQ(panel.stored(), "Gait{}");
    EXPECT_TRUE(panel.p->chartWidgets.empty());
    EXPECT_TRUE(panel.p->curveEntries.empty());
}
