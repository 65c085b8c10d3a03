// How fast one record's world orientation turns over a pose track.
#include "core/jointangles/PhysiologicalAngles.h"

#include <Eigen/Geometry>
#include <cmath>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

constexpr float EMPTY_SAMPLE_LIMIT = 0.00001f;

// An all-zero matrix marks a missing frame. A true rotation has columns of unit length, so it
// cannot be mistaken for one.
bool emptySample(const Eigen::Matrix3f& m) {
    for (int i = 0; i < 9; ++i)
        if (std::fabs(m.data()[i]) > EMPTY_SAMPLE_LIMIT) return false;
    return true;
}

} // namespace

// Appends to values without clearing them. The first and last entries are 0, because the central
// difference needs a sample on both sides.
bool computePhysiologicalAngles(std::vector<float>& values, int record, const Skeleton& skeleton,
                                const DataBuffer* track, int frameCount) {
    if (!track) return false;
    SkeletonState state(&skeleton);
    values.reserve(values.size() + static_cast<size_t>(track->size()));

    std::vector<Eigen::Matrix3f> samples;
    auto take = [&]() {
        const Transform4f& T = state.jointPositions().globalTransforms.at(static_cast<size_t>(record));
        samples.push_back(Eigen::Map<const Eigen::Matrix4f>(T.data()).topLeftCorner<3, 3>());
    };
    for (int f = 0; f < frameCount; ++f) {
        // With a frame offset of 10, frame 12 reads entry 2 of the track.
        const int index = f - track->getFrameOffset();
        std::shared_ptr<const PoseBuffer> buffer;
        if (index >= 0 && index < track->size())
            buffer = std::dynamic_pointer_cast<const PoseBuffer>(track->data[static_cast<size_t>(index)]);
        if (!buffer) {
            // The placeholder keeps the samples after a gap from moving next to those before it.
            samples.push_back(Eigen::Matrix3f::Zero());
        } else if (buffer->getSubposes().empty()) {
            state.update(buffer->getPose());
            take();
        } else {
            // Each subpose adds a sample of its own, so the result can hold more values than there
            // are frames.
            for (size_t s = 0; s < buffer->getSubposes().size(); ++s) {
                state.update(buffer->subposeValues(s), buffer->getSubposes()[s].count);
                take();
            }
        }
    }

    const Rational& rate = track->getFrameRate();
    const double frameRate = rate.den != 0 ? double(rate.num) / double(rate.den) : 0.0;
    values.push_back(0.0f);
    const size_t n = samples.size();
    for (size_t k = 1; k + 1 < n; ++k) {
        if (emptySample(samples[k - 1]) || emptySample(samples[k + 1])) {
            values.push_back(0.0f);
            continue;
        }
        // Two sample periods lie between the neighbours.
        const Eigen::Quaternionf q(Eigen::Matrix3f(samples[k - 1].transpose() * samples[k + 1]));
        // q and -q describe the same turn, so taking the absolute w keeps the angle between 0 and
        // pi.
        const double a = 2.0 * std::atan2(double(q.vec().norm()), std::fabs(double(q.w())));
        // At 100 frames per second with one sample each, 0.2 radians between the neighbours gives
        // 100 * 0.2 * 0.5 = 10 radians per second.
        values.push_back(static_cast<float>(frameRate * a * 0.5));
    }
    values.push_back(0.0f);
    return true;
}
