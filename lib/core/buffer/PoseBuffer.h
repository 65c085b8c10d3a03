#pragma once
// One actor's pose at one timestamp (the dof values in skeleton order), or the
// combined pose of several actors split into consecutive sub-poses.
#include <utility>
#include <vector>

#include "core/buffer/ExtendedBuffer.h"

class Skeleton;

class PoseBuffer : public ExtendedBuffer {
public:
    static constexpr uint32_t FIXED_PACKED_SIZE = 28;

    // One actor's share of a combined pose.
    struct SubPose {
        int32_t id = 0;
        uint32_t offset = 0;
        uint32_t count = 0;
    };

    // The empty pose the unpack factory fills.
    PoseBuffer() : ExtendedBuffer(BUFFER_TYPE_POSE, TIMESTAMP_DUMMY_VALUE, 0) {}
    PoseBuffer(const std::vector<float>& pose, int64_t timestamp, int64_t length);
    PoseBuffer(const PoseBuffer& other);
    PoseBuffer& operator=(const PoseBuffer&) = delete;

    std::string getTextDescription() const override;
    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    std::unique_ptr<Buffer> copy() const override;

    // Mixes poses of one skeleton by weight: translations and single rotations
    // linearly, each ball joint built from three one-axis rotation joints through
    // the sign-aligned average of its quaternions. One pose comes back as it is.
    // A pose with fewer values than the skeleton has dofs is refused (warning,
    // empty result).
    using WeightedPose = std::pair<std::vector<float>, float>;
    static std::vector<float> blendPoses(const Skeleton& skeleton, const std::vector<WeightedPose>& poses);

    // Appends the values of actor id as a new sub-pose; nothing when id is present.
    void addSubpose(int32_t id, const std::vector<float>& values);
    // Overwrites values in place: all of them when the pose has no sub-poses,
    // else those of actor id's sub-pose; nothing unless the sizes match.
    void setSubpose(int32_t id, const std::vector<float>& values);
    // The values of actor id's sub-pose (all values without sub-poses); empty
    // when the actor has none.
    std::vector<float> subposeOf(int32_t id) const;

    std::vector<float>& getPose() { return pose; }
    const std::vector<float>& getPose() const { return pose; }
    const std::vector<SubPose>& getSubposes() const { return subposes; }
    // Start of the values of sub-pose i (valid until the pose changes size).
    float* subposeValues(size_t i) { return pose.data() + subposes.at(i).offset; }
    const float* subposeValues(size_t i) const { return pose.data() + subposes.at(i).offset; }

    std::vector<float> pose;
    std::vector<SubPose> subposes;
    float energy = 0;
};
