// Live data reaching the chart panel: the panel registers once with every
// device the stream manager lists and with the tracking graph, charts what
// the devices deliver (on their own threads too), and goes away cleanly while
// a device is still delivering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chart/CWPluginCurves.h"
#include "chart/ChartReferenceDialog.h"
#include "chart/CurveSettingsPanel.h"
#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/widgets/ShotsWidget.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/devices/ADBoard.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/StreamManager.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/chart/ChartsPanelSupport.h"

using charts_test::PanelWindow;

namespace charts_live_test {

// Each identifier needs more than 32 bits, and the low halves differ too (0xab, 0xe1, 0xf1, 0xc1).
// A curve keeps only the low half, while the chart's histories are keyed by the whole value, so
// both ways of matching are exercised.
constexpr uint64_t BOARD = 0x1000000ab, EMG_ID = 0x2000000e1, PLATE = 0x3000000f1, IMU_ID = 0x4000000c1;

// Turns one of the loader classes into a device without a recording behind it. The overrides
// answer with the given identifier and rate, so the fixed arguments passed to the base do not
// decide what the panel sees.
template <class Loader> class TestDevice : public Loader {
public:
    TestDevice(uint64_t uid, Rational rate) : Loader(nullptr, 0, "test", Rational{100, 1}), uid_(uid), rate_(rate) {}
    uint64_t getUid() override { return uid_; }
    Rational getFramerate() override { return rate_; }

private:
    uint64_t uid_;
    Rational rate_;
};

// A tracking controller whose control methods do nothing, so poses reach the callbacks only when a
// test calls deliver().
class TestController : public TrackingControllerRT {
public:
    void finish() override {}
    void start(bool) override {}
    void setCameraReadingRate(double) override {}
    // Hands the output to every registered pose callback, as the tracking
    // thread does.
    void deliver(trackingOutput_t& output) {
        // The lock stays held while the callbacks run. The tests take the same lock before they
        // look at poseCallbacks.
        VellimMutexLocker lock(callbackLock);
        for (auto& entry : poseCallbacks) entry.second(output);
    }
};

// The stream manager with one device of each kind, and the panel in its
// window; the devices outlive the window.
struct LivePanel {
    // Members are destroyed in reverse order of declaration, so the devices must stay declared
    // before the window: the panel removes its entries from them as it goes.
    ADBoard board{0, "board", BOARD, Rational{1000, 1}};
    TestDevice<EMGLoader> emg{EMG_ID, Rational{1000, 1}};
    TestDevice<ForcePlateLoader> plate{PLATE, Rational{500, 1}};
    TestDevice<IMULoader> imu{IMU_ID, Rational{100, 1}};
    std::unique_ptr<PanelWindow> window = std::make_unique<PanelWindow>();
    // Bound to the object the window pointer owns, so it must be declared after it and must not be
    // used once closeWindow() has run.
    PanelWindow& w = *window;
    // Points into the panel's first viewport chart without owning it; null after closeWindow().
    Chart* chart = nullptr;

    LivePanel() {
        StreamManager* m = StreamManager::instance();
        // The manager gets the addresses of this struct's members. The struct must therefore stay
        // where it is until the destructor has destroyed the manager instance.
        m->addLiveDevice(&board);
        m->addLiveDevice(static_cast<EMG*>(&emg));
        m->addLiveDevice(static_cast<ForcePlate*>(&plate));
        m->addLiveDevice(static_cast<IMU*>(&imu));
        w.paintAll();
        // begin() is dereferenced unchecked, so the panel must hold at least one viewport chart by
        // the time the painting is done.
        chart = w.panel->viewportCharts.begin()->second.get();
        // Tests start from an empty chart with a fixed value scale; those about scaling switch the
        // automatic scale on themselves.
        chart->curves.clear();
        chart->cp.valueScaleAuto = false;
    }
    ~LivePanel() {
        // The panel goes first, while the manager and the devices still exist. After closeWindow()
        // the pointer is already empty and this does nothing.
        window.reset();
        StreamManager::destroyInstance();
    }
    // The window with its viewports and the panel goes.
    void closeWindow() {
        chart = nullptr;
        window.reset();
    }
    // A live device curve of the chart (the device's position in its list is 0).
    Curve_p liveCurve(int kind, int id, uint64_t device, int id2nd = 0) {
        // The curve stores the low 32 bits of the identifier: 0x1000000ab becomes 0xab. id2nd is
        // the device's position in its list, so a value other than 0 asks for a device this
        // fixture does not have.
        auto c = std::make_shared<Curve>(kind, id, id2nd, int32_t(uint32_t(device)), 0, AXIS_ALL, 0, SideNone, 0.0f,
                                         "", "", true, ChartColor(1, 2, 3));
        // Appended without the panel's lock, so call this before another thread starts to deliver.
        chart->curves.push_back(c);
        return c;
    }
};

// Builds a buffer for either the EMG or the board. Without a timestamp it carries the dummy value,
// and the chart's history then derives a time from the device's rate.
std::shared_ptr<AnalogBuffer> analog(uint64_t device, std::vector<float> values,
                                     int64_t timestamp = TIMESTAMP_DUMMY_VALUE) {
    auto b = std::make_shared<AnalogBuffer>(timestamp);
    b->deviceId = int64_t(device);
    b->values = std::move(values);
    return b;
}

size_t valueCount(const Curve_p& c) {
    // A device thread may be appending to the values, so the size is read under the curve's own
    // lock; the result is a snapshot.
    std::lock_guard<VellimMutex> guard(c->lock);
    return c->values.size();
}

} // namespace charts_live_test
using namespace charts_live_test;

TEST(ChartsLive, EachDeviceHoldsOneEntryOfThePanelAfterTwoDetections) {
    LivePanel p;
    auto controller = std::make_unique<TestController>();
    // setNode() takes over the owning pointer, so this raw one is kept for looking at the
    // callbacks. It is valid only until the slot is set to null at the end of the test.
    TestController* ctl = controller.get();
    RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(controller));
    p.w.panel->streamsDetected();
    // The second detection finds the same devices again and must not add a second entry, or each
    // delivery would be charted twice.
    p.w.panel->streamsDetected();
    EXPECT_EQ(p.board.listenerCount(), 1u);
    EXPECT_EQ(p.emg.sampleCallbacks().size(), 1u);
    EXPECT_EQ(p.plate.sampleCallbacks().size(), 1u);
    EXPECT_EQ(p.imu.sampleCallbacks().size(), 1u);
    // The panel asks the unit for all of its data.
    uint8_t mask = 0;
    EXPECT_TRUE(p.imu.dataMask(p.w.panel.get(), mask));
    // 63 is binary 111111, the six lowest bits all set.
    EXPECT_EQ(mask, 63);
    {
        VellimMutexLocker lock(ctl->callbackLock);
        EXPECT_EQ(ctl->poseCallbacks.size(), 1u);
    }
    // The address is kept only as a key for the lookup after the panel is gone; it is never
    // dereferenced.
    const void* panel = p.w.panel.get();
    // Going away removes every entry.
    p.closeWindow();
    EXPECT_EQ(p.board.listenerCount(), 0u);
    EXPECT_EQ(p.emg.sampleCallbacks().size(), 0u);
    EXPECT_EQ(p.plate.sampleCallbacks().size(), 0u);
    EXPECT_EQ(p.imu.sampleCallbacks().size(), 0u);
    EXPECT_FALSE(p.imu.dataMask(panel, mask));
    {
        VellimMutexLocker lock(ctl->callbackLock);
        EXPECT_EQ(ctl->poseCallbacks.size(), 0u);
    }
    // The node graph is a singleton that outlives this test, so the controller is taken out again
    // before the next test runs.
    RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, nullptr);
}

TEST(ChartsLive, DeviceDeliveriesAddTheirValuesToTheMatchingCurves) {
    LivePanel p;
    const Curve_p emg = p.liveCurve(CurveElectromyography, 0, EMG_ID);
    // Differs from the device's identifier only in the last digit (0xe2 against 0xe1), so the EMG
    // delivery must pass it by.
    const Curve_p otherEmg = p.liveCurve(CurveElectromyography, 0, EMG_ID + 1);
    const Curve_p channel = p.liveCurve(CurveAnalogDigitalBoard, 1, BOARD);
    const Curve_p moment = p.liveCurve(CurveForcePlate, 4, PLATE);
    const Curve_p gyro = p.liveCurve(CurveInertialMeasurementUnit, 3, IMU_ID);
    // Asks for position 5 in a list holding one board, so it finds no device.
    const Curve_p lost = p.liveCurve(CurveAnalogDigitalBoard, 0, BOARD, 5);
    // Must exist before the detection, because the warning about the lost curve is logged during
    // it.
    LogCapture log;
    p.w.panel->streamsDetected();
    EXPECT_EQ(log.count("Chart: No ADBoard for curve"), 1) << log.text();
    // The curves take their device's rate at detection, before any value has arrived.
    EXPECT_EQ(channel->frameRate, 1000.0f);
    EXPECT_EQ(moment->frameRate, 500.0f);

    std::vector<float> twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = float(i);
    // An EMG buffer holds successive samples of one signal, so all 20 are appended to the curve.
    p.emg.sampleCallbacks().notify(analog(EMG_ID, twenty));
    EXPECT_EQ(valueCount(emg), 20u);
    EXPECT_EQ(valueCount(otherEmg), 0u);
    {
        std::lock_guard<VellimMutex> guard(emg->lock);
        EXPECT_EQ(emg->values[19], 19.0f);
    }
    // A board buffer holds one value per channel for a single instant. The curve of channel 1
    // therefore gains just one value, the 6 out of {5, 6, 7}.
    p.board.deliver(analog(BOARD, {5, 6, 7}));
    ASSERT_EQ(valueCount(channel), 1u);
    EXPECT_EQ(channel->values[0], 6.0f);
    EXPECT_EQ(valueCount(lost), 0u) << "a curve of a board that is not there is never fed";

    auto plateSample = std::make_shared<ForcePlateBuffer>(int64_t(10));
    plateSample->deviceId = int64_t(PLATE);
    plateSample->force[0] = 1;
    // Elements 0 to 2 are the force and the moment follows, so element 4 is moment[1].
    plateSample->moment[1] = 42;
    p.plate.sampleCallbacks().notify(plateSample);
    ASSERT_EQ(valueCount(moment), 1u);
    EXPECT_EQ(moment->values[0], 42.0f) << "element 4 is the moment about y";

    auto imuSample = std::make_shared<IMUBuffer>(int64_t(10));
    imuSample->deviceId = int64_t(IMU_ID);
    // Element 3 is the first angular rate, since the acceleration takes elements 0 to 2.
    imuSample->angularRate[0] = 3.5f;
    imuSample->flags = 1;
    p.imu.sampleCallbacks().notify(imuSample);
    EXPECT_EQ(valueCount(gyro), 0u) << "without flag 2 nothing changes";
    EXPECT_TRUE(p.chart->imuHistory.empty());
    // 3 is 1 | 2, so flag 2 is now set and the same buffer, delivered again, is charted.
    imuSample->flags = 3;
    p.imu.sampleCallbacks().notify(imuSample);
    ASSERT_EQ(valueCount(gyro), 1u);
    EXPECT_EQ(gyro->values[0], 3.5f);

    // Each delivery went into its device's history, keyed by the full identifier.
    EXPECT_EQ(p.chart->emgHistory.at(EMG_ID).buffers.size(), 1u);
    EXPECT_EQ(p.chart->adBoardHistory.at(BOARD).buffers.size(), 1u);
    EXPECT_EQ(p.chart->forcePlateHistory.at(PLATE).timestamps, std::vector<int64_t>{10});
    // Only one buffer although two were notified: the one without flag 2 is kept out of the
    // history as well as out of the curve. A history counts deliveries, not values, which is why
    // the EMG's 20 samples also make one entry.
    EXPECT_EQ(p.chart->imuHistory.at(IMU_ID).buffers.size(), 1u);
}

TEST(ChartsLive, ABoardMovingToAnotherRateWarnsOnceAndTheCurveFollows) {
    LivePanel p;
    const Curve_p channel = p.liveCurve(CurveAnalogDigitalBoard, 0, BOARD);
    p.w.panel->streamsDetected();
    LogCapture log;
    // The rate taken at detection still holds, so these deliveries log nothing.
    for (int i = 0; i < 3; ++i) p.board.deliver(analog(BOARD, {1}));
    EXPECT_EQ(log.count("Chart: ADBoard framerate changed!"), 0);
    ASSERT_TRUE(p.board.setFramerate(Rational{2000, 1}));
    // The first delivery at the new rate warns and adopts it; the other two already match and stay
    // silent.
    for (int i = 0; i < 3; ++i) p.board.deliver(analog(BOARD, {1}));
    EXPECT_EQ(log.count("Chart: ADBoard framerate changed! Was 1000.000000 but now is 2000.000000"), 1) << log.text();
    EXPECT_EQ(channel->frameRate, 2000.0f);
    // Three values from before the change and three from after it: a new rate does not empty the
    // curve.
    EXPECT_EQ(valueCount(channel), 6u);
}

TEST(ChartsLive, AFullHistoryDropsItsOldestTenthAndStampsUntimedBuffersByItsRate) {
    LivePanel p;
    p.w.panel->streamsDetected();
    p.emg.sampleCallbacks().notify(analog(EMG_ID, {1}));
    // The first delivery created this entry; at() throws if it did not. The reference is used for
    // the rest of the test.
    ChartDeviceHistory& h = p.chart->emgHistory.at(EMG_ID);
    // The history took its device's rate: untimed buffers are 1 ms apart.
    EXPECT_EQ(h.rateNumerator, 1000);
    // Lowered so that a hundred deliveries fill the history.
    h.capacity = 100;
    // Starts at 1 because one buffer is already stored: 1 + 99 = 100, exactly full.
    for (int i = 1; i < 100; ++i) p.emg.sampleCallbacks().notify(analog(EMG_ID, {float(i)}));
    ASSERT_EQ(h.buffers.size(), 100u);
    // At 1000 per second the step is 1,000,000 / 1000 = 1000 microseconds, so the buffer at index
    // 99 is stamped 99 * 1000 = 99000.
    EXPECT_EQ(h.timestamps[99], 99000);
    const std::shared_ptr<Buffer> eleventh = h.buffers[10];
    // The history is full, so a tenth of it, 10 buffers, goes before this one is added: 100 - 10 +
    // 1 = 91. The former index 10 becomes the front. The given time 777 is kept although it lies
    // before the stamps already there.
    p.emg.sampleCallbacks().notify(analog(EMG_ID, {100}, 777));
    EXPECT_EQ(h.buffers.size(), 91u);
    EXPECT_EQ(h.timestamps.size(), 91u);
    EXPECT_EQ(h.buffers.front(), eleventh);
    EXPECT_EQ(h.timestamps.back(), 777);
}

TEST(ChartsLive, DestroyedWhileADeviceDeliversOnItsThread) {
    auto p = std::make_unique<LivePanel>();
    p->liveCurve(CurveElectromyography, 0, EMG_ID);
    p->w.panel->streamsDetected();
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    // The thread reaches the device through this pointer and never touches the window, which the
    // main thread destroys meanwhile.
    TestDevice<EMGLoader>* emg = &p->emg;
    std::thread device([&] {
        while (!stop) {
            emg->sampleCallbacks().notify(analog(EMG_ID, std::vector<float>(20, 1.0f)));
            ++delivered;
        }
    });
    // The panel goes while deliveries run; the device lives on.
    while (delivered < 5) std::this_thread::yield();
    // The first five deliveries have shown that the thread is running, so the panel's entry is
    // removed in the middle of a stream of notifications.
    p->closeWindow();
    // Five more deliveries must complete after the removal, which shows that the device's thread
    // was neither stuck nor stopped by it.
    const int atRemoval = delivered;
    while (delivered < atRemoval + 5) std::this_thread::yield();
    stop = true;
    // The thread uses a device stored inside the fixture, so it must end before the fixture is
    // reset.
    device.join();
    EXPECT_EQ(emg->sampleCallbacks().size(), 0u);
    p.reset();
}

TEST(ChartsLive, ANewActorDeliveredOnTheTrackingThreadIsListedOnTheGuiThread) {
    Shot* live = Shot::getLiveShot();
    const int actor = 7;
    ShotActor& a = live->getActor(actor);
    a.actorMode = 5;
    a.meta["Name"] = "live walker";
    a.skeleton = std::make_shared<Skeleton>();
    // The deleter does nothing because this pointer does not own the live shot; releaseLiveShot()
    // ends it.
    Shot::makeActive(std::shared_ptr<Shot>(live, [](Shot*) {}));
    {
        LivePanel p;
        auto controller = std::make_unique<TestController>();
        TestController* ctl = controller.get();
        RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, std::move(controller));
        p.w.panel->shotChanged();
        ASSERT_TRUE(p.w.panel->isLive);
        // The actor already stood in the live shot when the panel took it over. Clearing the set
        // makes the next pose present it as new.
        p.w.panel->liveActorIds.clear();
        p.w.panel->streamsDetected();

        trackingOutput_t output;
        output.filteredPose = std::make_shared<PoseBuffer>(std::vector<float>(), 1000, 0);
        // The pose must carry the same actor number as the live shot's entry, since the panel
        // looks for that number.
        output.filteredPose->addSubpose(actor, {0.0f, 0.0f});
        std::thread tracking([&] { ctl->deliver(output); });
        // Joined at once so the check below cannot race with the delivery. No events are handled
        // in between, so anything posted to the GUI thread is still waiting.
        tracking.join();
        EXPECT_EQ(p.w.panel->liveActorIds.count(actor), 0u) << "the tracking thread touches no widget";
        // Runs what the delivery posted, now on the GUI thread, and only here is the actor listed.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(p.w.panel->liveActorIds.count(actor), 1u);
        ASSERT_GE(p.w.panel->form.shotsList->topLevelItemCount(), 1);
        EXPECT_EQ(p.w.panel->form.shotsList->topLevelItem(0)->text(0), "live");
        RealTimeNodeGraph::instance().setNode(RealTimeNodeGraph::SLOT_CONTROLLER, nullptr);
    }
    // The active shot is a pointer that does not own, so it is cleared before the live shot is
    // released.
    Shot::makeActive(nullptr);
    Shot::releaseLiveShot();
}

// After every device delivery an auto-scaled chart is fitted to the range of
// all its shown curves with the values just delivered: the fed curve, a
// shown curve no device feeds, not a hidden one.
TEST(ChartsLive, EachDeviceDeliveryFitsAnAutoScaledChartToItsShownCurves) {
    const struct {
        const char* device;
        int kind, id;
        uint64_t uid;
    } devices[] = {
        {"EMG", CurveElectromyography, 0, EMG_ID},
        {"AD board", CurveAnalogDigitalBoard, 1, BOARD},
        {"force plate", CurveForcePlate, 1, PLATE},
        {"IMU", CurveInertialMeasurementUnit, 1, IMU_ID},
    };
    for (const auto& d : devices)
        for (int type : {ChartFull, ChartPeriodic}) {
            SCOPED_TRACE(std::string(d.device) + (type == ChartFull ? ", full" : ", periodic"));
            // A fresh panel for each of the eight combinations, so no values or scale carry over
            // from the one before.
            LivePanel p;
            Chart& chart = *p.chart;
            chart.type = type;
            chart.cp.valueScaleAuto = true;
            // With no grid offset and no reference curves, the expected scale depends on the
            // chart's own curves alone.
            chart.cp.gridOffsetY = 0;
            chart.cp.showReference = false;
            const Curve_p fed = p.liveCurve(d.kind, d.id, d.uid);
            auto still = std::make_shared<Curve>(CurveJoint, 0, 0, ChartColor(1, 1, 1), "still");
            still->values = {-5.0f, 3.0f};
            auto hidden = std::make_shared<Curve>(CurveJoint, 1, 0, ChartColor(2, 2, 2), "hidden");
            // Were this curve counted, the range would be 2000 instead of 45 and both expectations
            // would fail.
            hidden->values = {-1000.0f, 1000.0f};
            hidden->hidden = true;
            chart.curves.push_back(still);
            chart.curves.push_back(hidden);
            p.w.panel->streamsDetected();
            // The smaller value comes second, so the upper limit stays 40 only if the fit covers
            // the whole curve and not just the latest delivery.
            for (float v : {40.0f, 12.0f}) {
                if (d.kind == CurveElectromyography) {
                    p.emg.sampleCallbacks().notify(analog(EMG_ID, {v}));
                } else if (d.kind == CurveAnalogDigitalBoard) {
                    p.board.deliver(analog(BOARD, {0.0f, v}));
                } else if (d.kind == CurveForcePlate) {
                    auto b = std::make_shared<ForcePlateBuffer>(int64_t(10));
                    b->deviceId = int64_t(PLATE);
                    b->force[1] = v;
                    p.plate.sampleCallbacks().notify(b);
                } else {
                    auto b = std::make_shared<IMUBuffer>(int64_t(10));
                    b->deviceId = int64_t(IMU_ID);
                    b->acceleration[1] = v;
                    // Flag 2 alone is enough for the sample to be charted.
                    b->flags = 2;
                    p.imu.sampleCallbacks().notify(b);
                }
            }
            ASSERT_EQ(valueCount(fed), 2u);
            const float lo = -5.0f, hi = 40.0f;
            // The lower limit comes from the unfed curve and the upper from the fed one: the scale
            // is 1 / 45, and the offset is 17.5 / 45 + 0.5, about 0.889, which puts the middle of
            // the range at the centre.
            EXPECT_FLOAT_EQ(chart.cp.valueScale, 1.0f / (hi - lo));
            EXPECT_FLOAT_EQ(chart.cp.valueOffset, (lo + hi) * 0.5f / (hi - lo) + 0.5f);
        }
}

// A walk arriving pose by pose grows the live knee curves of a periodic
// chart: the deliveries keep the curves' statistics as the periods are found
// and renew them once the periods went stale (more than 50 new values), so
// the paint draws from what is kept and builds nothing itself.
TEST(ChartsLive, ALiveWalkKeepsThePeriodicChartsStatisticsCurrent) {
    Shot* live = Shot::getLiveShot();
    const int actor = 7;
    std::shared_ptr<Skeleton> skeleton = clinical::loadActor();
    ShotActor& a = live->getActor(actor);
    a.actorMode = 5;
    a.meta["Name"] = "live walker";
    a.skeleton = skeleton;
    Shot::makeActive(std::shared_ptr<Shot>(live, [](Shot*) {}));
    {
        LivePanel p;
        p.w.panel->shotChanged();
        ASSERT_TRUE(p.w.panel->isLive);
        Chart& chart = *p.chart;
        ASSERT_EQ(chart.actorId, actor);
        Curve_p knees[2];
        {
            // The chart is set up under the panel's lock, and the block ends so that the lock is
            // free again before the poses are delivered.
            VellimMutexLocker locker(p.w.panel->panelMutex);
            chart.curves.clear();
            chart.type = ChartPeriodic;
            chart.cp.periodizationType = WalkingAligned;
            chart.cp.chartDisplay = DisplayScaleCurrent;
            chart.cp.showPeriodizationMinMax = chart.cp.showPeriodizationDev = chart.cp.showPeriodizationAvg = true;
            int k = 0;
            for (const char* joint : {"LeftLeg_rx", "RightLeg_rx"}) {
                const int id = skeleton->getJointIndex(joint);
                ASSERT_GE(id, 0) << joint;
                knees[k] = chart.addCurve(CurveJoint, id, true, false, nullptr, -1, ChartColor(200, 30 + 100 * k, 40),
                                          AXIS_ALL, joint);
                ASSERT_TRUE(knees[k]);
                // The side decides which periodization slot the curve uses: left gives
                // WalkingLeft, right gives WalkingRight.
                knees[k]->curveId.side = k == 0 ? SideLeft : SideRight;
                ++k;
            }
        }
        charttest::WalkParams walkParams;
        walkParams.cycles = 6;
        const std::vector<std::vector<float>> walk = charttest::makeWalk(*skeleton, walkParams).poses;
        const size_t half = walk.size() / 2;
        int32_t firstUpTo[2] = {0, 0};
        for (size_t f = 0; f < walk.size(); ++f) {
            trackingOutput_t output;
            output.filteredPose = std::make_shared<PoseBuffer>(std::vector<float>(), int64_t(f) * 10000, 0);
            output.filteredPose->addSubpose(actor, walk[f]);
            // Called directly on this thread, so no controller is needed and each pose has been
            // handled when the call returns.
            p.w.panel->receivedTrackingOutput(output);
            // True once, after exactly half of the poses are in. The mark noted here is compared
            // with the final one to show that the statistics were built again later.
            if (f + 1 == half)
                for (int k = 0; k < 2; ++k) {
                    std::lock_guard<VellimMutex> guard(knees[k]->lock);
                    firstUpTo[k] = knees[k]->periodizedUpTo[k == 0 ? WalkingLeft : WalkingRight];
                }
        }
        VellimMutexLocker locker(p.w.panel->panelMutex);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "left" : "right");
            const int slot = chart.getCurvePeriodizationType(*knees[k]);
            ASSERT_EQ(slot, k == 0 ? WalkingLeft : WalkingRight);
            EXPECT_GT(firstUpTo[k], 0) << "no statistics half way through the walk";
            const Curve_p S = chart.statisticsCurve(knees[k], slot);
            ASSERT_TRUE(S);
            // Taken while the panel's lock is already held; keep this order, panel first and then
            // curve.
            std::lock_guard<VellimMutex> guard(knees[k]->lock);
            ASSERT_EQ(knees[k]->values.size(), walk.size());
            EXPECT_TRUE(knees[k]->avgValues[size_t(slot)] && knees[k]->avgValues[size_t(slot)]->size() >= 2);
            EXPECT_GT(knees[k]->periodizedUpTo[size_t(slot)], firstUpTo[k]) << "the statistics were not renewed";
            // periodizedUpTo is the number of values the statistics cover. Up to 50 newer ones are
            // tolerated before a renewal, so a larger gap means a renewal was missed.
            EXPECT_LE(int64_t(walk.size()) - knees[k]->periodizedUpTo[size_t(slot)], 50) << "stale statistics";
        }
    }
    Shot::makeActive(nullptr);
    Shot::releaseLiveShot();
}

// The dialogs change the curves a device's thread is charting: the live
// curve's components (which empties it), its lock and its removal, and the
// reference curves the panel rescales with after every delivery. Both
// dialogs hold the panel's lock for that, so the deliveries never see a
// curve half changed (the thread checker and the address checker watch this
// run), and neither holds it while its colour dialog waits for the user: the
// deliveries go on meanwhile.
TEST(ChartsLive, TheDialogsChangeCurvesWhileADeviceDeliversOnItsThread) {
    LivePanel p;
    const Curve_p a = p.liveCurve(CurveElectromyography, 0, EMG_ID);
    const Curve_p b = p.liveCurve(CurveElectromyography, 0, EMG_ID);
    // Both curves chart the same device; this one starts hidden with X and Y only, as the
    // counterpart the Z button switches to.
    b->curveId.axis = AXIS_X | AXIS_Y;
    b->hidden = true;
    p.chart->cp.valueScaleAuto = true;
    // Makes the reference curves part of the automatic scaling, so each delivery reads the very
    // curves the reference dialog changes.
    p.chart->cp.showReference = true;
    Chart_p chart = p.w.panel->viewportCharts.begin()->second;
    Chart_p reference = p.w.panel->referenceChart;
    ASSERT_TRUE(reference);
    {
        VellimMutexLocker locker(p.w.panel->panelMutex);
        for (int k = 0; k < 4; ++k) {
            auto r = std::make_shared<Curve>(CurveJoint, k, -1, 1, 10 + k, AXIS_ALL, 0, SideNone, 100.0f, "walk.shot",
                                             "Walker", false, ChartColor(10, 20, 30));
            r->values.assign(50, float(k));
            reference->curves.push_back(r);
        }
    }
    p.w.panel->streamsDetected();
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    TestDevice<EMGLoader>* emg = &p.emg;
    std::thread device([&] {
        std::vector<float> samples(20);
        while (!stop) {
            // Values run through 0 to 36, so the data keeps changing while its range stays
            // bounded. Only this thread increments the counter it reads here.
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = float((delivered * 20 + int(i)) % 37);
            emg->sampleCallbacks().notify(analog(EMG_ID, samples));
            ++delivered;
        }
    });
    auto waitForDeliveries = [&](int more) {
        const int from = delivered;
        // qWaitFor keeps handling events while it waits, so dialogs and timers stay alive. If the
        // device's thread is blocked on the panel's lock, the count stands still and this returns
        // false after 60 seconds.
        return QTest::qWaitFor([&] { return delivered >= from + more; }, 60000);
    };
    ASSERT_TRUE(waitForDeliveries(5));

    // Answers the next colour dialog once deliveries went on while it was up.
    bool deliveredWhileAsking = false;
    // Call this before the click that opens the dialog: the click returns only after the dialog is
    // answered, so the answer has to come from a timer running inside the dialog's event loop.
    auto answerColourDialog = [&](QColor colour) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(0);
        // The timer and the colour are captured by value because this function has returned long
        // before the timer fires; the flag and the wait function live in the test's scope.
        QObject::connect(timer, &QTimer::timeout, [&, timer, colour] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Stopped before the wait, which handles events itself and would otherwise let this
            // timer fire again inside its own handler.
            timer->stop();
            timer->deleteLater();
            deliveredWhileAsking = waitForDeliveries(3);
            dialog->setCurrentColor(colour);
            dialog->accept();
        });
        timer->start();
    };

    {
        CurveSettingsPanel dialog(chart, nullptr, &p.w.panel->panelMutex);
        // Finds a curve's row through the chart index stored in the item, as rows and curve
        // indexes need not agree. The result is invalid when the curve is not listed, which the
        // callers check before they click.
        auto row = [&](const Curve_p& c) {
            for (int i = 0; i < dialog.curvesList->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = dialog.curvesList->topLevelItem(i);
                const unsigned index = item->data(0, Qt::UserRole).toUInt();
                if (index < chart->curves.size() && chart->curves[index] == c)
                    return dialog.curvesList->model()->index(i, 0);
            }
            return QModelIndex();
        };
        // Runs the posted updates, then lets three deliveries work on the changed curves before
        // the next step.
        auto settle = [&] {
            QCoreApplication::sendPostedEvents();
            return waitForDeliveries(3);
        };
        // Z off the shown curve brings up the hidden one with X and Y only,
        // and back.
        ASSERT_TRUE(row(a).isValid());
        // The second column is the Z component. Further down, 3 is the lock, 4 the removal and 5
        // the colour.
        dialog.clickedCurveCharacterButton(2, row(a));
        ASSERT_TRUE(settle());
        EXPECT_TRUE(a->hidden);
        EXPECT_FALSE(b->hidden);
        ASSERT_TRUE(row(b).isValid());
        dialog.clickedCurveCharacterButton(2, row(b));
        ASSERT_TRUE(settle());
        EXPECT_FALSE(a->hidden);
        EXPECT_TRUE(b->hidden);
        ASSERT_TRUE(row(a).isValid());
        dialog.clickedCurveCharacterButton(3, row(a));
        ASSERT_TRUE(settle());
        EXPECT_TRUE(a->locked);
        answerColourDialog(QColor(1, 200, 3));
        dialog.clickedCurveCharacterButton(5, row(a));
        EXPECT_TRUE(deliveredWhileAsking) << "the settings dialog held the panel's lock over its colour dialog";
        EXPECT_EQ(a->color, ChartColor(1, 200, 3));
        ASSERT_TRUE(settle());
        // Removing a live curve leaves it in place but hidden, and its hidden counterpart must not
        // come up in its stead.
        dialog.clickedCurveCharacterButton(4, row(a));
        ASSERT_TRUE(settle());
    }
    EXPECT_TRUE(a->hidden && b->hidden) << "the live curves removed";

    {
        ChartReferenceDialog dialog(reference, nullptr, &p.w.panel->panelMutex);
        ASSERT_EQ(dialog.referencesList->topLevelItemCount(), 4);
        // Still true from the settings dialog, so it is reset for the second check to mean
        // anything.
        deliveredWhileAsking = false;
        answerColourDialog(QColor(250, 5, 5));
        // In this dialog column 1 is the colour and column 0 the removal.
        dialog.clickedReferenceCharacterButton(1, dialog.referencesList->model()->index(0, 0));
        EXPECT_TRUE(deliveredWhileAsking) << "the reference dialog held the panel's lock over its colour dialog";
        QCoreApplication::sendPostedEvents();
        // Removes the first row until one is left, three removals in all. The posted updates run
        // before the row count is read again, and deliveries must get through after each removal.
        while (dialog.referencesList->topLevelItemCount() > 1) {
            dialog.clickedReferenceCharacterButton(0, dialog.referencesList->model()->index(0, 0));
            QCoreApplication::sendPostedEvents();
            ASSERT_TRUE(waitForDeliveries(3));
        }
    }
    stop = true;
    device.join();
    VellimMutexLocker locker(p.w.panel->panelMutex);
    // Of the four reference curves one remains, so the removals reached the chart itself and not
    // just the dialog's list.
    EXPECT_EQ(reference->curves.size(), 1u);
}
