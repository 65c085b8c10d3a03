#pragma once
// A small motion-capture take of our own with the shape of the CMU skeletons:
// ROOT Hips and 30 joints with three rotation channels each (ZYX), and joints
// that sit on their parents (LHipJoint and RHipJoint on the hips, LowerBack on
// the hips, Neck and both shoulders on Spine1, the finger bases and thumbs on
// the hands). Joints at one place are what the torso and trunk rules have to
// tell apart; the tests that use the external CMU take skip when it is absent,
// this one is always there. Offsets and motion are made up here (smooth
// sinusoids of a few tens of degrees on every channel, a drifting root).
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/stream/VellimIStream.h"

namespace skeltest {

struct CmuShapedJoint {
    const char* name;
    int parent; // index in the table, -1 for the root
    float offset[3];
    float endSite[3]; // all zero: no end site
};

// In the order of the BVH hierarchy (every parent before its children, each
// subtree complete before the next sibling).
inline const std::vector<CmuShapedJoint>& cmuShapedJoints() {
    static const std::vector<CmuShapedJoint> joints = {
        {"Hips", -1, {0, 0, 0}, {0, 0, 0}},
        {"LHipJoint", 0, {0, 0, 0}, {0, 0, 0}},
        {"LeftUpLeg", 1, {1.4f, -1.8f, 0.8f}, {0, 0, 0}},
        {"LeftLeg", 2, {2.4f, -6.7f, 0}, {0, 0, 0}},
        {"LeftFoot", 3, {2.6f, -7.0f, 0}, {0, 0, 0}},
        {"LeftToeBase", 4, {0.2f, -0.4f, 2.3f}, {0, 0, 1.2f}},
        {"RHipJoint", 0, {0, 0, 0}, {0, 0, 0}},
        {"RightUpLeg", 6, {-1.3f, -1.8f, 0.8f}, {0, 0, 0}},
        {"RightLeg", 7, {-2.5f, -7.0f, 0}, {0, 0, 0}},
        {"RightFoot", 8, {-2.6f, -7.1f, 0}, {0, 0, 0}},
        {"RightToeBase", 9, {-0.2f, -0.5f, 2.4f}, {0, 0, 1.2f}},
        {"LowerBack", 0, {0, 0, 0}, {0, 0, 0}},
        {"Spine", 11, {0, 2.0f, -0.2f}, {0, 0, 0}},
        {"Spine1", 12, {0.1f, 2.0f, 0}, {0, 0, 0}},
        {"Neck", 13, {0, 0, 0}, {0, 0, 0}},
        {"Neck1", 14, {-0.1f, 1.7f, 0.2f}, {0, 0, 0}},
        {"Head", 15, {0.1f, 1.8f, -0.1f}, {0, 1.8f, -0.1f}},
        {"LeftShoulder", 13, {0, 0, 0}, {0, 0, 0}},
        {"LeftArm", 17, {3.4f, 1.2f, -0.3f}, {0, 0, 0}},
        {"LeftForeArm", 18, {5.0f, 0, 0}, {0, 0, 0}},
        {"LeftHand", 19, {3.5f, 0, 0}, {0, 0, 0}},
        {"LeftFingerBase", 20, {0, 0, 0}, {0, 0, 0}},
        {"LFingers", 21, {0.7f, 0, 0}, {0.6f, 0, 0}},
        {"LThumb", 20, {0, 0, 0}, {0.6f, 0, 0.6f}},
        {"RightShoulder", 13, {0, 0, 0}, {0, 0, 0}},
        {"RightArm", 24, {-3.1f, 1.4f, -0.4f}, {0, 0, 0}},
        {"RightForeArm", 25, {-5.2f, 0, 0}, {0, 0, 0}},
        {"RightHand", 26, {-3.4f, 0, 0}, {0, 0, 0}},
        {"RightFingerBase", 27, {0, 0, 0}, {0, 0, 0}},
        {"RFingers", 28, {-0.6f, 0, 0}, {-0.5f, 0, 0}},
        {"RThumb", 27, {0, 0, 0}, {-0.5f, 0, 0.5f}},
    };
    return joints;
}

// The take as BVH text: `frames` frames at 120 Hz.
inline std::string cmuShapedBvh(int frames) {
    const std::vector<CmuShapedJoint>& joints = cmuShapedJoints();
    std::string text = "HIERARCHY\n";
    char line[256];
    auto indent = [](int depth) { return std::string(size_t(depth), '\t'); };
    std::vector<int> depth(joints.size(), 0);
    std::vector<int> open; // the joints whose braces are open, innermost last
    for (size_t i = 0; i < joints.size(); ++i) {
        const CmuShapedJoint& j = joints[i];
        while (!open.empty() && open.back() != j.parent) {
            open.pop_back();
            text += indent(int(open.size())) + "}\n";
        }
        const int d = int(open.size());
        depth[i] = d;
        text += indent(d) + (j.parent < 0 ? "ROOT " : "JOINT ") + j.name + "\n" + indent(d) + "{\n";
        std::snprintf(line, sizeof line, "%sOFFSET %.5f %.5f %.5f\n", indent(d + 1).c_str(), double(j.offset[0]),
                      double(j.offset[1]), double(j.offset[2]));
        text += line;
        text += indent(d + 1) + (j.parent < 0 ? "CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation\n"
                                              : "CHANNELS 3 Zrotation Yrotation Xrotation\n");
        if (j.endSite[0] != 0 || j.endSite[1] != 0 || j.endSite[2] != 0) {
            std::snprintf(line, sizeof line, "%sEnd Site\n%s{\n%sOFFSET %.5f %.5f %.5f\n%s}\n", indent(d + 1).c_str(),
                          indent(d + 1).c_str(), indent(d + 2).c_str(), double(j.endSite[0]), double(j.endSite[1]),
                          double(j.endSite[2]), indent(d + 1).c_str());
            text += line;
        }
        open.push_back(int(i));
    }
    while (!open.empty()) {
        open.pop_back();
        text += indent(int(open.size())) + "}\n";
    }

    std::snprintf(line, sizeof line, "MOTION\nFrames: %d\nFrame Time: .0083333\n", frames);
    text += line;
    const int channels = 3 + 3 * int(joints.size());
    for (int f = 0; f < frames; ++f) {
        const double t = 0.15 * f;
        std::snprintf(line, sizeof line, "%.5f %.5f %.5f", 2.0 * std::sin(t), 17.0 + 0.5 * std::sin(2.0 * t), 3.0 * t);
        text += line;
        for (int c = 3; c < channels; ++c) {
            // Amplitudes of 10 to 34 degrees, frequencies and phases differing
            // per channel, so that no two joints move alike.
            const double amplitude = 10.0 + double((c * 7) % 25);
            const double frequency = 0.5 + 0.1 * double(c % 7);
            const double phase = 0.37 * double(c);
            std::snprintf(line, sizeof line, " %.5f", amplitude * std::sin(frequency * t + phase));
            text += line;
        }
        text += "\n";
    }
    return text;
}

// The take loaded as the BVH importer loads the CMU files.
inline std::shared_ptr<Skeleton> loadCmuShapedTake(std::vector<std::vector<float>>& poses, int frames = 40) {
    auto s = std::make_shared<Skeleton>();
    VellimIStringStream in(cmuShapedBvh(frames));
    s->loadBVH(in, 1.0f, poses);
    return s;
}

} // namespace skeltest
