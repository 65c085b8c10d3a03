/*
 * Loads the test skeleton and builds the poses and tracks the tests feed in. A pose is a plain
 * float vector holding one value per dof, so zeroPose fixes its size, and setDof and randomPose
 * write into it by dof index.
 */
#include "core/jointangles/ClinicalActor.h"

#include <stdexcept>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

namespace clinical {

std::shared_ptr<Skeleton> loadActor() {
    const std::string base = std::string(ORVANTI_TEST_DATA) + "/skeleton/clinical_actor";
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(base + ".skel");
    loadSkeleton(*s, in, 1.0f);
    std::vector<float> scaling;
    // The scaling values are dropped when the function returns.
    s->loadParametersFile(base + ".dofs", scaling);
    return s;
}

std::vector<float> zeroPose(const Skeleton& s) { return std::vector<float>(static_cast<size_t>(s.getNumDofs()), 0.0f); }

void setDof(const Skeleton& s, std::vector<float>& pose, const std::string& name, float value) {
    const int d = s.getDofIndex(name);
    if (d < 0) throw std::runtime_error("no dof " + name);
    pose.at(static_cast<size_t>(d)) = value;
}

std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng, float maxAngle) {
    std::uniform_real_distribution<float> angle(-maxAngle, maxAngle), shift(-100.0f, 100.0f);
    std::vector<float> pose = zeroPose(s);
    for (const Joint& j : s.joints) {
        // A joint without influences has no dof to write, and reading influences[0] would go past
        // the end.
        if (j.influences.empty()) continue;
        const size_t d = static_cast<size_t>(j.influences[0].dof);
        if (j.type == 'r') pose[d] = angle(rng);
        if (j.type == 't') pose[d] = shift(rng);
    }
    return pose;
}

std::shared_ptr<DataBuffer> makeTrack(const std::vector<std::vector<float>>& poses, Rational rate, int offset) {
    auto track = std::make_shared<DataBuffer>(BUFFER_TYPE_POSE, "poses", rate, 0);
    // Poses are numbered from 0 whatever the offset: with offset 10, the first pose stands at
    // frame 10.
    track->frameOffset = offset;
    for (size_t i = 0; i < poses.size(); ++i)
        track->data.push_back(std::make_shared<PoseBuffer>(poses[i], static_cast<int64_t>(i), 0));
    return track;
}

} // namespace clinical
