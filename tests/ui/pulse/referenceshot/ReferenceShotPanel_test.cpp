// The reference-shot panel driven as a user drives it on the demo project:
// "walk" set as reference, then a slowed-down copy of it ("walk-slow", every
// pose shown 1.25 times as long, written as a shot of its own) opened and
// matched. The known mapping of the copy's frames onto the walk's is
// round(i / 1.25); the walk repeats every stride, so a reference frame one or
// more strides off shows the same moment of the gait and counts as found.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DemoWalk.h"
#include "ui/pulse/referenceshot/SlowWalk.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/framework/CWInterface.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/shot/FileSystemDatabase.h"
#include "referenceshot/CWPluginReferenceShot.h"
#include "common/shot/ShotFileSets.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"
#include "support/FaultInjection.h"
#include "ui/common/shot/FaultRounds.h"

using namespace pulse_test;

namespace {

using slowwalk::kSlowdown;
using slowwalk::posesOf;
using slowwalk::project;
using slowwalk::Project;

struct ReferenceWindow : liveview_test::ApplicationFirst {
    QMainWindow window;
    std::unique_ptr<CWInterface> cw;
    std::shared_ptr<CWPluginReferenceShot> panel;
    ReferenceWindow() {
        auto* splitter = new QSplitter(Qt::Vertical, &window);
        auto* area = new QWidget(splitter);
        new QGridLayout(area);
        auto* data = new QWidget(splitter);
        window.setCentralWidget(splitter);
        auto* status = new QStatusBar(&window);
        window.setStatusBar(status);
        cw = std::make_unique<CWInterface>(area, status, splitter, data, &window);
        panel = std::make_shared<CWPluginReferenceShot>(cw.get());
        cw->addPlugin(panel);
        panel->scrollPanel->resize(400, 500);
        panel->scrollPanel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->scrollPanel));
    }
    ~ReferenceWindow() {
        panel->scrollPanel->hide();
        Shot::makeActive(nullptr);
        Shot::setReferenceShot(nullptr, 0.5f, 0.5f);
    }
    std::shared_ptr<Shot> open(const std::string& path, shotid_t id) {
        auto shot = std::make_shared<Shot>();
        if (!shot->metaData(path, id, false, false)) return nullptr;
        Shot::makeActive(shot);
        cw->notifyShotChanged();
        return shot;
    }
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
};

// Frames of the mapping within one frame of the known one, up to whole strides.
double foundShare(const std::vector<int>& mapping, int referenceFrames) {
    if (mapping.empty()) return 0;
    int found = 0;
    for (size_t i = 0; i < mapping.size(); ++i) {
        if (mapping[i] < 0 || mapping[i] >= referenceFrames) continue;
        const int truth = int(std::lround(double(i) / kSlowdown));
        int d = std::abs(mapping[i] - truth) % demowalk::kStrideFrames;
        d = std::min(d, demowalk::kStrideFrames - d);
        if (d <= 1) ++found;
    }
    return double(found) / double(mapping.size());
}

} // namespace

TEST(ReferenceShotPanel, SetAsReferenceThenMatchTheSlowWalk) {
    const Project& p = project();
    ASSERT_TRUE(p.error.empty()) << p.error;
    ReferenceWindow w;
    ReferencePanelForm& f = w.panel->form;
    EXPECT_EQ(f.matchingMethod->count(), 7);
    EXPECT_EQ(f.matchingMethod->itemText(3), "Timewarp");

    // Without an active shot nothing happens.
    w.click(f.setAsReference);
    EXPECT_FALSE(Shot::getReferenceShot());

    ASSERT_TRUE(w.open(p.walk, 0x5101));
    w.click(f.setAsReference);
    std::shared_ptr<Shot> reference = Shot::getReferenceShot();
    ASSERT_TRUE(reference) << "the walk is the reference";
    EXPECT_FALSE(f.setAsReference->isEnabled());
    EXPECT_FALSE(f.match->isEnabled());
    std::shared_ptr<DataBuffer> refPoses = posesOf(*reference);
    ASSERT_TRUE(refPoses);
    const int refFrames = refPoses->size();

    std::shared_ptr<Shot> slow = w.open(p.slow, 0x5102);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(f.match->isEnabled()) << "enabled again by the shot change";
    ASSERT_TRUE(posesOf(*slow));
    EXPECT_EQ(posesOf(*slow)->size(), p.slowFrames);

    const struct {
        int method;
        double share;
    } methods[] = {{0, 0.95}, {3, 0.95}, {4, 0.95}, {5, 0.95}};
    for (const auto& m : methods) {
        f.matchingMethod->setCurrentIndex(m.method);
        EXPECT_EQ(UiSettings::instance().getInt("referenceShot/matchingMethod"), m.method);
        const int runs = w.panel->matchingRuns();
        w.click(f.match);
        EXPECT_EQ(w.panel->matchingRuns(), runs + 1) << "a new method matches again";
        EXPECT_EQ(w.panel->getFrameMapping().size(), size_t(p.slowFrames)) << m.method;
        const double share = foundShare(w.panel->getFrameMapping(), refFrames);
        EXPECT_GE(share, m.share) << "method " << m.method;
        std::printf("method %d: %.1f %% of the frames within one frame of the known mapping\n", m.method, 100 * share);
        EXPECT_TRUE(NamedFlags::instance().getBool("playbackShot/showReference"));
    }
    // Pressing again without a change runs nothing.
    const int runs = w.panel->matchingRuns();
    w.click(f.match);
    EXPECT_EQ(w.panel->matchingRuns(), runs);

    // A frame change poses the reference at the mapped frame.
    const std::vector<int> mapping = w.panel->getFrameMapping();
    for (int frame : {10, 60, 120}) {
        w.cw->updateFrameDisplay(frame);
        const int r = mapping[size_t(frame)];
        EXPECT_EQ(reference->currentFrame, r);
        if (r < 0) continue;
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(refPoses->getFrame(r));
        ASSERT_TRUE(pose);
        std::shared_lock<VellimMutex> lock(reference->actorLock);
        EXPECT_EQ(reference->skeletons.begin()->second.currentPose, pose->getPose()) << "frame " << frame;
    }

    // Past the end of the mapping: one note per frame change, the reference kept.
    // The matchers' notes may have used up the log's per-second budget of
    // notes: lift it, so the notes counted here are never dropped.
    const int budget = maxLogCount.exchange(1 << 30);
    uitest_log::Capture log;
    const int kept = reference->currentFrame;
    w.cw->updateFrameDisplay(int(mapping.size()) + 3);
    w.cw->updateFrameDisplay(int(mapping.size()) + 4);
    EXPECT_EQ(log.count("no reference for frame " + std::to_string(mapping.size() + 3)), 1);
    EXPECT_EQ(log.count("no reference for frame " + std::to_string(mapping.size() + 4)), 1);
    EXPECT_EQ(reference->currentFrame, kept);
    maxLogCount = budget;

    // Another shot active: the reference is not shown; back again, it is.
    w.open(p.walk, 0x5103);
    EXPECT_FALSE(NamedFlags::instance().getBool("playbackShot/showReference"));
    Shot::makeActive(slow);
    w.cw->notifyShotChanged();
    EXPECT_TRUE(NamedFlags::instance().getBool("playbackShot/showReference"));
}

TEST(ReferenceShotPanel, SlidersStoreOpacities) {
    const Project& p = project();
    ASSERT_TRUE(p.error.empty()) << p.error;
    ReferenceWindow w;
    Shot::setReferenceShot(new Shot(), 0.5f, 0.5f);
    w.panel->form.videoOpacity->setValue(20);
    EXPECT_FLOAT_EQ(Shot::referenceVideoOpacity(), 0.2f);
    EXPECT_EQ(UiSettings::instance().getInt("referenceShot/videoOpacity"), 20);
    w.panel->form.skeletonOpacity->setValue(70);
    EXPECT_EQ(UiSettings::instance().getInt("referenceShot/skeletonOpacity"), 70);
    EXPECT_FLOAT_EQ(Shot::referenceVideoOpacity(), 0.2f) << "the skeleton slider only stores its value";
    // A new panel (the next run) starts from the stored values.
    ReferenceWindow again;
    EXPECT_EQ(again.panel->form.videoOpacity->value(), 20);
    EXPECT_EQ(again.panel->form.skeletonOpacity->value(), 70);
    UiSettings::instance().setInt("referenceShot/videoOpacity", 50);
    UiSettings::instance().setInt("referenceShot/skeletonOpacity", 50);
}

namespace {

std::map<std::string, std::string> folderBytes(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const QString& n : QDir(QString::fromStdString(dir))
                                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const std::string path = dir + "/" + n.toStdString();
        if (QFileInfo(QString::fromStdString(path)).isDir()) state[n.toStdString() + "/"] = std::string();
        else state[n.toStdString()] = readFile(path);
    }
    return state;
}

} // namespace

// "Set as Reference" opens the active shot's folder a second time, and that
// open finishes a save of the shot whose renames into place the system
// refused (its record was on disk). The system refusing each file operation
// of that open in turn (a full disk), and its first write and first rename
// with the other refusals of disks and mounts, still gives a reference, and
// the next open finds the save whole: every file of the folder is the save's,
// byte for byte, and nothing else is left.
TEST(ReferenceShotPanel, SetAsReferenceFinishesARefusedSaveOnARefusingDisk) {
    namespace faults = orvanti_test::faults;
    const Project& p = project();
    ASSERT_TRUE(p.error.empty()) << p.error;
    QTemporaryDir tmp;
    const std::string walk = tmp.path().toStdString() + "/walk";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(walk)));
    for (const auto& f : folderBytes(p.walk)) writeFile(walk + "/" + f.first, f.second);
    const std::map<std::string, std::string> previous = folderBytes(walk);
    const auto putBack = [&] {
        QDir(QString::fromStdString(walk)).removeRecursively();
        QDir().mkpath(QString::fromStdString(walk));
        for (const auto& f : previous) writeFile(walk + "/" + f.first, f.second);
    };

    ReferenceWindow w;
    std::shared_ptr<Shot> active = w.open(walk, 0x5111);
    ASSERT_TRUE(active);
    active->addAnnotation(3, "mark", 0, {1, 0, 0});
    const auto editsPending = [&] {
        ShotMetaDataRegistry::instance().setValue(active->shotId, "Name", "walk");
        ShotMetaDataRegistry::instance().setValue(active->shotId, "Name", "walk again");
    };
    editsPending();

    // The save as it goes through, and its first rename into the folder.
    faults::Scope scope;
    faults::watch(walk);
    ASSERT_TRUE(active->write("")) << active->saveFailure;
    const std::vector<faults::Call> saveCalls = faults::log();
    faults::stop();
    const std::map<std::string, std::string> saved = folderBytes(walk);
    ASSERT_NE(saved.at("annotations.txt"), previous.at("annotations.txt"));
    long intoPlace = 0;
    for (size_t i = 0; i < saveCalls.size() && !intoPlace; ++i) {
        const std::string& path = saveCalls[i].path;
        const size_t arrow = path.find(" -> ");
        if (saveCalls[i].op == faults::Rename && arrow != std::string::npos &&
            path.find("/complete") == std::string::npos &&
            path.substr(arrow + 4, path.find_last_of('/') - arrow - 4) == walk)
            intoPlace = long(i) + 1;
    }
    ASSERT_GT(intoPlace, 0) << "no rename into the folder";

    // The same save with that rename refused: recorded, not finished.
    const auto refusedSave = [&] {
        putBack();
        editsPending();
        faults::watch(walk);
        faults::failAt(intoPlace, EIO);
        const bool ok = active->write("");
        faults::stop();
        return !ok && active->saveFailure.find("opened next") != std::string::npos;
    };
    const auto setAsReference = [&] {
        Shot::setReferenceShot(nullptr, 0.5f, 0.5f);
        // As after another shot change.
        w.panel->form.setAsReference->setEnabled(true);
        w.click(w.panel->form.setAsReference);
        return Shot::getReferenceShot() != nullptr;
    };
    ASSERT_TRUE(refusedSave()) << active->saveFailure;
    faults::watch(walk);
    ASSERT_TRUE(setAsReference());
    const std::vector<faults::Call> calls = faults::log();
    faults::stop();
    ASSERT_TRUE(folderBytes(walk) == saved) << "the open did not finish the save";
    ASSERT_FALSE(calls.empty());
    long firstWrite = 0, firstRename = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!firstWrite && calls[i].op == faults::Write) firstWrite = long(i) + 1;
        if (!firstRename && calls[i].op == faults::Rename) firstRename = long(i) + 1;
    }

    for (const faultrounds::Round& c : faultrounds::rounds(long(calls.size()), {firstWrite, firstRename})) {
        const faults::Call& call = calls[size_t(c.at - 1)];
        SCOPED_TRACE(faults::errnoName(c.error) + " at call " + std::to_string(c.at) + " of " +
                     std::to_string(calls.size()) + ": " + call.function + " " + call.path);
        ASSERT_TRUE(refusedSave()) << active->saveFailure;
        faults::watch(walk);
        faults::failAt(c.at, c.error);
        const bool referenced = setAsReference();
        faults::stop();
        EXPECT_TRUE(referenced) << "no reference";
        // The next open.
        recoverInterruptedSaves(walk);
        EXPECT_TRUE(folderBytes(walk) == saved) << "the save is not whole after the next open";
    }
}
