// Gait annotations made from the buttons of the panel's annotation group on a
// walk with known gait events: the events saved in "annotations.txt" (read by
// a reader we did not write) and taken back from it, still feet from a
// threshold set by a pre filter, and a sync light seen by one camera.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "common/chart/Chart.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderFactory.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace charts_annotations_test {

// A camera of 200 grey frames, white in frames 100 to 119.
class LightCamera : public VideoLoaderDummy {
public:
    LightCamera() : VideoLoaderDummy(0, 0, Rational{100, 1}, 200) {
        width = 64;
        height = 48;
    }
    uint64_t getUid() override { return 0x11647; }
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t) override {
        const uint8_t level = frame.frame >= 100 && frame.frame < 120 ? 250 : 40;
        std::vector<uint8_t> rgb(size_t(width) * height * 3, level);
        return ImageBuffer::createFromImageData(width, height, rgb.data(), false, int64_t(frame.frame) * 10000, frame,
                                                1, false);
    }
};

// The panel over a walk of the clinical test actor saved in a folder of its own.
struct WalkAnnotations {
    PanelWindow w;
    QTemporaryDir folder;
    std::shared_ptr<Skeleton> skeleton;
    charttest::WalkTruth truth;
    std::shared_ptr<Shot> shot;
    int actor = -1;

    explicit WalkAnnotations(std::shared_ptr<Skeleton> s = clinical::loadActor(), bool withCamera = false)
        : skeleton(std::move(s)) {
        charttest::WalkParams walkParams;
        walkParams.cycles = 5;
        truth = charttest::makeWalk(*skeleton, walkParams);
        shot = charttest::makeShot(skeleton, truth.poses, Rational{100, 1}, 0x5a00, actor);
        shot->directory = folder.path().toStdString();
        if (withCamera) {
            LightCamera* c = shot->adoptCamera(std::make_unique<LightCamera>());
            Camera record("light");
            record.lookAt(CamVec3{0, 1500, 3000}, CamVec3{0, 0, 0}, CamVec3{0, 1, 0}, 1.0f, 0.75f, 0.75f);
            c->setCalibration(record, false, true);
        }
        Shot::makeActive(shot);
        w.panel->setAdvancedMode(true);
        w.paintAll();
        w.panel->shotChanged();
    }
    ~WalkAnnotations() { Shot::makeActive(nullptr); }
    CurvesPanelForm& form() { return w.panel->form; }
    Chart& chart() { return *w.panel->currentChart; }
    void press(int thresholdType, QToolButton* button) {
        form().thresholdType->setCurrentIndex(thresholdType);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // "text|frame|length" lines of the saved file.
    std::vector<std::string> savedFile() {
        bool ok = false;
        const std::string out =
            charttest::runPython("annotations_read.py", "'" + shot->directory + "/annotations.txt'", ok);
        EXPECT_TRUE(ok);
        std::vector<std::string> lines;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
};

std::vector<int> framesOf(const std::vector<std::string>& lines, const std::string& text) {
    std::vector<int> out;
    for (const std::string& l : lines)
        if (l.compare(0, text.size() + 1, text + "|") == 0) out.push_back(std::stoi(l.substr(text.size() + 1)));
    std::sort(out.begin(), out.end());
    return out;
}

// Every true event within tol frames of a found one, and as many found.
void expectNear(const std::vector<int>& found, const std::vector<int>& truth, int tol, int first, int last,
                const char* what) {
    std::vector<int> inside;
    for (int t : truth)
        if (t > first && t < last) inside.push_back(t);
    EXPECT_GE(found.size(), inside.size() > 0 ? inside.size() - 1 : 0) << what;
    EXPECT_LE(found.size(), inside.size() + 1) << what;
    for (int f : found) {
        int best = 1 << 30;
        for (int t : truth) best = std::min(best, std::abs(t - f));
        EXPECT_LE(best, tol) << what << " at " << f;
    }
}

} // namespace charts_annotations_test
using namespace charts_annotations_test;

TEST(ChartsAnnotations, GaitEventsGoToTheFileAtTheirTrueFramesAndComeBack) {
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the annotation file is not read";
    WalkAnnotations a;
    // The whole walk counts: the floor region the shot change applied would
    // leave out the strides beyond it.
    while (a.chart().isFilterIndexValid(0, false)) a.chart().removeFilter(0, false);
    {
        // "Reset" removes the events found so far, detects them anew and
        // annotates them.
        LogCapture log;
        a.form().thresholdType->setCurrentIndex(1);
        QTest::mouseClick(a.form().resetAnnotationsButton, Qt::LeftButton);
        EXPECT_EQ(log.count("Chart: cannot find shotManagement plugin"), 1) << "no shot-management panel here";
        EXPECT_EQ(log.count("Chart: can't load shotManagement plugin"), 1);
    }
    const std::vector<std::string> saved = a.savedFile();
    // The last stride cannot be told from the end of the walk.
    const int last = int(a.truth.poses.size()) - 1 - 110;
    expectNear(framesOf(saved, "HSL"), a.truth.heelStrikes[0], 3, 0, last, "HSL");
    expectNear(framesOf(saved, "HSR"), a.truth.heelStrikes[1], 3, 0, last, "HSR");
    expectNear(framesOf(saved, "TOL"), a.truth.toeOffs[0], 4, 0, last, "TOL");
    expectNear(framesOf(saved, "TOR"), a.truth.toeOffs[1], 4, 0, last, "TOR");
    ASSERT_FALSE(framesOf(saved, "HSL").empty());

    // The periods detected, then wiped and taken back from the annotations.
    const Curve_p left = a.chart().getPeriodSourceCurve(WalkingLeft, false);
    ASSERT_TRUE(left);
    std::vector<int32_t> detected;
    {
        std::lock_guard<VellimMutex> guard(left->lock);
        ASSERT_TRUE(left->periodPositions[WalkingLeft][0]);
        detected = *left->periodPositions[WalkingLeft][0];
        left->resetPeriodization();
    }
    QTest::mouseClick(a.form().importAnnotationsButton, Qt::LeftButton);
    {
        std::lock_guard<VellimMutex> guard(left->lock);
        ASSERT_TRUE(left->periodPositions[WalkingLeft][0]);
        EXPECT_EQ(*left->periodPositions[WalkingLeft][0], detected);
        ASSERT_TRUE(left->periodPositions[WalkingRight][1]);
        std::vector<int32_t> tor(left->periodPositions[WalkingRight][1]->begin(),
                                 left->periodPositions[WalkingRight][1]->end());
        std::vector<int> asInts(tor.begin(), tor.end());
        EXPECT_EQ(asInts, framesOf(saved, "TOR")) << "TOR fills slot 1 of kind 1";
    }
    EXPECT_GT(left->periodLength[WalkingLeft], 0u);

    // Removing them leaves the file without gait events.
    a.press(1, a.form().thresholdRemove);
    EXPECT_TRUE(framesOf(a.savedFile(), "HSL").empty());
}

TEST(ChartsAnnotations, StillFeetFollowTheThresholdOfAPreFilter) {
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the annotation file is not read";
    struct Case {
        const char* name;
        std::vector<std::string> missing; // foot records taken out of the skeleton
    };
    // Missing records share one curve (joint -1): it is locked once, so the
    // button returns.
    const Case cases[] = {{"all four records", {}},
                          {"two scale records missing", {"RightFootScale", "LeftFootScale"}},
                          {"two toe records missing", {"RightToeBase_rx", "LeftToeBase_rx"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto skeleton = clinical::loadActor();
        for (const std::string& m : c.missing) {
            const int i = skeleton->getJointIndex(m);
            ASSERT_GE(i, 0);
            skeleton->joints[size_t(i)].name = m + "Gone";
        }
        WalkAnnotations a(skeleton);
        Chart& chart = a.chart();
        // Every velocity below zero: both feet stand still throughout.
        while (chart.isFilterIndexValid(0, false)) chart.removeFilter(0, false);
        ASSERT_TRUE(chart.applyFilter(CurveFilter(FilterAddSingle, {-1.0e9f, 0, 0, 0}), false) || chart.curves.empty());
        a.press(0, a.form().thresholdAnnotate);
        const int n = int(chart.frameCount(false));
        const std::vector<std::string> saved = a.savedFile();
        const std::string right = "Still Feet Right|5|" + std::to_string(n - 5);
        const std::string left = "Still Feet Left|5|" + std::to_string(n - 5);
        if (c.missing.empty()) {
            EXPECT_EQ(std::count(saved.begin(), saved.end(), right), 1) << ::testing::PrintToString(saved);
            EXPECT_EQ(std::count(saved.begin(), saved.end(), left), 1) << ::testing::PrintToString(saved);
        }
        for (const std::string& l : saved) EXPECT_EQ(l.find("Still Feet"), 0u) << "no other annotation: " << l;
        // The curves made for it are not listed.
        for (int r = 0; r < a.form().curvesList->count(); ++r)
            EXPECT_EQ(a.form().curvesList->item(r)->text().indexOf("Velocity"), -1);
        a.press(0, a.form().thresholdRemove);
        EXPECT_TRUE(a.savedFile().empty());
    }
}

TEST(ChartsAnnotations, ABrightSyncLightGivesOneSyncOnAtItsFirstFrame) {
    if (!charts_test::havePython()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 missing: the annotation file is not read";
    WalkAnnotations a(clinical::loadActor(), true);
    ShotMetaDataRegistry::instance().setValue(a.shot->shotId, "DurationInFrames", "200");
    CWPluginCurves& panel = *a.w.panel;
    // The first press arms the pick; without a picked point nothing happens.
    a.press(2, a.form().thresholdAnnotate);
    EXPECT_TRUE(panel.syncPickArmed);
    a.press(2, a.form().thresholdAnnotate);
    EXPECT_TRUE(panel.syncPickArmed) << "no point, no camera: still armed";
    // The point a click on the floor picks, in the camera's view.
    panel.syncPoint = {100.0f, 0.0f, 100.0f};
    panel.syncCamera = 0;
    a.press(2, a.form().thresholdAnnotate);
    EXPECT_FALSE(panel.syncPickArmed);
    const std::vector<std::string> saved = a.savedFile();
    EXPECT_EQ(saved, std::vector<std::string>{"Sync On|100|20"});
    // Removing it clears the pick too.
    a.press(2, a.form().thresholdRemove);
    EXPECT_TRUE(a.savedFile().empty());
    EXPECT_EQ(panel.syncCamera, -1);
}

TEST(ChartsAnnotations, AlignedPeriodizationsFixTheChartDisplay) {
    PanelWindow w;
    w.paintAll();
    CurvesPanelForm& f = w.panel->form;
    struct Case {
        int kind;
        bool enabled;
    };
    for (const Case& c : {Case{WalkingAligned, false}, Case{WalkingLeft, true}, Case{RunningAligned, false},
                          Case{Squat, true}}) {
        SCOPED_TRACE(c.kind);
        f.chartDisplay->setCurrentIndex(3);
        f.periodizationType->setCurrentIndex(c.kind);
        EXPECT_EQ(w.panel->currentChart->cp.periodizationType, c.kind);
        EXPECT_EQ(f.chartDisplay->isEnabled(), c.enabled);
        if (!c.enabled) {
            EXPECT_EQ(f.chartDisplay->currentIndex(), 0);
        }
    }
}
