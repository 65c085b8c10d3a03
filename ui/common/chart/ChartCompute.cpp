// Curves and 3-D curves filled from a shot's poses and device tracks, the
// chart's timestamps and frame rate, and the attachment of a shot.
#include "common/chart/Chart.h"
#include "common/chart/DefaultCharts.h"

#include "common/shot/Shot.h"
#include "core/buffer/AnalogBuffer.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/IMUBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/SettingsAccess.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace {

// Fills curves with numbers and 3-D tracks with points from pose and device data, and binds a
// chart to a shot and actor. setShot stores the shot and its timestamps, then selectActor chooses
// the skeleton and actor that the compute methods read. Velocity, acceleration and distance curves
// are derived from joint tracks found by findCurve3D, so those tracks must be filled first. Joint
// tracks share one cache of posed frames. Where a curve and a track are both locked, the curve
// comes first.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The pose track a chart reads for an actor: "filteredPoses" when shown and
// present, else "poses"; null when the shot has no such actor or track.
std::shared_ptr<DataBuffer> poseTrack(Shot& shot, int32_t actor) {
    DataTrack* data = shot.getSkeletonData(actor);
    if (!data) return nullptr;
    if (settingBool("rendering/showFilteredPoses", true)) {
        const int f = data->findTrack("filteredPoses");
        // A filtered track that is listed but has no buffer falls through to the plain poses.
        if (f >= 0)
            if (auto b = data->getBuffer(f)) return b;
    }
    const int p = data->findTrack("poses");
    return p >= 0 ? data->getBuffer(p) : nullptr;
}

// A zero denominator gives 0, which callers test for as an unknown rate. 30000/1001 gives about
// 29.97.
double rateOf(const Rational& r) { return r.den == 0 ? 0.0 : static_cast<double>(r.num) / static_cast<double>(r.den); }

// The channel of an IMU sample in the order Ax, Ay, Az, Gx, Gy, Gz, Mx, My, Mz.
float imuChannel(const IMUBuffer& b, int index) {
    // Index 4 reads angularRate[1], the y axis of the second group. An index outside 0 to 8 gives
    // NaN.
    if (index >= 0 && index < 3) return b.acceleration[index];
    if (index >= 3 && index < 6) return b.angularRate[index - 3];
    if (index >= 6 && index < 9) return b.magneticField[index - 6];
    return NaN;
}

float length(const ChartPoint3& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }
// Signed distances use this sum of components instead of a length, so direction affects the sign:
// (3, -4, 0) has length 5 and sum -1.
float sum(const ChartPoint3& p) { return p[0] + p[1] + p[2]; }
ChartPoint3 minus(const ChartPoint3& a, const ChartPoint3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

} // namespace

// Posing a skeleton is the costly part of a joint track, so the result for all joints is kept and
// shared by the tracks of one actor. The struct stands outside the unnamed namespace because the
// chart keeps a pointer to it in posedTrack.
struct PosedTrackCache {
    const Skeleton* skeleton = nullptr;
    const DataBuffer* track = nullptr;
    unsigned frames = 0;
    // The frames posed (shared, read-only): the same pointers mean the same poses.
    std::vector<std::shared_ptr<const Buffer>> poses;
    // The stride of the flat positions array: joint j of frame f is at f * joints + j, so with 20
    // joints, joint 3 of frame 2 is entry 43.
    size_t joints = 0;
    std::vector<ChartPoint3> positions; // frames x joints
    std::vector<ChartPoint3> centres;
    // Tells a frame that could not be posed from one whose joints really lie at the origin, as
    // both have zeros in positions.
    std::vector<char> present;
};

namespace {

// The posed joints of frames 0..N-1 of the track, from the cache when the
// track still holds the frames it was built from.
const PosedTrackCache& posedFrames(std::shared_ptr<PosedTrackCache>& cache, const std::shared_ptr<Skeleton>& skel,
                                   const DataBuffer& track, unsigned N) {
    // The frame pointers are collected even when the cache will match, since comparing them is how
    // a replaced frame is noticed. The cache owns the frames it was built from, so their addresses
    // cannot be reused by new ones while it lives.
    std::vector<std::shared_ptr<const Buffer>> poses(N);
    for (unsigned f = 0; f < N; ++f) poses[f] = track.getFrame(int32_t(f));
    if (cache && cache->skeleton == skel.get() && cache->track == &track && cache->frames == N &&
        cache->poses == poses)
        return *cache;
    // The new cache is built apart and stored at the end, so an exception on the way leaves the
    // old one intact. The returned reference holds until the cache is replaced or reset.
    auto c = std::make_shared<PosedTrackCache>();
    c->skeleton = skel.get();
    c->track = &track;
    c->frames = N;
    c->joints = static_cast<size_t>(skel->getNumJoints());
    c->positions.assign(size_t(N) * c->joints, ChartPoint3{0.0f, 0.0f, 0.0f});
    c->centres.assign(N, ChartPoint3{0.0f, 0.0f, 0.0f});
    c->present.assign(N, 0);
    SkeletonState state(skel);
    for (unsigned f = 0; f < N; ++f) {
        // A null frame and a buffer of another type both end up as null here, and the frame stays
        // marked as not present.
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(poses[f]);
        if (!pose) continue;
        state.update(pose->getPose());
        if (!state.isValid()) continue;
        const auto& P = state.jointPositions().jointPositions;
        for (size_t j = 0; j < c->joints && j < P.size(); ++j) c->positions[size_t(f) * c->joints + j] = P[j];
        c->centres[f] = centreOfMass(state);
        c->present[f] = 1;
    }
    // The pointers can be moved only now, because the loop above reads them.
    c->poses = std::move(poses);
    cache = c;
    return *cache;
}

} // namespace

// Each proxy counts as a sphere of even density. The entry in variance is used as its radius and
// 4.1887903 is 4/3 pi. Radii 1 and 2 weigh 1 to 8, so with centres at x = 0 and x = 9 the result
// is x = 8. Without proxies the result is NaN.
ChartPoint3 centreOfMass(const SkeletonState& state) {
    const auto& ps = state.getProxyState();
    float w = 0, x = 0, y = 0, z = 0;
    for (size_t k = 0; k < ps.position.size() && k < ps.variance.size(); ++k) {
        const float r = ps.variance[k];
        const float wk = r * 4.1887903f * r * r;
        x += wk * ps.position[k][0];
        y += wk * ps.position[k][1];
        z += wk * ps.position[k][2];
        w += wk;
    }
    if (ps.position.empty()) return {NaN, NaN, NaN};
    return {x / w, y / w, z / w};
}

// While the chart has no timestamps of its own, the playback shot's rate goes before that of the
// attached shot. With timestamps the attached shot alone counts. The result is 0 when there is no
// shot to ask, so callers must check before dividing.
float Chart::getFrameRate(bool live) {
    if (live) return static_cast<float>(rateOf(Shot::getLiveShot()->framerate));
    if (timestamps.empty()) {
        const std::shared_ptr<Shot> playback = Shot::getPlaybackShot();
        if (playback) return static_cast<float>(rateOf(playback->framerate));
        return shot ? static_cast<float>(rateOf(shot->framerate)) : 0.0f;
    }
    return shot ? static_cast<float>(rateOf(shot->framerate)) : 0.0f;
}

Curve3D_p Chart::findCurve3D(int32_t id, int32_t actor, int32_t type) const {
    // An actor of -1 stands for the chart's current actor. The first match is returned.
    const int32_t a = actor == -1 ? actorId : actor;
    for (const Curve3D_p& c : curves3D)
        if (c && c->id == id && c->Curve3DType == type && c->actor == a) return c;
    return nullptr;
}

Curve3D_p Chart::getCenterOfMassTrack(bool live) {
    // The centre of mass is stored as a joint track with id -1, which computeCurve3D fills from
    // the posed centres. An existing one is reused, and the live flag matters only when a new one
    // is made.
    if (Curve3D_p c = findCurve3D(-1, -1, Curve3DJoint)) return c;
    return addCurve3D(Curve3DJoint, -1, live, false, nullptr, ChartColor(), std::string());
}

void Chart::rebuildTimestamps() {
    if (!shot || actorId == -1) return;
    DataTrack* data = shot->getSkeletonData(actorId);
    if (!data) return;
    const int index = data->findTrack("poses");
    const std::shared_ptr<DataBuffer> poses = index >= 0 ? data->getBuffer(index) : nullptr;
    // The old timestamps are cleared only after a usable pose track is found, so an early return
    // keeps them.
    if (!poses || poses->isEmpty()) return;
    const unsigned n = shot->durationInFrames();
    timestamps.clear();
    timestamps.reserve(n);
    for (unsigned f = 0; f < n; ++f) timestamps.push_back(static_cast<uint64_t>(poses->timestampOf(int32_t(f))));
}

// Returns false when there is no curve, shot or track with data. A missing skeleton or joint track
// still returns true and leaves the curve empty. With a given shot, actor and skeleton come from
// shotActors and shotSkeletons in place of the chart's own.
bool Chart::computeCurve(const Curve_p& curve, const std::shared_ptr<Shot>& given) {
    // A live curve is filled by replaying the buffered poses of its actor, with the buffer
    // position as frame number. This happens before the curve's lock is taken below.
    if (curve && curve->live) {
        for (size_t b = 0; b < liveBuffer.buffers.size(); ++b) {
            if (!liveBuffer.buffers[b]) continue;
            for (const ChartLiveBuffer::Entry& e : *liveBuffer.buffers[b])
                if (!e.values.empty() && e.actorId == curve->curveId.skelId)
                    appendLiveValue(curve, std::vector<float>(e.values), static_cast<int64_t>(b));
        }
        return true;
    }
    if (!curve || (!given && !shot)) return false;
    Curve& c = *curve;
    std::lock_guard<VellimMutex> guard(c.lock);
    // Old values go before the track is looked up, so a curve whose data has vanished ends empty
    // instead of showing stale numbers.
    if (!c.values.empty()) c.clearValues();
    Shot& S = given ? *given : *shot;
    const unsigned N = S.durationInFrames();
    const int kind = c.curveId.curveType;

    std::shared_ptr<DataBuffer> track;
    int32_t actor = -1;
    // For device curves id2nd selects the buffer within the device group, and no actor is
    // involved.
    if (isDeviceCurveType(kind)) {
        DataTrack* group = kind == CurveForcePlate ? S.getForcePlates()
                           : kind == CurveAnalogDigitalBoard ? S.getADBoards()
                           : kind == CurveInertialMeasurementUnit ? S.getIMUs()
                                                                  : S.getEMGs();
        track = group->getBuffer(c.curveId.id2nd);
    } else {
        if (given) {
            auto it = shotActors.find(given);
            // A shot that was not added to the chart has no actor, so no track is found and the
            // method returns false.
            actor = it == shotActors.end() ? -1 : it->second;
        } else {
            actor = actorId;
        }
        if (actor != -1) track = poseTrack(S, actor);
    }
    if (!track || track->isEmpty()) return false;

    std::shared_ptr<Skeleton> skel;
    if (given) {
        auto it = shotSkeletons.find(given);
        if (it != shotSkeletons.end()) skel = it->second;
    } else {
        skel = skeleton;
    }

    switch (kind) {
    case CurveJoint: {
        if (!skel) break;
        SkeletonState state(skel);
        c.values.reserve(static_cast<size_t>(track->size()));
        // One value is appended per frame of the shot, NaN where no pose exists, so that the index
        // in the curve remains the frame number.
        for (unsigned f = 0; f < N; ++f) {
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(int32_t(f)));
            float v = NaN;
            if (pose) {
                const auto& subs = pose->getSubposes();
                // A pose without subposes is taken whole. Otherwise the subpose whose id equals
                // the curve's skelId supplies the parameters.
                if (subs.empty()) {
                    state.update(pose->getPose());
                } else {
                    for (size_t i = 0; i < subs.size(); ++i)
                        if (subs[i].id == c.curveId.skelId) state.update(pose->subposeValues(i), subs[i].count);
                }
                if (state.isValid() && c.curveId.id >= 0 &&
                    static_cast<size_t>(c.curveId.id) < state.jointParameters.size())
                    v = *state.jointParameter(c.curveId.id);
            }
            // The fill holds the lock throughout: filtering once at the end
            // gives what filtering after every value would.
            c.appendValue(v, false);
        }
        c.reapplyFilters();
        break;
    }
    case CurvePhysiologicalLeft:
    case CurvePhysiologicalRight:
        // The angle calls here and in the next case are given N - 1, while the angular velocity
        // call is given N. Keep that difference when changing one of them.
        if (skel)
            computePhysiologicalAngle(c.targetValues(false, true), c.curveId.id, *skel, track.get(), int(N) - 1,
                                      nullptr, kind == CurvePhysiologicalLeft, false);
        break;
    case CurveSagittalAngle:
    case CurveCoronalAngle:
        if (skel)
            computeCurveValues(kind == CurveSagittalAngle ? 0 : 1, c.targetValues(false, true), c.curveId.id, *skel,
                               track.get(), int(N) - 1, nullptr, true, false);
        break;
    case CurveAngularVelocity:
        if (skel) computePhysiologicalAngles(c.targetValues(false, true), c.curveId.id, *skel, track.get(), int(N));
        break;
    case CurveJointVelocity:
    case CurveJointAcceleration: {
        // The joint track must already hold its points. Without it the curve stays empty.
        const Curve3D_p J = findCurve3D(c.curveId.id, actor, Curve3DJoint);
        if (!J) break;
        std::lock_guard<VellimMutex> jg(J->lock);
        for (size_t i = 0; i < J->points.size(); ++i)
            c.appendValue(kind == CurveJointVelocity ? J->speedAt(int64_t(i), 5, &c)
                                                     : J->accelerationAt(int64_t(i), 1, 1, &c),
                          false);
        c.reapplyFilters();
        break;
    }
    case CurveDistanceAbsolute:
    case CurveDistanceSigned: {
        const Curve3D_p P = findCurve3D(c.curveId.id, actor, Curve3DJoint);
        if (!P) break;
        // The reference point is encoded in id2nd: 0 is the origin, 1 the y coordinate alone, 2
        // the centre of mass, and from 3 on a joint shifted by 3, so 7 means joint 4. Negative
        // values find no track and leave the curve empty.
        const int32_t ref = c.curveId.id2nd;
        Curve3D_p Q;
        if (ref == 2) Q = getCenterOfMassTrack(c.live);
        else if (ref != 0 && ref != 1) Q = ref >= 3 ? findCurve3D(ref - 3, actor, Curve3DJoint) : nullptr;
        if (ref != 0 && ref != 1 && !Q) break;
        std::lock_guard<VellimMutex> pg(P->lock);
        std::unique_lock<VellimMutex> qg;
        // A joint measured against itself has P and Q as the same track, and locking its mutex a
        // second time has to be avoided.
        if (Q && Q != P) qg = std::unique_lock<VellimMutex>(Q->lock);
        const bool absolute = kind == CurveDistanceAbsolute;
        for (size_t i = 0; i < P->points.size(); ++i) {
            const ChartPoint3 p = P->maskedPoint(i, &c);
            float v;
            // For p = (1, 2, 2) and reference 0 the absolute distance is 3 and the signed one 5,
            // and reference 1 gives 2 for both kinds. Where the reference track is shorter, the
            // value is NaN and the curve keeps the length of P.
            if (ref == 0) v = absolute ? length(p) : sum(p);
            else if (ref == 1) v = p[1];
            else if (i >= Q->points.size()) v = NaN;
            else {
                const ChartPoint3 d = minus(p, Q->maskedPoint(i, &c));
                v = absolute ? length(d) : sum(d);
            }
            c.appendValue(v, false);
        }
        c.reapplyFilters();
        break;
    }
    case CurveForcePlate:
    case CurveAnalogDigitalBoard:
    case CurveInertialMeasurementUnit:
    case CurveElectromyography: {
        // The timestamps are kept per device under skelId and are rebuilt together with the
        // series.
        std::vector<uint64_t>& stamps = deviceTimestamps[c.curveId.skelId];
        stamps.clear();
        std::vector<float> series;
        // The loop starts at frame 0 and not at the track's offset, so that index 0 means the
        // start of the shot. With offset 5 and 100 entries, last is 104.
        const int64_t last = int64_t(track->getFrameOffset()) + track->size() - 1;
        const int id = c.curveId.id;
        for (int64_t f = 0; f <= last; ++f) {
            const std::shared_ptr<const Buffer> entry = track->getFrame(int32_t(f));
            const size_t before = series.size();
            // An electromyography entry carries a batch of samples that is appended whole, and a
            // missing one adds nothing. The other devices add exactly one value per frame, NaN
            // when the entry is missing.
            if (kind == CurveElectromyography) {
                if (auto a = std::dynamic_pointer_cast<const AnalogBuffer>(entry))
                    series.insert(series.end(), a->values.begin(), a->values.end());
            } else if (!entry) {
                series.push_back(NaN);
            } else if (kind == CurveForcePlate) {
                auto p = std::dynamic_pointer_cast<const ForcePlateBuffer>(entry);
                // Channels 0 to 2 are the force and 3 to 5 the moment, so channel 4 reads
                // moment[1].
                series.push_back(!p || id < 0 || id > 5 ? NaN : id < 3 ? p->force[id] : p->moment[id - 3]);
            } else if (kind == CurveAnalogDigitalBoard) {
                auto a = std::dynamic_pointer_cast<const AnalogBuffer>(entry);
                // A channel the board does not have reads as 0, while an entry of the wrong type
                // reads as NaN.
                series.push_back(!a ? NaN : id >= 0 && size_t(id) < a->values.size() ? a->values[size_t(id)] : 0.0f);
            } else {
                auto m = std::dynamic_pointer_cast<const IMUBuffer>(entry);
                series.push_back(m ? imuChannel(*m, id) : NaN);
            }
            const uint64_t t = static_cast<uint64_t>(track->timestampOf(int32_t(f)));
            // The stamp is repeated for the number of samples this frame added. A batch of ten
            // gets ten equal stamps, which keeps stamps and samples in step while the loop runs.
            stamps.insert(stamps.end(), series.size() - before, t);
        }
        c.frameRate = static_cast<float>(rateOf(track->getFrameRate()));
        const double shotRate = rateOf(S.framerate);
        // The series is cut or padded with NaN to the length of the shot at the device's rate:
        // 1000 Hz against 100 frames per second over 200 frames gives 2000 samples. Without a shot
        // rate the series becomes empty.
        const double wanted = shotRate > 0 ? (double(c.frameRate) / shotRate) * N : 0.0;
        series.resize(wanted > 0 ? static_cast<size_t>(wanted) : 0, NaN);
        c.targetValues(false, true) = std::move(series);
        break;
    }
    default:
        break;
    }
    // A differing count means that the chart's time axis no longer fits the shot. Added shots must
    // not change that axis, and device series run at their own rate, so both are excluded.
    if (!given && !isDeviceCurveType(kind) && frameCount(false) != c.values.size()) rebuildTimestamps();
    return true;
}

// Fills a track with one point per frame. Frames without a pose give the origin here, not NaN as
// in a joint curve. In the live case the buffered points are appended to what the track already
// holds.
void Chart::computeCurve3D(const Curve3D_p& curve, bool live, const std::shared_ptr<Shot>& given) {
    if (!curve) return;
    if (live) {
        for (const auto& buffer : liveBuffer.buffers) {
            if (!buffer) continue;
            for (const ChartLiveBuffer::Entry& e : *buffer)
                if (!e.values.empty() && e.actorId == curve->actor) appendCurve3DPoint(curve, e.values);
        }
        return;
    }
    Shot* S = given ? given.get() : shot;
    if (!S) return;
    int32_t actor = actorId;
    std::shared_ptr<Skeleton> skel = skeleton;
    if (given) {
        auto a = shotActors.find(given);
        actor = a == shotActors.end() ? -1 : a->second;
        auto s = shotSkeletons.find(given);
        skel = s == shotSkeletons.end() ? nullptr : s->second;
    }
    const std::shared_ptr<DataBuffer> track = actor == -1 ? nullptr : poseTrack(*S, actor);
    if (!track || track->isEmpty()) return;
    const unsigned N = S->durationInFrames();
    {
        std::lock_guard<VellimMutex> guard(curve->lock);
        curve->points.clear();
        curve->points.reserve(static_cast<size_t>(track->size()));
        // Without a skeleton the track stays empty, and the return also skips the timestamp check
        // at the end.
        if (!skel) return;
        const int n = curve->Curve3DType == Curve3DJoint ? skel->getNumJoints() : skel->getNumMarkers();
        // Only the upper bound is tested, because id -1 is valid for joint tracks and means the
        // centre of mass.
        if (curve->id >= n) return;
        if (curve->Curve3DType == Curve3DJoint) {
            // The first joint track poses the whole shot, and later ones for the same skeleton and
            // track only copy their column.
            const PosedTrackCache& posed = posedFrames(posedTrack, skel, *track, N);
            for (unsigned f = 0; f < N; ++f) {
                ChartPoint3 p{0.0f, 0.0f, 0.0f};
                if (posed.present[f]) {
                    if (curve->id >= 0) p = posed.positions[size_t(f) * posed.joints + size_t(curve->id)];
                    else if (curve->id == -1) p = posed.centres[f];
                }
                curve->points.push_back(p);
            }
        }
        SkeletonState state(skel);
        // Joint tracks were filled above, so the condition makes this loop run for marker tracks.
        for (unsigned f = 0; f < N && curve->Curve3DType != Curve3DJoint; ++f) {
            ChartPoint3 p{0.0f, 0.0f, 0.0f};
            auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(int32_t(f)));
            if (pose) {
                state.update(pose->getPose());
                if (state.isValid()) {
                    if (curve->Curve3DType == Curve3DJoint && curve->id >= 0)
                        p = state.jointPositions().jointPositions[static_cast<size_t>(curve->id)];
                    else if (curve->Curve3DType == Curve3DJoint && curve->id == -1)
                        p = centreOfMass(state);
                    else if (curve->Curve3DType == Curve3DMarker && curve->id >= 0 &&
                             size_t(curve->id) < state.getMarkerPositions().size())
                        p = state.getMarkerPositions()[static_cast<size_t>(curve->id)];
                }
            }
            curve->points.push_back(p);
        }
    }
    if (!given && curve->points.size() != frameCount(false)) rebuildTimestamps();
}

// ---- shot attachment ----

namespace {
// Keeps the lower half of the id as a signed number: 0x100000005 gives 5 and 0xffffffff gives -1.
// The callers treat -1 as a special id.
int32_t low32(uint64_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id & 0xffffffffu)); }
} // namespace

// Curves that are locked or belong to another shot survive the change. The shot has to be stored
// before selectActor, which reads it, and a null shot is allowed and leaves the chart without
// timestamps or actor.
void Chart::setShot(Shot* s, int32_t actor) {
    std::vector<Curve_p> kept;
    for (const Curve_p& c : curves)
        if (c && (c->locked || c->curveId.shotId != 0)) kept.push_back(c);
    curves.swap(kept);
    // The cache compares raw skeleton and track addresses, which objects of the new shot could
    // happen to reuse.
    posedTrack.reset();
    timestamps.clear();
    if (s)
        for (int64_t t : s->frameTimestamps(-1)) timestamps.push_back(static_cast<uint64_t>(t));
    shot = s;
    selectActor(actor);
    // If the attached shot had also been added as an extra one, that entry is removed so it is not
    // held twice. The id -1 is left out of the comparison because it does not identify one shot.
    if (s && low32(s->shotId) != -1) {
        for (const auto& entry : shotSkeletons)
            if (entry.first && low32(entry.first->shotId) == low32(s->shotId)) {
                removeShot(entry.first);
                break;
            }
    }
    if (shotGroups.empty()) shotGroups.emplace_back();
    // Group member 0 stands for the attached shot, as shotId 0 does in a curve. It is added to the
    // first group if no group has it.
    bool hasOwn = false;
    for (const auto& g : shotGroups) hasOwn = hasOwn || g.count(0);
    if (!hasOwn) shotGroups.front().insert(0);
}

int32_t Chart::selectActor(int32_t a) {
    for (const Curve_p& c : curves)
        if (c && !c->locked) c->hidden = true;
    for (const Curve3D_p& c : curves3D)
        if (c && !c->locked) c->hidden = true;
    if (!shot) {
        skeleton.reset();
        actorId = -1;
        return -1;
    }
    // With -1 the method chooses by itself. The actor is stored before its name is tested, so a
    // name with "_original" is used only if no better one follows: "A_original" then "A" selects
    // "A". An actor without a name is accepted at once.
    if (a == -1) {
        for (auto& entry : shot->skeletons) {
            const ShotActor& sa = entry.second;
            if (sa.actorMode != ACTOR_MODE_SCALING && sa.actorMode != ACTOR_MODE_TRACKING) continue;
            skeleton = sa.skeleton;
            actorId = entry.first;
            auto name = sa.meta.find("Name");
            if (name == sa.meta.end() || name->second.find("_original") == std::string::npos) break;
        }
    } else {
        skeleton = shot->getSkeletonShared(a);
        // An id the shot does not know leaves no skeleton, and the actor then becomes -1 so that
        // the two agree.
        actorId = skeleton ? a : -1;
    }
    DefaultCharts& store = DefaultCharts::instance();
    auto preset = store.presets.find(dci);
    // The preset is applied again after the actor is set. A chart that is itself the preset is
    // skipped, as it would copy from itself.
    if (preset != store.presets.end() && preset->second && preset->second.get() != this) {
        // The extra reference keeps the preset alive through the copy, even if the store's entry
        // changes meanwhile.
        const Chart_p keep = preset->second;
        copyFrom(*keep, low32(shot->shotId) == -1);
    }
    return actorId;
}

size_t Chart::frameCount(bool live) {
    if (live) return liveBuffer.liveTimestamps.size();
    if (!timestamps.empty()) return timestamps.size();
    // Without timestamps of its own the chart takes the length of the added shot with the lowest
    // id, which makes the choice independent of the map's order.
    std::shared_ptr<Shot> first;
    for (const auto& entry : shotActors)
        if (entry.first && (!first || entry.first->shotId < first->shotId)) first = entry.first;
    return first ? first->frameTimestamps(-1).size() : 0;
}

size_t Chart::shotFrameCount() {
    // Added shots do not count here: without an attached shot the result is 0, where frameCount
    // could still give a length.
    if (!shot) return 0;
    if (shot->isLiveShot()) return liveBuffer.liveTimestamps.size();
    return frameCount(false);
}

// Brings a curve's filters in line with the chart's, first the pre-filters and then the
// post-filters. A list that already matches is left alone, which avoids filtering again.
void Chart::syncCurveFilters(const Curve_p& curve) {
    if (!curve) return;
    Curve& c = *curve;
    std::lock_guard<VellimMutex> guard(c.lock);
    for (int pass = 0; pass < 2; ++pass) {
        const bool post = pass == 1;
        const std::vector<CurveFilter>& chartList = post ? curvePostFilters : curveFilters;
        std::vector<CurveFilter>& own = post ? c.postFilterResults : c.preFilterResults;
        // Order matters in the comparison, since the same filters in another sequence can give
        // other values.
        bool same = own.size() == chartList.size();
        for (size_t i = 0; same && i < own.size(); ++i) same = own[i] == chartList[i];
        if (same) continue;
        own.clear();
        // Periods were found on values filtered the old way, so they are dropped before the new
        // filters run.
        c.resetPeriodization();
        for (const CurveFilter& f : chartList) {
            if (f.filterType != FilterPolygon) {
                c.applyFilter(f, nullptr, post);
                continue;
            }
            if (isDeviceCurveType(c.curveId.curveType)) continue;
            // A polygon needs the curve's joint track; without one it is left out.
            const Curve3D_p J = findCurve3D(c.id3D, c.curveId.skelId, Curve3DJoint);
            if (!J) continue;
            // The filter reads the track's points through a pointer, so the track stays locked for
            // the whole call.
            std::lock_guard<VellimMutex> jg(J->lock);
            c.applyFilter(f, &J->points, post);
        }
    }
}

void Chart::copyPeriodization(const Curve_p& curve) {
    if (!curve) return;
    for (int k = 0; k < PeriodizationKindCount; ++k) {
        // The aligned kinds and the squat have no source curve of their own and use the left one.
        // Only the curve is replaced: the positions are still read from slot k.
        const int source = (k == WalkingAligned || k == Squat) ? WalkingLeft : k == RunningAligned ? RunningLeft : k;
        const Curve_p R = getPeriodSourceCurve(source, curve->live);
        // The source curve must not be its own target, because both mutexes are locked below and
        // they have to differ. Marks are not taken over from another actor.
        if (!R || R == curve || R->curveId.skelId != curve->curveId.skelId) continue;
        // Both locks at once: the gait search holds pairs of these curves in its own order.
        std::scoped_lock both(curve->lock, R->lock);
        // Positions are frame numbers, so they are scaled by the ratio of the rates: from 100 to
        // 1000 per second the factor is 10 and position 57 becomes 570. An unknown rate on either
        // side leaves them unscaled.
        const float d = R->frameRate != 0.0f && curve->frameRate != 0.0f ? curve->frameRate / R->frameRate : 1.0f;
        for (int s = 0; s < PERIOD_PHASE_SLOTS; ++s) {
            const PositionList& from = R->periodPositions[k][s];
            if (d == 1.0f) {
                // At equal rates both curves share one list. In the scaled case a new list is
                // made, because writing into the shared one would shift the source's own marks.
                curve->periodPositions[k][s] = from;
            } else if (from) {
                auto l = std::make_shared<std::vector<int32_t>>(from->size());
                // The cast drops the fraction: position 31 at factor 0.5 becomes 15.
                for (size_t i = 0; i < from->size(); ++i) (*l)[i] = static_cast<int32_t>((*from)[i] * d);
                curve->periodPositions[k][s] = l;
            }
        }
        curve->periodMaxLength[k] = static_cast<uint64_t>(R->periodMaxLength[k] * d);
        curve->periodMinLength[k] = static_cast<uint64_t>(R->periodMinLength[k] * d);
        curve->periodLength[k] = static_cast<uint64_t>(R->periodLength[k] * d);
        curve->periodizedUpTo[k] = static_cast<int32_t>(R->periodizedUpTo[k] * d);
    }
}
