// Shot annotations made from what the charts compute: the gait events, the
// frames where a foot stands still, and the frames where a sync light seen by
// one camera is on. Each change is saved in the shot's "annotations.txt" and
// shown on the shot-management panel's timeline.
#include "chart/CWPluginCurves.h"

#include <QComboBox>
#include <QMetaObject>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "common/framework/CWInterface.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/VideoLoader.h"

namespace {

// The frames of event slot of a periodization kind, the periods detected
// first when the chart has none yet.
std::vector<int32_t> eventFrames(Chart& chart, int kind, int slot, bool live) {
    // Reads only what has been detected already, so callers run detectMissingPeriods first. The
    // frames are copied under the curve's lock and can be walked afterwards without it. No period
    // curve or no list for the slot gives an empty result.
    const Curve_p source = chart.getPeriodCurve(kind, live);
    if (!source) return {};
    std::lock_guard<VellimMutex> guard(source->lock);
    const PositionList& list = source->periodPositions[size_t(kind)][size_t(slot)];
    return list ? *list : std::vector<int32_t>();
}

// Periods that exist are kept, including imported ones. A detection that fails is not reported
// here; eventFrames then simply has nothing to return for that kind.
void detectMissingPeriods(Chart& chart, int kind, bool live) {
    if (!chart.hasPeriods(live, kind)) chart.computePeriods(live, kind, nullptr);
}

} // namespace

// Called after every change to the shot's annotations. A failed write is logged but does not stop
// the timeline from being updated, so the panel still shows the annotations in memory.
// afterPeriodRemoval changes only the wording of the warning.
void CWPluginCurves::saveAnnotations(Shot& shot, bool afterPeriodRemoval) {
    if (!shot.writeAnnotations(std::string(), -1, -1)) {
        const std::string dir = shot.directory.empty() ? std::string(".") : shot.directory;
        logWarning("Chart: could not write the annotations file '%s'", (dir + "/annotations.txt").c_str());
    }
    std::shared_ptr<CWPlugin> panel = interface ? interface->getPlugin("shotManagement") : nullptr;
    // The slot is called by name, so renaming it in the panel breaks this at run time and not at
    // compile time; invokeMethod then returns false. The direct connection makes the update finish
    // before this method returns.
    if (!panel || !QMetaObject::invokeMethod(panel.get(), "updateAnnotations", Qt::DirectConnection))
        logWarning(afterPeriodRemoval ? "Chart: cannot find shotManagement plugin"
                                      : "Chart: can't load shotManagement plugin");
}

// The entry order of the thresholdType box decides the action, here and in deannotateThreshold: 0
// for still feet, 1 for gait events, 2 for the sync light. With nothing selected the index is -1
// and nothing happens.
void CWPluginCurves::annotateThreshold() {
    switch (form.thresholdType->currentIndex()) {
    case 0: annotateStillFeet(); break;
    case 1: annotatePeriods(); break;
    case 2: annotateSync(); break;
    default: break;
    }
}

void CWPluginCurves::deannotateThreshold() {
    switch (form.thresholdType->currentIndex()) {
    case 0: deannotateStillFeet(); break;
    case 1: deannotatePeriods(); break;
    case 2: deannotateSync(); break;
    default: break;
    }
}

// Goes through every kind and phase slot, and adds one annotation of length 0 per event frame,
// with the event's abbreviation as its text. deannotatePeriods finds them again by the same frame
// and text.
void CWPluginCurves::annotatePeriods() {
    try {
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        if (!shot || !currentChart) return;
        for (int i = 0; i < PeriodizationKindCount; ++i) {
            detectMissingPeriods(*currentChart, i, isLive);
            for (int j = 0; j < PERIOD_PHASE_SLOTS; ++j) {
                const std::vector<int32_t> frames = eventFrames(*currentChart, i, j, isLive);
                if (frames.empty()) continue;
                const std::string text = periodizationEventAbbreviation(i, j);
                for (int32_t f : frames) shot->addAnnotation(f, text, 0, {0.0f, 0.0f, 0.0f});
            }
        }
        keepStatisticsSoon();
        saveAnnotations(*shot, false);
    } catch (const std::exception& e) {
        logWarning("Chart: could not annotate the gait events: %s", e.what());
    }
}

// Removes by the frames the chart holds now, not by searching the shot for the abbreviations. An
// annotation whose frame is no longer among the detected events therefore stays in the shot.
void CWPluginCurves::deannotatePeriods() {
    try {
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        if (!shot || !currentChart) return;
        for (int i = 0; i < PeriodizationKindCount; ++i) {
            detectMissingPeriods(*currentChart, i, isLive);
            for (int j = 0; j < PERIOD_PHASE_SLOTS; ++j) {
                const std::string text = periodizationEventAbbreviation(i, j);
                for (int32_t f : eventFrames(*currentChart, i, j, isLive)) {
                    // The first annotation of that text at the frame.
                    if (shot->findAnnotation(f, text)) shot->removeAnnotations(f, text, false);
                }
            }
        }
        saveAnnotations(*shot, true);
    } catch (const std::exception& e) {
        logWarning("Chart: could not remove the gait events: %s", e.what());
    }
}

void CWPluginCurves::resetPeriodAnnotations() {
    try {
        if (!currentChart) return;
        // This has to come before the reset, because the old event frames are needed to find the
        // annotations to remove. annotatePeriods then finds no periods on the reset curves and has
        // them detected afresh.
        deannotatePeriods();
        for (const Curve_p& c : currentChart->getCurvesOfActor(false, -1)) {
            std::lock_guard<VellimMutex> guard(c->lock);
            c->resetPeriodization();
        }
        annotatePeriods();
    } catch (const std::exception& e) {
        logWarning("Chart: could not reset the gait events: %s", e.what());
    }
}

// The reverse of annotatePeriods: turns the shot's annotations back into event lists and gives
// them to the curves in place of detected periods. It does nothing for live data, or when no
// annotation text equals an event abbreviation, so existing periods are not wiped for nothing.
void CWPluginCurves::importPeriodAnnotations() {
    try {
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        if (isLive || !shot || !currentChart) return;
        std::vector<std::pair<int, std::string>> annotations;
        for (const auto& entry : shot->annotations) annotations.push_back({entry.second.start, entry.second.text});
        if (annotations.empty()) return;
        // The shot keeps them by frame.
        std::array<std::array<PositionList, PERIOD_PHASE_SLOTS>, PeriodizationKindCount> lists;
        std::array<std::array<std::string, PERIOD_PHASE_SLOTS>, PeriodizationKindCount> names;
        for (int i = 0; i < PeriodizationKindCount; ++i)
            for (int j = 0; j < PERIOD_PHASE_SLOTS; ++j) {
                // Every slot gets a list, even an empty one, so an event without annotations ends
                // up with no frames instead of keeping earlier ones.
                lists[size_t(i)][size_t(j)] = std::make_shared<std::vector<int32_t>>();
                names[size_t(i)][size_t(j)] = periodizationEventAbbreviation(i, j);
            }
        bool matched = false;
        // The search does not stop at the first match: if several slots have the same
        // abbreviation, the frame goes into each of them.
        for (const auto& a : annotations)
            for (int i = 0; i < PeriodizationKindCount; ++i)
                for (int j = 0; j < PERIOD_PHASE_SLOTS; ++j)
                    if (a.second == names[size_t(i)][size_t(j)]) {
                        lists[size_t(i)][size_t(j)]->push_back(a.first);
                        matched = true;
                    }
        if (!matched) return;
        Chart& chart = *currentChart;
        if (chart.hasPeriods(isLive, PeriodizationAll) && !chart.computePeriods(isLive, PeriodizationAll, nullptr))
            return;
        for (const Curve_p& c : chart.getCurvesOfActor(false, -1)) {
            std::lock_guard<VellimMutex> guard(c->lock);
            // The reset comes first, as it would otherwise clear the lists assigned below. Those
            // lists are shared pointers, so all the curves refer to the same vectors and a change
            // made through one curve would show in the others.
            c->resetPeriodization();
            for (int j = 0; j < PeriodizationKindCount; ++j) {
                c->periodPositions[size_t(j)] = lists[size_t(j)];
                // Marks the curve as covered up to its end, to go with the imported lists.
                c->periodizedUpTo[size_t(j)] = c->frameEnd();
            }
        }
        // The period lengths take each curve's lock themselves.
        for (const Curve_p& c : chart.getCurvesOfActor(false, -1))
            for (int j = 0; j < PeriodizationKindCount; ++j) c->computePeriodLengths(j, 0.2);
        keepStatisticsSoon();
    } catch (const std::exception& e) {
        logWarning("Chart: could not import the gait events: %s", e.what());
    }
}

// A negative index, which Qt sends when a box loses its selection, is ignored. The aligned kinds
// work only with display entry 0, so the display box is set to it and disabled; any other kind
// enables the box again but leaves its entry alone.
void CWPluginCurves::periodizationTypeSelected(int k) {
    try {
        if (k < 0 || !currentChart) return;
        currentChart->cp.periodizationType = k;
        const bool aligned = k == WalkingAligned || k == RunningAligned;
        // The display follows through its own slot, so the chart shows entry 0 too.
        if (aligned) form.chartDisplay->setCurrentIndex(0);
        form.chartDisplay->setEnabled(!aligned);
        saveChartSettings();
        updateControls();
    } catch (const std::exception& e) {
        logWarning("Chart: could not change the periodization: %s", e.what());
    }
}

// A foot is still at a frame when the filtered velocity values of both its records are below zero.
// Runs of such frames are collected while the curves are locked, and become annotations of the
// run's length after the locks are released.
void CWPluginCurves::annotateStillFeet() {
    try {
        if (!currentChart || !currentChart->skeleton || !currentChart->shot) return;
        Chart& chart = *currentChart;
        Shot& shot = *chart.shot;
        // The positions in this array are the toe and scale numbers used in feet below, so the
        // order of both must match.
        const char* records[] = {"RightToeBase_rx", "RightFootScale", "LeftToeBase_rx", "LeftFootScale"};
        Curve_p c[4];
        for (int k = 0; k < 4; ++k) {
            const int joint = chart.skeleton->getJointIndex(records[k]);
            c[k] = chart.addCurve(CurveJointVelocity, joint, isLive, true, nullptr, -1, ChartColor(), AXIS_ALL,
                                  std::string());
        }
        // A skeleton lacking records gives one curve for several of them:
        // each distinct curve is locked once, in order, and released in reverse.
        std::vector<Curve_p> distinct;
        for (const Curve_p& x : c)
            if (x && std::find(distinct.begin(), distinct.end(), x) == distinct.end()) distinct.push_back(x);
        // The locks are held in a vector so that an exception also releases them. distinct is
        // declared earlier and so outlives them, which keeps the curves and their mutexes alive
        // until then.
        std::vector<std::unique_lock<VellimMutex>> held;
        for (const Curve_p& x : distinct) held.emplace_back(x->lock);

        const size_t n = chart.frameCount(false);
        // NaN stands for a missing curve or a frame past the end. Every comparison with NaN is
        // false, so such a frame fails the test for stillness without a check of its own.
        auto value = [&](int k, size_t i) {
            if (!c[k]) return std::numeric_limits<float>::quiet_NaN();
            const std::vector<float>& v = c[k]->filteredValues();
            return i < v.size() ? v[i] : std::numeric_limits<float>::quiet_NaN();
        };
        struct Foot {
            int toe, scale;
            const char* text;
            std::array<float, 3> values;
            int run = 0;
        };
        Foot feet[2] = {{0, 1, "Still Feet Right", {1.0f, 0.0f, 0.0f}}, {2, 3, "Still Feet Left", {0.0f, 0.0f, 1.0f}}};
        std::vector<std::array<int, 2>> runs;
        std::vector<const Foot*> runFeet;
        if (n > 5) {
            // The first five frames are left out, so no run can start before frame 5; a shot of
            // five frames or fewer gives none.
            for (size_t i = 5; i < n; ++i)
                for (Foot& f : feet) {
                    // A frame past a curve's values is not still.
                    const bool still = value(f.toe, i) < 0 && value(f.scale, i) < 0;
                    if (still) {
                        ++f.run;
                    } else if (f.run >= 1) {
                        // i is the first frame after the run: frames 8 to 10 still gives run 3 at
                        // i = 11, so the start is 8 and the length 3.
                        runs.push_back({int(i) - f.run, f.run});
                        runFeet.push_back(&f);
                        f.run = 0;
                    }
                }
            // A run that reaches the last frame has no later frame to close it. With n = 20 and
            // frames 17 to 19 still, it starts at 20 - 3 = 17.
            for (Foot& f : feet)
                if (f.run >= 1) {
                    runs.push_back({int(n) - f.run, f.run});
                    runFeet.push_back(&f);
                }
        }
        while (!held.empty()) held.pop_back();
        for (size_t r = 0; r < runs.size(); ++r)
            shot.addAnnotation(runs[r][0], runFeet[r]->text, runs[r][1], runFeet[r]->values);
        saveAnnotations(shot, false);
    } catch (const std::exception& e) {
        logWarning("Chart: could not annotate the still feet: %s", e.what());
    }
}

void CWPluginCurves::deannotateStillFeet() {
    try {
        if (!currentChart || !currentChart->shot) return;
        Shot& shot = *currentChart->shot;
        // Gathered first and removed afterwards, since removing entries from the container while
        // walking it could invalidate the iterator.
        std::vector<std::pair<int, std::string>> gone;
        for (const auto& entry : shot.annotations)
            if (entry.second.text == "Still Feet Right" || entry.second.text == "Still Feet Left")
                gone.push_back({entry.second.start, entry.second.text});
        for (const auto& g : gone) shot.removeAnnotations(g.first, g.second, false);
        saveAnnotations(shot, false);
    } catch (const std::exception& e) {
        logWarning("Chart: could not remove the still feet: %s", e.what());
    }
}

// Works in two calls: the first only arms the picking, the second uses the picked point and
// camera. The point is projected into that camera's image, the brightness of a small patch around
// it is measured in every frame, and runs of bright frames become "Sync On" annotations. The early
// returns below leave picking armed, so the next call tries again.
void CWPluginCurves::annotateSync() {
    try {
        if (!syncPickArmed) {
            syncPickArmed = true;
            return;
        }
        // The origin stands for no point picked, which is also what deannotateSync sets.
        const bool placed = std::fabs(syncPoint[0]) > 0.00001f || std::fabs(syncPoint[1]) > 0.00001f ||
                            std::fabs(syncPoint[2]) > 0.00001f;
        if (!placed || syncCamera == -1 || !currentChart || !currentChart->shot) return;
        Shot& shot = *currentChart->shot;
        if (syncCamera < 0 || size_t(syncCamera) >= shot.cameras.size() || !shot.cameras[size_t(syncCamera)]) {
            logWarning("Chart: the sync signal camera %d is not a camera of the chart's shot", syncCamera);
            return;
        }
        const unsigned n = shot.durationInFrames();
        if (n == 0) {
            logWarning("Chart: the chart's shot has no frames to find the sync signal in");
            return;
        }
        VideoLoader* camera = shot.cameras[size_t(syncCamera)];
        std::shared_ptr<const Camera> calibration = camera->getCamera(-1);
        if (!calibration) return;
        // The homogeneous point is multiplied by the projection matrix. Dividing by h[2] gives
        // coordinates as fractions of the image size: u = 0.5 in an image 1920 wide is pixel 960.
        const CamMat4& P = calibration->getProjection();
        const float X[4] = {syncPoint[0], syncPoint[1], syncPoint[2], 1.0f};
        float h[3] = {0, 0, 0};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) h[r] += P(r, k) * X[k];
        videoframe_t first;
        first.camera = syncCamera;
        first.frame = 0;
        std::shared_ptr<ImageBuffer> image0 = camera->getImage(first, false, 0, false);
        if (!image0 || h[2] == 0) {
            logWarning("Chart: the sync signal location is not in the image of camera %d", syncCamera);
            return;
        }
        const int W = int(image0->getWidth()), H = int(image0->getHeight());
        const double u = double(h[0]) / double(h[2]), v = double(h[1]) / double(h[2]);
        const double px = double(W) * u, py = double(W) * v;
        // Written as a negated test so that NaN is rejected too, before the conversion to int
        // below.
        if (!(px >= 0 && px < W && py >= 0 && py < H)) {
            logWarning("Chart: the sync signal location is not in the image of camera %d", syncCamera);
            return;
        }
        // The patch is at most 10 by 10 pixels and is cut at the image edges. With W = 1920, px =
        // 960 gives columns 955 to 964, while px = 1918 gives 1913 to 1919, so w is 7. The point
        // itself lies inside, so w and hh are at least 1.
        const int cx = std::max(0, int(px) - 5), cy = std::max(0, int(py) - 5);
        const int ex = std::min(cx + 10, W), ey = std::min(cy + 10, H);
        const int w = ex - cx, hh = ey - cy;
        std::vector<double> b(n, 0.0);
        for (unsigned k = 0; k < n; ++k) {
            videoframe_t frame;
            frame.camera = syncCamera;
            frame.frame = int32_t(k);
            std::shared_ptr<ImageBuffer> image = k == 0 ? image0 : camera->getImage(frame, false, 0, false);
            // A frame that cannot be used keeps brightness 0 and so counts as dark. The size must
            // match the first image, because the patch was worked out for that one.
            if (!image || image->isMagentaFrame() || int(image->getWidth()) != W || int(image->getHeight()) != H)
                continue;
            double sum = 0;
            for (int y = cy; y < ey; ++y)
                for (int x = cx; x < ex; ++x) {
                    const std::array<uint8_t, 3> c = image->getColor(x, y);
                    sum += double(c[0]) + double(c[1]) + double(c[2]);
                }
            // The mean of the three channel means over the patch.
            b[k] = sum / (3.0 * double(w) * double(hh));
        }
        const double M = *std::max_element(b.begin(), b.end());
        // On means brighter than nine tenths of the brightest frame: a maximum of 200 gives a
        // threshold of 180. If all frames are black both are 0 and no frame counts as on.
        const double T = M - M / 10;
        int start = -1;
        for (unsigned k = 0; k < n; ++k) {
            if (b[k] > T && start == -1) {
                start = int(k);
            } else if (b[k] <= T && start != -1) {
                // k is the first dark frame after the run: on from 40 to 44 ends at k = 45 and
                // gives start 40 and length 5.
                shot.addAnnotation(start, "Sync On", int(k) - start, {0.0f, 0.0f, 0.0f});
                start = -1;
            }
        }
        currentChart->updateAutoScale(FLT_MAX, FLT_MIN);
        syncPickArmed = false;
        saveAnnotations(shot, false);
    } catch (const std::exception& e) {
        logWarning("Chart: could not find the sync signal: %s", e.what());
    }
}

void CWPluginCurves::deannotateSync() {
    try {
        // The picking state is cleared even when no shot is shown, so the next annotateSync only
        // arms the picking and needs a new point.
        syncPickArmed = false;
        syncPoint = {0.0f, 0.0f, 0.0f};
        syncCamera = -1;
        std::shared_ptr<Shot> shot = CWInterface::shownShot();
        if (!shot) return;
        // The start frames are copied before anything is removed, as the removal changes the
        // container being walked.
        std::vector<int> frames;
        for (const auto& entry : shot->annotations)
            if (entry.second.text == "Sync On") frames.push_back(entry.second.start);
        for (int f : frames) shot->removeAnnotations(f, "Sync On", false);
        saveAnnotations(*shot, false);
    } catch (const std::exception& e) {
        logWarning("Chart: could not remove the sync signal: %s", e.what());
    }
}
