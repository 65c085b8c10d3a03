// Putting curves and shots into the chart as a user does: the curve chooser
// filled per kind, "addCurve", the curve rows' buttons and their drag order,
// and a shot dropped from the shot tree with its row buttons and choosers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QDropEvent>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"
#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/ShotsWidget.h"
#include "common/widgets/VellimComboBox.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace curves_chooser_test {

// The panel on the advanced page over a walk of the clinical test actor,
// which is the active shot.
struct WalkPanel {
    PanelWindow w;
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    std::shared_ptr<Shot> shot;
    int actor = -1;

    explicit WalkPanel(uint64_t shotId = 0x51a0) {
        charttest::WalkParams walkParams;
        walkParams.cycles = 3;
        shot = charttest::makeShot(skeleton, charttest::makeWalk(*skeleton, walkParams).poses, Rational{100, 1}, shotId,
                                   actor);
        Shot::makeActive(shot);
        w.panel->setAdvancedMode(true);
        w.paintAll();
        w.panel->shotChanged();
    }
    ~WalkPanel() { Shot::makeActive(nullptr); }
    CurvesPanelForm& form() { return w.panel->form; }
    Chart& chart() { return *w.panel->currentChart; }
};

std::vector<std::string> texts(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

// Skeleton names worked out from the records, the way a user reads them.
std::vector<std::string> rotationNames(const Skeleton& s) {
    std::vector<std::string> out;
    for (const Joint& j : s.joints)
        if (j.type == 'r' && j.name.find("EE") == std::string::npos) out.push_back(j.name);
    return out;
}
std::vector<std::string> baseNames(const Skeleton& s) {
    std::vector<std::string> out;
    std::string previous = "\x01";
    for (const Joint& j : s.joints) {
        const std::string base = dofNameToJointName(j.name);
        if (base == previous) continue;
        previous = base;
        if (base.find("Scale") != std::string::npos && base != "GlobalScale") continue;
        out.push_back(base);
    }
    return out;
}

void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    QCoreApplication::sendPostedEvents();
}

// Clicks button i of a row where the delegate draws it.
void clickButton(QAbstractItemView* list, VellimItemDelegate& delegate, const QModelIndex& index, int button) {
    list->scrollTo(index);
    const QRect r = delegate.buttonRect(list->visualRect(index), button, 1);
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void answerNextColourDialog(QColor colour) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, colour] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        dialog->setCurrentColor(colour);
        dialog->accept();
    });
    timer->start();
}

// Drags "<id>;<path>" over the shot list and drops it, as the shot tree's drag
// does (a drop is taken only after the drag has entered).
void dropShot(ShotsWidget* list, uint64_t id, const std::string& path) {
    QMimeData mime;
    mime.setData("x-application/orvantishot", QByteArray::number(qulonglong(id)) + ";" + QByteArray(path.c_str()));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
}

void saveScreenshot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(QDir(QString::fromUtf8(dir)).filePath(name));
}

} // namespace curves_chooser_test
using namespace curves_chooser_test;

TEST(ChartsCurves, TheChooserOffersTheEntriesOfEachKind) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    ASSERT_EQ(f.curveType->count(), 15);
    ASSERT_TRUE(p.chart().skeleton);
    const Skeleton& skeleton = *p.chart().skeleton;
    const std::vector<std::string> rotations = rotationNames(skeleton), bases = baseNames(skeleton);
    ASSERT_FALSE(rotations.empty());
    std::vector<std::string> distanceSecond = {"Origin", "Floor", "Center of Mass"};
    distanceSecond.insert(distanceSecond.end(), bases.begin(), bases.end());
    std::vector<std::string> physiological(physiologicalAngleNames, physiologicalAngleNames + PhysiologicalAngleCount);
    struct Case {
        int kind;
        std::vector<std::string> first;
        QString firstTip;
        bool secondShown;
        std::vector<std::string> second;
        const char* message;
    };
    const Case cases[] = {
        {0, rotations, "Select joint id", false, {}, nullptr},
        {1, physiological, "Select physiological angle", false, {}, nullptr},
        {3, {"Knee Flexion", "Hip Flexion", "Ankle Flexion", "Shoulder Flexion", "Elbow Flexion"},
         "Select sagittal angle", false, {}, nullptr},
        {4, {"Knee Flexion", "Hip Abduction", "Shoulder Abduction"}, "Select coronal angle", false, {}, nullptr},
        {5, bases, "Select joint id", false, {}, nullptr},
        {8, bases, "Select joint id", true, distanceSecond, nullptr},
        // The shot has no devices: the lists stay empty with the message
        // (the force-plate one says IMU, as the users know it).
        {9, {}, "", true, {}, "Chart: No Force Plates attached to create IMU curves"},
        {10, {}, "", true, {}, "Chart: No ADBoards attached to create IMU curves"},
        {11, {}, "", true, {}, "Chart: No IMUs attached to create IMU curves"},
        {12, {}, "", true, {}, "Chart: No EMGs attached to create EMG curves"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        choose(f.curveType, 2); // a kind of another list, so the next one is filled anew
        LogCapture log;
        choose(f.curveType, c.kind);
        EXPECT_EQ(texts(f.curveId), c.first);
        EXPECT_EQ(f.curveId2nd->isVisibleTo(f.curveId2nd->parentWidget()), c.secondShown);
        if (c.secondShown) {
            EXPECT_EQ(texts(f.curveId2nd), c.second);
        }
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1) << log.text();
        }
        if (!c.first.empty()) {
            EXPECT_EQ(f.curveId->toolTip(), c.firstTip);
            EXPECT_EQ(f.curveId->currentIndex(), 0);
        }
    }
    // A distance's second point: origin, floor and centre of mass, then the
    // joints numbered from 3.
    choose(f.curveType, 7);
    EXPECT_EQ(f.curveId2nd->itemData(0).toInt(), 0);
    EXPECT_EQ(f.curveId2nd->itemData(3).toInt(), f.curveId->itemData(0).toInt() + 3);
    EXPECT_EQ(f.curveId2nd->currentText(), "Origin");

    // "Reference" shows neither list.
    choose(f.curveType, 14);
    EXPECT_FALSE(f.curveId->isVisibleTo(f.curveId->parentWidget()));
    EXPECT_FALSE(f.curveId2nd->isVisibleTo(f.curveId2nd->parentWidget()));
    // Without force plates "addCurve" adds nothing.
    choose(f.curveType, 9);
    const size_t before = p.chart().curves.size();
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    EXPECT_EQ(p.chart().curves.size(), before);
}

TEST(ChartsCurves, KindsWithEqualListsKeepTheChosenEntryAndDistancesStartAgain) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    choose(f.curveType, 1);
    choose(f.curveId, 17);
    choose(f.curveType, 2);
    EXPECT_EQ(f.curveId->currentIndex(), 17) << "left and right offer the same angles";
    choose(f.curveType, 5);
    choose(f.curveId, 4);
    choose(f.curveType, 13);
    EXPECT_EQ(f.curveId->currentIndex(), 4);
    choose(f.curveType, 7);
    choose(f.curveId, 4);
    choose(f.curveId2nd, 2);
    choose(f.curveType, 7);
    // Re-choosing the same index emits nothing; the refresh re-reads the kind.
    p.w.panel->curveTypeChanged(-1);
    EXPECT_EQ(f.curveId->currentIndex(), 0);
    EXPECT_EQ(f.curveId2nd->currentText(), "Origin");
}

TEST(ChartsCurves, AddCurveChartsTheChosenMeasurementOnceAndStoresThePreset) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    Chart& chart = p.chart();
    chart.curves.clear();
    choose(f.curveType, 2); // Physiological Right
    choose(f.curveId, 0);   // Knee Flexion/Extension
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    ASSERT_EQ(chart.curves.size(), 1u);
    const Curve& c = *chart.curves[0];
    EXPECT_EQ(c.curveId.curveType, 2);
    EXPECT_EQ(c.curveId.id, 0);
    EXPECT_EQ(c.curveId.id2nd, -1);
    EXPECT_EQ(c.curveId.axis, 7);
    EXPECT_EQ(c.curveId.skelId, p.actor);
    EXPECT_FALSE(c.live);
    EXPECT_EQ(c.values.size(), p.shot->durationInFrames()) << "the curve is computed from the walk";
    ASSERT_EQ(f.curvesList->count(), 1);
    // The same measurement again only refreshes.
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    EXPECT_EQ(chart.curves.size(), 1u);

    // A distance to the floor.
    choose(f.curveType, 7);
    choose(f.curveId2nd, 1);
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    ASSERT_EQ(chart.curves.size(), 2u);
    EXPECT_EQ(chart.curves[1]->curveId.id2nd, 1);
    EXPECT_EQ(chart.curves[1]->curveId.id, f.curveId->itemData(0).toInt());
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the presets file is not read";
    const auto read = charts_test::readPresetsFile(p.w.presetsFile());
    int position = 0;
    for (const auto& e : DefaultCharts::instance().presets) {
        if (e.first == chart.dci) break;
        ++position;
    }
    const std::string prefix = "preset[" + std::to_string(position) + "].";
    int found = 0;
    for (const auto& e : read)
        if (e.first.compare(0, prefix.size(), prefix) == 0 && e.first.size() > 10 &&
            e.first.compare(e.first.size() - 10, 10, ".curveType") == 0 && (e.second == "2" || e.second == "7"))
            ++found;
    EXPECT_EQ(found, 2) << "both curves are in the rewritten presets file";
}

TEST(ChartsCurves, CurveRowButtonsActOnTheCurveAndItsMeasurement) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    Chart& chart = p.chart();
    chart.curves.clear();
    choose(f.curveType, 5); // Joint Velocity: it has component buttons
    choose(f.curveId, 3);
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    ASSERT_EQ(f.curvesList->count(), 1);
    const Curve_p c = chart.curves[0];
    VellimItemDelegate& d = p.w.panel->curveListDelegate;
    auto row0 = [&] { return f.curvesList->model()->index(0, 0); };

    struct Step {
        int button;
        int axis;
        bool locked;
    };
    const Step steps[] = {{0, 6, false}, {2, 2, false}, {0, 3, false}, {3, 3, true}, {3, 3, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.button);
        f.curvesList->setCurrentRow(0);
        clickButton(f.curvesList, d, row0(), s.button);
        EXPECT_EQ(c->curveId.axis, s.axis);
        EXPECT_EQ(c->locked, s.locked);
        ASSERT_EQ(f.curvesList->count(), 1);
        EXPECT_EQ(f.curvesList->item(0)->text().toStdString(), chart.getCurveName(*c));
    }
    answerNextColourDialog(QColor(10, 120, 230));
    clickButton(f.curvesList, d, row0(), 5);
    EXPECT_EQ(c->color, ChartColor(10, 120, 230));
    // The bin hides the curve (it stays in the chart) and takes its row.
    clickButton(f.curvesList, d, row0(), 4);
    EXPECT_TRUE(c->hidden);
    EXPECT_FALSE(c->locked);
    EXPECT_EQ(f.curvesList->count(), 0);
    EXPECT_EQ(chart.curves.size(), 1u);
}

TEST(ChartsCurves, DraggingRowsPutsTheChartsCurvesInTheListsOrder) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    Chart& chart = p.chart();
    chart.curves.clear();
    choose(f.curveType, 2);
    for (int id : {0, 9, 18}) {
        choose(f.curveId, id);
        QTest::mouseClick(f.addCurve, Qt::LeftButton);
    }
    ASSERT_EQ(chart.curves.size(), 3u);
    const std::vector<Curve_p> before = chart.curves;
    // The last row dragged to the top, as the list's internal move does.
    ASSERT_TRUE(f.curvesList->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    QCoreApplication::sendPostedEvents();
    const std::vector<Curve_p> expected = {before[2], before[0], before[1]};
    EXPECT_EQ(chart.curves, expected);
    ASSERT_EQ(f.curvesList->count(), 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(f.curvesList->item(r)->text().toStdString(), chart.getCurveName(*expected[size_t(r)]));
}

TEST(ChartsCurves, TheContextMenuAddsTheCurrentCurveToTheReferenceOnce) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    Chart& chart = p.chart();
    chart.curves.clear();
    choose(f.curveType, 2);
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    Chart& reference = *p.w.panel->referenceChart;
    const size_t before = reference.curves.size();
    // Nothing current: nothing to add.
    f.curvesList->setCurrentRow(-1);
    p.w.panel->addCurveToReference();
    EXPECT_EQ(reference.curves.size(), before);
    f.curvesList->setCurrentRow(0);
    p.w.panel->addCurveToReference();
    p.w.panel->addCurveToReference();
    ASSERT_EQ(reference.curves.size(), before + 1);
    EXPECT_EQ(reference.curves.back(), chart.curves[0]) << "the curve is shared, not copied";
    // The menu itself: choosing "Add to Reference" from it, on a chart curve of
    // another measurement.
    choose(f.curveId, 9);
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    f.curvesList->setCurrentRow(1);
    mw_test::onNextPopup([](QMenu* menu) { mw_test::clickMenuEntry(menu, "Add to Reference"); });
    p.w.panel->openCurveMenu(QPoint(5, 5));
    EXPECT_EQ(reference.curves.size(), before + 2);
    // 3-D curves are not referenced.
    chart.type = Chart3D;
    LogCapture log;
    p.w.panel->addCurveToReference();
    EXPECT_EQ(log.count("Chart: 3D curves are not to be referenced"), 1);
    chart.type = ChartFull;
}

TEST(ChartsCurves, ADroppedShotGetsARowChoosersAndTheChartsCurves) {
    WalkPanel p;
    CurvesPanelForm& f = p.form();
    Chart& chart = p.chart();
    chart.curves.clear();
    choose(f.curveType, 2);
    QTest::mouseClick(f.addCurve, Qt::LeftButton);
    ASSERT_EQ(chart.curves.size(), 1u);

    // A second walk in a shot folder of its own, with two tracking actors.
    QTemporaryDir dir;
    int firstActor = -1;
    charttest::WalkParams walkParams;
    walkParams.cycles = 2;
    const std::vector<std::vector<float>> walk = charttest::makeWalk(*p.skeleton, walkParams).poses;
    auto other = charttest::makeShot(p.skeleton, walk, Rational{100, 1}, 0x51b0, firstActor);
    // Each actor is saved under its skeleton's name: the second one is named apart.
    std::shared_ptr<Skeleton> secondSkeleton = clinical::loadActor();
    secondSkeleton->name = "second";
    const int secondActor = other->addSkeleton(secondSkeleton, clinical::zeroPose(*p.skeleton), ACTOR_MODE_TRACKING);
    other->getActor(secondActor).meta["Name"] = "second";
    // Both actors are saved with their filtered poses too, so that reading the
    // folder starts no filtering of its own.
    auto fill = [](DataTrack& data, const char* name, const std::vector<std::vector<float>>& poses) {
        int index = data.findTrack(name);
        if (index < 0) index = data.addBufferTrack(BUFFER_TYPE_POSE, name, Rational{100, 1}, 0);
        for (size_t f = 0; f < poses.size(); ++f) {
            std::unique_ptr<Buffer> b(new PoseBuffer(poses[f], int64_t(f) * 10000, 0));
            data.addBuffer(index, b);
        }
        data.consolidate(index, true);
    };
    fill(*other->getActor(firstActor).skeletonData, "filteredPoses", walk);
    const std::vector<std::vector<float>> still(walk.size(), clinical::zeroPose(*p.skeleton));
    fill(*other->getActor(secondActor).skeletonData, "poses", still);
    fill(*other->getActor(secondActor).skeletonData, "filteredPoses", still);
    ShotMetaDataRegistry::instance().setValue(other->shotId, "Name", "second walk");
    other->directory = dir.path().toStdString();
    ASSERT_TRUE(other->write(dir.path().toStdString()));

    dropShot(f.shotsList, other->shotId, dir.path().toStdString());
    ASSERT_EQ(f.shotsList->topLevelItemCount(), 2);
    QTreeWidgetItem* row = f.shotsList->topLevelItem(1);
    EXPECT_EQ(row->text(0), "second walk");
    EXPECT_EQ(row->data(0, Qt::UserRole).toULongLong(), other->shotId);
    auto* actors = qobject_cast<QComboBox*>(f.shotsList->itemWidget(row, 1));
    ASSERT_NE(actors, nullptr) << "two tracking actors: a chooser";
    EXPECT_EQ(actors->toolTip(), "Select shot skeleton");
    EXPECT_EQ(actors->count(), 2);
    auto* groups = qobject_cast<QComboBox*>(f.shotsList->itemWidget(row, 2));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->toolTip(), "Select shot group");
    const int G = int(chart.shotGroups.size());
    EXPECT_EQ(groups->count(), G + 1);
    EXPECT_EQ(groups->currentIndex(), G - 1);
    // The chart's curve is charted for the added shot too.
    {
        std::string all;
        for (auto& c : chart.curves) all += std::to_string(c->curveId.shotId) + "/" + std::to_string(c->curveId.curveType) + "/" + std::to_string(c->hidden) + " ";
        for (auto& e : p.w.panel->viewportCharts) all += " vp" + std::to_string(e.first) + (e.second.get() == &chart ? "=chart" : "");
        ASSERT_EQ(chart.getCurvesOfShot(other->shotId, false).size(), 1u) << all << " other " << other->shotId;
    }
    const Curve_p added = chart.getCurvesOfShot(other->shotId, false)[0];
    EXPECT_EQ(added->curveId.curveType, 2);
    EXPECT_FALSE(added->values.empty());
    saveScreenshot(p.w.panel->scrollPanel, "chart-shots-list.png");

    // Its value switch: button 1 turns it on and back off, with its picture.
    VellimItemDelegate& d = p.w.panel->shotListDelegate;
    const QModelIndex index = f.shotsList->model()->index(1, 0);
    clickButton(f.shotsList, d, index, 1);
    EXPECT_TRUE(chart.shotDisplay[other->shotId][0]);
    clickButton(f.shotsList, d, index, 1);
    EXPECT_FALSE(chart.shotDisplay[other->shotId][0]);

    // A colour goes to the same measurement of the same shot group only: the
    // added shot has a group of its own until it joins the first one.
    const ChartColor before = added->color;
    answerNextColourDialog(QColor(200, 30, 40));
    clickButton(f.curvesList, p.w.panel->curveListDelegate, f.curvesList->model()->index(0, 0), 5);
    EXPECT_EQ(chart.curves[0]->color, ChartColor(200, 30, 40));
    EXPECT_EQ(added->color, before);
    groups->setCurrentIndex(0);
    EXPECT_EQ(chart.findShotGroup(other->shotId), 0);
    EXPECT_EQ(added->curveId.group, 0);
    answerNextColourDialog(QColor(20, 130, 40));
    clickButton(f.curvesList, p.w.panel->curveListDelegate, f.curvesList->model()->index(0, 0), 5);
    EXPECT_EQ(chart.curves[0]->color, ChartColor(20, 130, 40));
    EXPECT_EQ(added->color, ChartColor(20, 130, 40));

    // The last entry of the group chooser opens a new group.
    const int target = groups->count() - 1;
    groups->setCurrentIndex(target);
    EXPECT_EQ(chart.findShotGroup(other->shotId), target);

    // The bin takes the shot from every chart and the row from the list.
    clickButton(f.shotsList, d, f.shotsList->model()->index(1, 0), 0);
    EXPECT_EQ(f.shotsList->topLevelItemCount(), 1);
    for (const auto& e : p.w.panel->viewportCharts) EXPECT_EQ(e.second->findShot(other->shotId), nullptr);

    // A folder that cannot be read adds nothing.
    dropShot(f.shotsList, 0x51c0, dir.path().toStdString() + "/missing");
    EXPECT_EQ(f.shotsList->topLevelItemCount(), 1);
}
