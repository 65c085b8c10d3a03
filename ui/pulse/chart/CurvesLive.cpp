// Live data: the panel registers with the real-time tracking graph and with
// every sensor device the stream manager knows, and appends what they deliver
// to the charts' histories and live curves. The callbacks run on the devices'
// and the tracking graph's threads; each takes panelMutex before it touches a
// chart, and the panel removes every registration before it goes.
#include "chart/CWPluginCurves.h"

#include <QMetaObject>

#include <cfloat>
#include <climits>
#include <exception>

#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/devices/ADBoard.h"
#include "core/devices/EMG.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "core/misc/log.h"
#include "core/tracking/TrackingNodes.h"
#include "io/video/StreamManager.h"

namespace {

// Turns a fraction into frames per second, 30000/1001 into about 29.97. A zero denominator yields
// 0, which stands for an unknown rate.
float rateOf(const Rational& r) { return r.den != 0 ? float(double(r.num) / double(r.den)) : 0.0f; }

// The low 32 bits of a device identifier, as a curve's actor field holds them.
int32_t curveDeviceId(int64_t deviceId) { return int32_t(uint32_t(uint64_t(deviceId))); }

// One buffer onto a history; the oldest tenth goes once the capacity is passed.
template <class Buffers, class Stamps, class Item>
void appendToHistory(Buffers& buffers, Stamps& stamps, uint64_t capacity, int64_t rateNum, int64_t rateDen,
                     const Item& item, int64_t timestamp) {
    // Buffers and stamps grow side by side, one stamp per buffer, so that an index means the same
    // delivery in both lists. Both pushes and both erasures must stay paired.
    buffers.push_back(item);
    if (timestamp == TIMESTAMP_DUMMY_VALUE) {
        // A delivery without its own time is placed one sample period after
        // the previous one (at 0 while the rate is unknown).
        const double rate = rateDen != 0 ? double(rateNum) / double(rateDen) : 0.0;
        // The period is in microseconds: a rate of 100 gives 10000, so a delivery that finds five
        // stamps is placed at 50000. The count is read before the push, which puts the first
        // delivery at 0.
        const int64_t period = rate > 0 ? int64_t(1000000.0 / rate) : 0;
        timestamp = int64_t(stamps.size()) * period;
    }
    stamps.push_back(typename Stamps::value_type(timestamp));
    if (capacity != 0 && buffers.size() > capacity) {
        // Dropping a tenth at once spares shifting the whole list on each delivery. With a
        // capacity of 1000, the 1001st item removes 100 and leaves 901. A capacity of 0 means no
        // limit.
        const size_t drop = size_t(capacity / 10);
        buffers.erase(buffers.begin(), buffers.begin() + std::ptrdiff_t(drop));
        // The limit keeps the erase inside the list should it hold fewer stamps than buffers.
        stamps.erase(stamps.begin(), stamps.begin() + std::ptrdiff_t(std::min(drop, stamps.size())));
    }
}

// Finds the device by its full identifier. An unlisted device gets 0/1, which appendToHistory
// takes as an unknown rate.
template <class Device> Rational deviceRate(const std::vector<Device*>& devices, int64_t deviceId) {
    for (Device* d : devices)
        if (d && d->getUid() == uint64_t(deviceId)) return d->getFramerate();
    return Rational{0, 1};
}

// The device's rate is looked up only when its history is made.
template <class RateOf>
void appendDeviceBuffer(ChartDeviceHistories& histories, const std::shared_ptr<Buffer>& buffer, int64_t deviceId,
                        const RateOf& rateOf) {
    // Histories are keyed by all 64 bits of the identifier, unlike the curves, which hold just the
    // low 32.
    auto it = histories.find(uint64_t(deviceId));
    if (it == histories.end()) {
        // The rate is stored once, together with the new history, and this function does not
        // update it when the device later changes its rate. The caller must hold panelMutex, since
        // the map may grow here.
        it = histories.emplace(uint64_t(deviceId), ChartDeviceHistory()).first;
        const Rational r = rateOf();
        it->second.rateNumerator = r.num;
        it->second.rateDenominator = r.den;
    }
    ChartDeviceHistory& h = it->second;
    appendToHistory(h.buffers, h.timestamps, h.capacity, h.rateNumerator, h.rateDenominator, buffer,
                    buffer->getTimestamp());
}

std::vector<Curve_p> liveCurvesOfKind(const Chart& chart, int kind) {
    CurveSource source;
    source.curveType = kind;
    return chart.getCurves(source, true, 1, false);
}

// The same curves visited in place: a delivery makes no list of its own.
template <class Visit> void forEachLiveCurveOfKind(const Chart& chart, int kind, const Visit& visit) {
    // Walks the chart's own list, so a visitor must not add or remove curves, and the caller must
    // hold panelMutex for the whole walk.
    for (const Curve_p& c : chart.curves)
        if (c && c->live && !c->hidden && c->curveId.curveType == kind) visit(c);
}

// Without a stream manager the lists are empty, so callers can loop over them without a check of
// their own.
LiveDeviceLists deviceLists() {
    StreamManager* manager = StreamManager::instance();
    return manager ? manager->liveDeviceLists() : LiveDeviceLists();
}

} // namespace

// The scale setting is tested first so that a chart with a fixed scale is spared the search
// through its values.
void CWPluginCurves::rescaleAfterDelivery(Chart& chart) {
    if (!chart.cp.valueScaleAuto) return;
    float mn = 0, mx = 0;
    chart.getValueRange(mn, mx);
    rescaleAfterDelivery(chart, mn, mx);
}

// For callers that already know the chart's range, such as the handlers that get it from
// appendDeviceSample. They come here directly, so the scale setting is tested again.
void CWPluginCurves::rescaleAfterDelivery(Chart& chart, float mn, float mx) {
    if (!chart.cp.valueScaleAuto) return;
    // The reference range starts inverted, with lo far above hi, to mean that it is empty. It is
    // filled only when a reference chart exists and is shown.
    float lo = 3.4028235e38f, hi = 1.1754944e-38f;
    if (chart.cp.showReference && referenceChart) referenceChart->getValueRange(lo, hi);
    chart.fitValueScale(lo, hi, mn, mx);
}

// Registers the panel with the tracking graph and the listed devices, then gives the live curves
// their devices' frame rates. The registrations use the panel's address as their key, which is
// what unregisterLiveData removes them by.
void CWPluginCurves::streamsDetected() {
    try {
        // An id of -1 means not registered yet. The test keeps a repeated call from registering
        // the pose callback twice.
        if (poseCallbackId == -1)
            poseCallbackId = RealTimeNodeGraph::instance().registerCallbacks(
                [this](trackingOutput_t& output) { receivedTrackingOutput(output); }, {}, {}, {});
        const LiveDeviceLists lists = deviceLists();
        for (ADBoard* b : lists.adBoards)
            if (b) b->addListener(this, [this](const std::shared_ptr<AnalogBuffer>& s) { receivedADBoardBuffer(s); });
        for (ForcePlate* p : lists.forcePlates)
            if (p)
                p->sampleCallbacks().add(this, [this](const std::shared_ptr<Buffer>& s) {
                    // A buffer of another type becomes null in the cast, and the handler returns
                    // on null.
                    receivedForcePlateBuffer(std::dynamic_pointer_cast<ForcePlateBuffer>(s));
                });
        for (IMU* u : lists.imus)
            if (u) {
                u->sampleCallbacks().add(this, [this](const std::shared_ptr<Buffer>& s) {
                    receivedIMUBuffer(std::dynamic_pointer_cast<IMUBuffer>(s));
                });
                // The charts show every kind of value a unit measures.
                u->setDataMask(this, 63);
            }
        for (EMG* e : lists.emgs)
            if (e)
                e->sampleCallbacks().add(this, [this](const std::shared_ptr<Buffer>& s) {
                    receivedEMGBuffer(std::dynamic_pointer_cast<AnalogBuffer>(s));
                });

        // The device threads write the same rates, so they are set under the lock.
        VellimMutexLocker locker(panelMutex);
        // Ties a curve type to the number of its devices and to the note written when a curve
        // points past them.
        struct Kind {
            int curveType;
            size_t count;
            const char* missing;
        };
        const Kind kinds[] = {{CurveAnalogDigitalBoard, lists.adBoards.size(), "Chart: No ADBoard for curve '%s'"},
                              {CurveForcePlate, lists.forcePlates.size(), "Chart: No Force Plate for curve '%s'"},
                              {CurveInertialMeasurementUnit, lists.imus.size(), "Chart: No IMU for curve '%s'"},
                              {CurveElectromyography, lists.emgs.size(), "Chart: No EMG for curve '%s'"}};
        for (const Kind& k : kinds) {
            for (auto& entry : viewportCharts) {
                if (!entry.second) continue;
                Chart& chart = *entry.second;
                for (const Curve_p& c : liveCurvesOfKind(chart, k.curveType)) {
                    // Here id2nd is a position in the device list, not an identifier. With two
                    // force plates 0 and 1 are valid; a curve with 2 is noted and keeps the rate
                    // it had.
                    const int i = c->curveId.id2nd;
                    if (i < 0 || size_t(i) >= k.count) {
                        logNote(k.missing, chart.getCurveName(*c).c_str());
                        continue;
                    }
                    Rational r{0, 1};
                    if (k.curveType == CurveAnalogDigitalBoard) r = lists.adBoards[size_t(i)]->getFramerate();
                    else if (k.curveType == CurveForcePlate) r = lists.forcePlates[size_t(i)]->getFramerate();
                    else if (k.curveType == CurveInertialMeasurementUnit) r = lists.imus[size_t(i)]->getFramerate();
                    else r = lists.emgs[size_t(i)]->getFramerate();
                    // The curve's lock is taken inside panelMutex. Code that needs both has to
                    // keep this order, or two threads could wait for each other. The guard covers
                    // just the assignment.
                    std::lock_guard<VellimMutex> guard(c->lock);
                    c->frameRate = rateOf(r);
                }
            }
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not register for live data: %s", e.what());
    }
}

// Must not be called with panelMutex held: removal waits for a running delivery, and that delivery
// may itself be waiting for panelMutex, so neither would go on.
void CWPluginCurves::unregisterLiveData() {
    // Removing an entry waits for a delivery in progress to return, so no
    // callback runs into a panel that is going away.
    const LiveDeviceLists lists = deviceLists();
    for (ADBoard* b : lists.adBoards)
        if (b) b->removeListener(this);
    for (ForcePlate* p : lists.forcePlates)
        if (p) p->sampleCallbacks().remove(this);
    for (IMU* u : lists.imus)
        if (u) {
            // A unit has two registrations from this panel, the callback and the data mask, and
            // both are withdrawn.
            u->sampleCallbacks().remove(this);
            u->removeDataMask(this);
        }
    for (EMG* e : lists.emgs)
        if (e) e->sampleCallbacks().remove(this);
    if (poseCallbackId != -1) {
        RealTimeNodeGraph::instance().unregisterCallbacks(poseCallbackId);
        // Back at -1, a second call skips this step and a later streamsDetected can register
        // again.
        poseCallbackId = -1;
    }
}

// Differs from the other device handlers in visiting the curves itself, because it also checks
// their frame rates against the boards before it appends.
void CWPluginCurves::receivedADBoardBuffer(const std::shared_ptr<AnalogBuffer>& buffer) {
    try {
        if (!buffer) return;
        VellimMutexLocker locker(panelMutex);
        // Fetched once for the whole delivery; the history and the curves of all charts use the
        // same lists.
        const LiveDeviceLists lists = deviceLists();
        for (auto& entry : viewportCharts) {
            if (!entry.second) continue;
            Chart& chart = *entry.second;
            appendDeviceBuffer(chart.adBoardHistory, buffer, buffer->deviceId,
                               [&] { return deviceRate(lists.adBoards, buffer->deviceId); });
            forEachLiveCurveOfKind(chart, CurveAnalogDigitalBoard, [&](const Curve_p& c) {
                // Two fields tell a curve's board: id2nd is its place in the list and gives the
                // rate, while skelId holds the low half of its identifier and is matched with the
                // delivery further down.
                const int i = c->curveId.id2nd;
                if (i < 0 || size_t(i) >= lists.adBoards.size() || !lists.adBoards[size_t(i)]) return;
                const float rate = rateOf(lists.adBoards[size_t(i)]->getFramerate());
                // The exact comparison is sound because both numbers come from the same
                // conversion, so an unchanged fraction gives an identical float. The test covers
                // the curves of all listed boards, not just the one that delivered.
                if (rate != c->frameRate) {
                    logWarning("Chart: ADBoard framerate changed! Was %f but now is %f", double(c->frameRate),
                               double(rate));
                    c->frameRate = rate;
                }
                if (c->curveId.skelId == curveDeviceId(buffer->deviceId))
                    chart.appendLiveValue(c, buffer->values, -1);
            });
            rescaleAfterDelivery(chart);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not chart an AD board delivery: %s", e.what());
    }
}

// Stores the delivery in each chart's history and hands its values to the curves of that device.
// It leaves the frame rates of the curves alone.
void CWPluginCurves::receivedEMGBuffer(const std::shared_ptr<AnalogBuffer>& buffer) {
    try {
        if (!buffer) return;
        VellimMutexLocker locker(panelMutex);
        // Converted to the base pointer once; passing the derived one would make a new temporary
        // pointer for each chart.
        const std::shared_ptr<Buffer> item = buffer;
        const int32_t device = curveDeviceId(buffer->deviceId);
        for (auto& entry : viewportCharts) {
            if (!entry.second) continue;
            Chart& chart = *entry.second;
            // The device lists are built inside the callable, so the stream manager is asked only
            // on a device's first delivery to this chart.
            appendDeviceBuffer(chart.emgHistory, item, buffer->deviceId,
                               [&] { return deviceRate(deviceLists().emgs, buffer->deviceId); });
            // Each curve is locked once for its values and the chart's range.
            float mn = 0, mx = 0;
            chart.appendDeviceSample(CurveElectromyography, device, buffer->values, mn, mx);
            rescaleAfterDelivery(chart, mn, mx);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not chart an EMG delivery: %s", e.what());
    }
}

void CWPluginCurves::receivedForcePlateBuffer(const std::shared_ptr<ForcePlateBuffer>& buffer) {
    try {
        if (!buffer) return;
        VellimMutexLocker locker(panelMutex);
        // Elements 3 to 5 are the moment ("Mx", "My", "Mz" of the chooser).
        const std::vector<float> values = {buffer->force[0],  buffer->force[1],  buffer->force[2],
                                           buffer->moment[0], buffer->moment[1], buffer->moment[2]};
        const std::shared_ptr<Buffer> item = buffer;
        const int32_t device = curveDeviceId(buffer->deviceId);
        for (auto& entry : viewportCharts) {
            if (!entry.second) continue;
            Chart& chart = *entry.second;
            // The history takes the buffer whether or not a curve of this chart shows the plate.
            appendDeviceBuffer(chart.forcePlateHistory, item, buffer->deviceId,
                               [&] { return deviceRate(deviceLists().forcePlates, buffer->deviceId); });
            float mn = 0, mx = 0;
            chart.appendDeviceSample(CurveForcePlate, device, values, mn, mx);
            rescaleAfterDelivery(chart, mn, mx);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not chart a force-plate delivery: %s", e.what());
    }
}

void CWPluginCurves::receivedIMUBuffer(const std::shared_ptr<IMUBuffer>& buffer) {
    try {
        VellimMutexLocker locker(panelMutex);
        // A buffer without this flag bit is dropped entirely and does not enter the history
        // either.
        if (!buffer || !(buffer->flags & 2)) return;
        // The position in this list identifies the quantity: 0 to 2 are acceleration, 3 to 5
        // angular rate and 6 to 8 magnetic field. Inserting a value in the middle would shift what
        // the later positions mean.
        const std::vector<float> values = {buffer->acceleration[0],  buffer->acceleration[1],  buffer->acceleration[2],
                                           buffer->angularRate[0],   buffer->angularRate[1],   buffer->angularRate[2],
                                           buffer->magneticField[0], buffer->magneticField[1], buffer->magneticField[2]};
        const std::shared_ptr<Buffer> item = buffer;
        const int32_t device = curveDeviceId(buffer->deviceId);
        for (auto& entry : viewportCharts) {
            if (!entry.second) continue;
            Chart& chart = *entry.second;
            appendDeviceBuffer(chart.imuHistory, item, buffer->deviceId,
                               [&] { return deviceRate(deviceLists().imus, buffer->deviceId); });
            float mn = 0, mx = 0;
            chart.appendDeviceSample(CurveInertialMeasurementUnit, device, values, mn, mx);
            rescaleAfterDelivery(chart, mn, mx);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not chart an IMU delivery: %s", e.what());
    }
}

// Splits a pose by actor, then feeds each chart the entries of the actor it follows. Runs on the
// tracking graph's thread, so it must not touch widgets.
void CWPluginCurves::receivedTrackingOutput(trackingOutput_t& output) {
    try {
        if (!isLive) return;
        // The filtered pose is preferred; the raw one serves when filtering delivered none.
        const std::shared_ptr<PoseBuffer> pose = output.filteredPose ? output.filteredPose : output.pose;
        if (!pose) return;
        // The per-actor entries of the pose, shared by every chart's history.
        auto entries = std::make_shared<std::vector<ChartLiveBuffer::Entry>>();
        const std::vector<PoseBuffer::SubPose>& subposes = pose->getSubposes();
        const std::vector<float>& all = pose->getPose();
        if (subposes.empty()) {
            // A pose that is not divided is kept whole under actor -1.
            entries->push_back({-1, all});
        } else {
            for (const PoseBuffer::SubPose& s : subposes) {
                // Skips a part that reaches past the pose data: offset 60 with count 30 needs 90
                // values and is left out of a pose of 80. Without the test the copy below would
                // read beyond the end.
                if (size_t(s.offset) + s.count > all.size()) continue;
                entries->push_back({s.id, std::vector<float>(all.begin() + s.offset, all.begin() + s.offset + s.count)});
            }
        }
        // Taken only now, so the copying above does not hold up painting or other deliveries.
        VellimMutexLocker locker(panelMutex);
        bool newActor = false;
        for (const ChartLiveBuffer::Entry& e : *entries)
            if (!liveActorIds.count(e.actorId)) newActor = true;
        for (auto& entry : viewportCharts) {
            // Actor -1 marks a chart that follows no actor; it takes no poses.
            if (!entry.second || entry.second->actorId == -1) continue;
            Chart& chart = *entry.second;
            bool appended = false;
            for (const ChartLiveBuffer::Entry& e : *entries) {
                if (e.actorId != chart.actorId) continue;
                // The history holds the complete entry list, so it is appended once per chart even
                // if several entries carry the same actor. The charts share the list through its
                // pointer and must not change it.
                if (!appended) {
                    ChartLiveBuffer& h = chart.liveBuffer;
                    appendToHistory(h.buffers, h.liveTimestamps, h.capacity, h.rateNumerator, h.rateDenominator,
                                    entries, pose->getTimestamp());
                    appended = true;
                }
                // Tracks and plain curves of the actor grow from the same values. Device curves
                // are left out because their values come from the device handlers; pose values
                // would mix with them.
                for (const Curve3D_p& t : chart.getCurves3D(true, e.actorId)) chart.appendCurve3DPoint(t, e.values);
                for (const Curve_p& c : chart.getCurvesOfActor(true, e.actorId))
                    if (!isDeviceCurveType(c->curveId.curveType)) chart.appendLiveValue(c, e.values, -1);
            }
            // The live periods go stale as the poses grow the curves.
            if (appended) chart.keepStatistics();
            rescaleAfterDelivery(chart);
        }
        // The shot list is made of widgets: the new actor is listed by the GUI
        // thread, once per burst of deliveries.
        if (newActor && !shotsListQueued.exchange(true)) {
            // Queued, the call runs in the thread the panel belongs to, after this delivery has
            // moved on. Qt discards it if the panel is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the list is rebuilt, so an actor that appears during the
                    // rebuild can queue another one. Cleared afterwards, that request would be
                    // lost.
                    shotsListQueued = false;
                    // The function runs later from the event loop, where the outer handler no
                    // longer applies, so it has to catch its own exceptions.
                    try {
                        VellimMutexLocker relock(panelMutex);
                        updateShotsList();
                    } catch (const std::exception& e) {
                        logWarning("Chart: could not list the live actors: %s", e.what());
                    }
                },
                Qt::QueuedConnection);
        }
    } catch (const std::exception& e) {
        logWarning("Chart: could not chart a tracking result: %s", e.what());
    }
}
