// The rigid-object detection panel in a test-built main window: the new-object
// dialog's name rule, the object skeleton it makes (joints, parameters and a
// ring of markers), saving and loading it, the speed limit, and the training
// countdown with a detector double and without any detector.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/skeleton/Skeleton.h"
#include "detection/CWPluginDetection.h"
#include "detection/NewMarkerSkeletonDialog.h"
#include "io/video/StreamManager.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/training/TrainingTestSupport.h"

using training_test::LogLines;

namespace {

// Works on its own copy of the built-in rows and appends the detection panel, which the tests
// later look up by the same name, "detection".
std::vector<PanelRow> rowsWithDetection() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"detection", true, &createPanel<CWPluginDetection>});
    return rows;
}

struct DetectionWindow {
    std::unique_ptr<Recorder> window;
    std::shared_ptr<CWPluginDetection> panel;
    DetectionWindow() {
        mw_test::ensureApplication();
        // Built once and kept until the process ends, so the row table outlives each window made
        // from it.
        static std::vector<PanelRow> rows = rowsWithDetection();
        window = mw_test::makeWindow(rows);
        window->show();
        // The cast gives null when the plugin is missing or of another type. The constructor
        // tolerates that, and each test asserts the panel before using it.
        panel = std::dynamic_pointer_cast<CWPluginDetection>(window->cwInterface->getPlugin("detection"));
        if (panel) panel->setActive(true);
        QApplication::processEvents();
    }
    // The live shot is reached through a static call and outlives this struct, so the actors made
    // by a test are removed here. The panel reference is dropped before the window is destroyed,
    // so this struct does not keep the panel alive beyond its window.
    ~DetectionWindow() {
        if (Shot* live = Shot::getLiveShot())
            for (int id : live->actorIds()) live->removeActor(id);
        if (window) window->close();
        panel.reset();
        window.reset();
    }
    // Creates an object through the dialog as a user does.
    void create(const QString& name, int markers) {
        // The handler has to be in place before the button is clicked, because the click opens a
        // modal dialog and does not return until that is closed. The lambda copies the name and
        // the count, and a failed ASSERT in it leaves the lambda alone.
        mw_test::onNextModal([=](QWidget* modal) {
            auto* dialog = qobject_cast<NewMarkerSkeletonDialog*>(modal);
            ASSERT_TRUE(dialog);
            QTest::keyClicks(dialog->name, name);
            dialog->numMarkers->setValue(markers);
            QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(panel->createButton, Qt::LeftButton);
    }
};

// Sees the markers the test puts in front of it and learns for a few frames
// on a thread of its own once the countdown ends.
class DetectorDouble : public RigidObjectDetector {
public:
    // Plays the detector's part of the handshake: it returns at once, and a worker thread stores
    // results in the panel and then signals the semaphore that the panel's last countdown step
    // waits for.
    void trainingCountdownEnded(CWPluginDetection& panel) override {
        ++ends;
        // One double serves one countdown. Assigning a new thread while the old one is still
        // joinable would end the process through std::terminate. The worker holds the panel by
        // reference, so the panel must outlive it.
        worker = std::thread([&panel] {
            {
                // The inner block releases the lock before the semaphore is signalled, so the
                // thread that wakes up can take the lock straight away.
                VellimMutexLocker lock(panel.detectorLock);
                panel.trainingFrames = 7;
                panel.trainingMatrices[0](0, 1) = 141.4f;
            }
            panel.trainingSemaphore.signal();
        });
    }
    // Destroying a joinable std::thread also calls std::terminate, so the worker is joined first.
    // If no countdown ever ended, no thread was started and there is nothing to join.
    ~DetectorDouble() override {
        if (worker.joinable()) worker.join();
    }
    std::atomic<int> ends{0};
    std::thread worker;
};

TEST(DetectionPanel, TheDialogOffersOkOnlyForAUsableName) {
    mw_test::ensureApplication();
    NewMarkerSkeletonDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Create Marker Object");
    EXPECT_EQ(dialog.size(), QSize(302, 115));
    EXPECT_EQ(dialog.numMarkers->minimum(), 3);
    EXPECT_EQ(dialog.numMarkers->maximum(), 200);
    EXPECT_EQ(dialog.name->toolTip(), "Name of object skeleton");
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    // A semicolon or a colon anywhere makes the name unusable, and so does an empty text. A single
    // space passes, so names are not trimmed before the check.
    const struct {
        const char* typed;
        bool enabled;
    } cases[] = {{"box 1", true}, {"box;1", false}, {"a:b", false}, {"", false}, {" ", true}, {"Wand", true}};
    for (const auto& c : cases) {
        dialog.name->clear();
        QTest::keyClicks(dialog.name, c.typed);
        // Typing an empty string sends no key at all, so the name rule is run by hand for this
        // case.
        if (!*c.typed) dialog.nameChanged();
        EXPECT_EQ(ok->isEnabled(), c.enabled) << "'" << c.typed << "'";
    }
}

TEST(DetectionPanel, ObjectSkeletonsAreMadeSavedAndLoaded) {
    DetectionWindow w;
    ASSERT_TRUE(w.panel);
    w.create("box 1", 4);
    ASSERT_EQ(w.panel->objectSkeletons.size(), 1u);
    ASSERT_EQ(w.panel->currentObjectSkeleton, w.panel->objectSkeletons[0]);
    const Skeleton& s = *w.panel->currentObjectSkeleton;
    EXPECT_EQ(s.name, "box 1");
    EXPECT_EQ(w.panel->skeletonBox->currentText(), "box 1");
    // The combo box entry carries the actor's id as user data. Looking that id up in the live shot
    // must give the very object the panel holds, not an equal copy, hence the comparison of
    // addresses.
    const int actorId = w.panel->skeletonBox->currentData(Qt::UserRole).toInt();
    EXPECT_EQ(Shot::getLiveShot()->getSkeleton(actorId), &s);

    // The joints form one chain in which each parent is the joint before it: translations along x,
    // z and y, then rotations about y, x and z. Joint i is driven by parameter i alone, with a
    // factor of 1000 for translations and 3 for rotations.
    const struct {
        const char* joint;
        int parent;
        char kind;
        Float3 axis;
        const char* parameter;
        float factor;
    } joints[] = {{"Root_tx", -1, 't', {1, 0, 0}, "translate_x", 1000}, {"Root_tz", 0, 't', {0, 0, 1}, "translate_z", 1000},
                  {"Root_ty", 1, 't', {0, 1, 0}, "translate_y", 1000},  {"Root_ry", 2, 'r', {0, 1, 0}, "rotate_y", 3},
                  {"Root_rx", 3, 'r', {1, 0, 0}, "rotate_x", 3},        {"Root_rz", 4, 'r', {0, 0, 1}, "rotate_z", 3}};
    ASSERT_EQ(s.getNumJoints(), 6);
    ASSERT_EQ(s.getNumDofs(), 6);
    for (int i = 0; i < 6; ++i) {
        const Joint& j = s.joints[size_t(i)];
        EXPECT_EQ(j.name, joints[i].joint);
        EXPECT_EQ(j.parent, joints[i].parent) << j.name;
        EXPECT_EQ(j.type, joints[i].kind) << j.name;
        EXPECT_EQ(j.axis, joints[i].axis) << j.name;
        ASSERT_EQ(j.influences.size(), 1u) << j.name;
        EXPECT_EQ(j.influences[0].dof, i);
        EXPECT_EQ(j.influences[0].weight, joints[i].factor);
        EXPECT_EQ(s.getDofName(i), joints[i].parameter);
    }
    // The markers stand evenly on a circle of radius 100 in the x-z plane. With four of them the
    // step is 90 degrees, so the second is at (0, 0, 100). The tolerance absorbs the rounding of
    // sine and cosine.
    const Float3 ring[] = {{100, 0, 0}, {0, 0, 100}, {-100, 0, 0}, {0, 0, -100}};
    ASSERT_EQ(s.getNumMarkers(), 4);
    for (int i = 0; i < 4; ++i) {
        const SkeletonMarker& m = s.markers[size_t(i)];
        EXPECT_EQ(m.name, "Marker" + std::to_string(i + 1));
        // Joint 5 is the end of the chain, so all six parameters move the markers.
        EXPECT_EQ(m.parentJoint, 5);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.offset[size_t(k)], ring[i][size_t(k)], 1e-4) << m.name;
    }

    // Saving: ".skel" is cut only when it is there, exactly.
    QTemporaryDir dir;
    const QString base = dir.path();
    const struct {
        const char* chosen;
        const char* skel;
        const char* meta;
    } saves[] = {{"obj.skel", "obj.skel", "obj.meta"}, {"obj.SKEL", "obj.SKEL.skel", "obj.SKEL.meta"}};
    // "obj.skel" is cut to "obj", which gives obj.skel and obj.meta. "obj.SKEL" differs in case,
    // is kept whole and gives obj.SKEL.skel and obj.SKEL.meta. The file dialog's answer is
    // prepared before the click that opens it.
    for (const auto& c : saves) {
        mw_test::answerNextFileDialog(base + "/" + c.chosen);
        QTest::mouseClick(w.panel->saveButton, Qt::LeftButton);
        EXPECT_TRUE(QFileInfo::exists(base + "/" + c.skel)) << c.chosen;
        EXPECT_TRUE(QFileInfo::exists(base + "/" + c.meta)) << c.chosen;
    }
    // Loading it back gives a second object with the same ring.
    mw_test::answerNextFileDialog(base + "/obj.skel");
    QTest::mouseClick(w.panel->loadButton, Qt::LeftButton);
    ASSERT_EQ(w.panel->objectSkeletons.size(), 2u);
    // The loaded object is appended and becomes the current one, although the first object has not
    // been removed.
    EXPECT_EQ(w.panel->skeletonBox->currentIndex(), 1);
    ASSERT_EQ(w.panel->currentObjectSkeleton->getNumMarkers(), 4);
    EXPECT_NEAR(w.panel->currentObjectSkeleton->markers[1].offset[2], 100.f, 1e-3);
    // The setting keeps the full path of the chosen file, not just its folder.
    EXPECT_EQ(UiSettings::instance().getText("detection/loadPath"), base + "/obj.skel");
    // A cancelled dialog creates nothing.
    mw_test::onNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    QTest::mouseClick(w.panel->createButton, Qt::LeftButton);
    EXPECT_EQ(w.panel->objectSkeletons.size(), 2u);
}

TEST(DetectionPanel, TheSpeedLimitIsSquaredPerFrame) {
    DetectionWindow w;
    ASSERT_TRUE(w.panel);
    // The stream's frame rate is shared by the whole process, so it is saved here and put back at
    // the end for the tests that follow.
    const Rational before = streamFrameRate();
    StreamManager::setStreamFrameRate(Rational{60, 1});
    // The speed loses its fraction before it is multiplied by the frame rate and by 1000, and then
    // squared. So 2.9 counts as 2: 2 * 60 * 1000 = 120000, squared 1.44e10. In the same way 0.5
    // becomes 0, and 1 gives 60000 squared, 3.6e9.
    const struct {
        double speed;
        float squared;
    } cases[] = {{2.9, 1.44e10f}, {0.5, 0.f}, {1, 3.6e9f}};
    for (const auto& c : cases) {
        w.panel->updateMaximumMovementSpeed(c.speed);
        EXPECT_FLOAT_EQ(w.panel->detectionSettings.maxMovementSpeedSquared, c.squared) << c.speed;
    }
    StreamManager::setStreamFrameRate(before);
}

TEST(DetectionPanel, TheTrainingCountdownEndsWithOrWithoutADetector) {
    DetectionWindow w;
    ASSERT_TRUE(w.panel);
    {
        // Each refusal gets a log of its own scope, so a message from an earlier step cannot
        // satisfy the check.
        LogLines log;
        QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("Select a skeleton with markers"));
    }
    w.create("wand", 4);
    {
        LogLines log;
        w.panel->detectedMarkers = {{0, 0, 0}, {1, 0, 0}};
        QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
        EXPECT_TRUE(log.contains("Detected only 2 markers, expected 4"));
        // -1 means that no countdown is running, so a refused start must leave it there.
        EXPECT_EQ(w.panel->trainingCountdown, -1);
    }
    // The start compares the number of detected markers with the skeleton's four. Where they lie
    // does not matter here, so all of them sit at the origin.
    w.panel->detectedMarkers.assign(4, Float3{0, 0, 0});
    // Pressed twice within the countdown: cancelled.
    QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
    EXPECT_EQ(w.panel->trainingCountdown, 3);
    EXPECT_TRUE(w.panel->trainingTimer.isActive());
    EXPECT_EQ(w.panel->trainButton->text(), "(3) Cancel");
    QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
    EXPECT_EQ(w.panel->trainingCountdown, -1);
    EXPECT_FALSE(w.panel->trainingTimer.isActive());

    // Without a detector the last tick does not wait forever.
    QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
    // The marker count and the matrix size are fixed when the button is pressed, before the first
    // tick.
    ASSERT_EQ(w.panel->trainingMarkerCount, 4);
    EXPECT_EQ(w.panel->trainingMatrices[0].rows, 4);
    // The ticks are called by hand, taking the countdown from 3 to 2, 1 and 0. A countdown that
    // has run out stays at 0, while a cancelled one goes back to -1.
    w.panel->updateTrainingCountDown();
    EXPECT_EQ(w.panel->trainButton->text(), "(2) Cancel");
    w.panel->updateTrainingCountDown();
    w.panel->updateTrainingCountDown();
    EXPECT_EQ(w.panel->trainingCountdown, 0);
    EXPECT_FALSE(w.panel->trainingTimer.isActive());
    EXPECT_EQ(w.panel->trainButton->text(), "Train Rigid Object");

    // With a detector double, the timer's own ticks run the countdown and the
    // GUI goes on only once the detector has learnt.
    auto detector = std::make_shared<DetectorDouble>();
    w.panel->detector = detector;
    w.panel->trainingTimer.setInterval(10);
    QTest::mouseClick(w.panel->trainButton, Qt::LeftButton);
    // Starting clears the frame count, so the 7 found later can have come from the detector's
    // worker alone.
    EXPECT_EQ(w.panel->trainingFrames, 0);
    // Waiting this way runs the event loop, which the timer needs for its ticks. The generous
    // limit matters on a slow machine; normally the wait ends as soon as the countdown reaches 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.panel->trainingCountdown == 0; }, 30000));
    EXPECT_EQ(detector->ends.load(), 1);
    {
        // The worker writes these two fields under the same lock, so they are read under it too.
        VellimMutexLocker lock(w.panel->detectorLock);
        EXPECT_EQ(w.panel->trainingFrames, 7);
        EXPECT_EQ(w.panel->trainingMatrices[0](0, 1), 141.4f);
    }
    EXPECT_EQ(w.panel->trainButton->text(), "Train Rigid Object");
    // With the panel's reference gone, the local pointer is the last one. It is destroyed before
    // the window, so the worker is joined while the panel it refers to still exists.
    w.panel->detector.reset();
}

} // namespace
