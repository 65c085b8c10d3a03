// Import of a Biovision hierarchy (BVH) motion as a skeleton and its poses.
#include <cmath>
#include <cstring>
#include <sstream>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/TextLines.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"

using textlines::is;

namespace {
constexpr int LINE_BUFFER = 33000;
constexpr float DEGREES_TO_RADIANS = 3.1415927f / 180.0f;
} // namespace

// Turns one BVH joint into a chain of single-axis joints, one per channel in file order, so each
// record can be driven by a single dof. "Hip" with Zrotation and Xrotation becomes Hip_rz, then
// Hip_rx as its child. parent is the index of the record to hang the chain on, or -1 for a root.
void loadBVHAddJoints(Skeleton& skeleton, const std::string& jointName, const std::vector<std::string>& channels,
                      const Float3& offset, int parent) {
    // No channels, as for an End Site: one fixed record keeps the offset, and its name gets no
    // axis suffix.
    if (channels.empty()) {
        Joint j;
        j.setName(jointName);
        j.type = 'r';
        j.setAxis(Float3{1, 0, 0});
        j.offset = offset;
        j.parent = parent;
        skeleton.addJoint(j);
        return;
    }
    for (size_t k = 0; k < channels.size(); ++k) {
        const std::string& word = channels[k];
        Float3 axis;
        switch (word.empty() ? 0 : word[0]) {
        case 'X':
            axis = Float3{1, 0, 0};
            break;
        case 'Y':
            axis = Float3{0, 1, 0};
            break;
        case 'Z':
            axis = Float3{0, 0, 1};
            break;
        default:
            raiseError("loadBVHAddJoints: unknown axis type (%s)", word.c_str());
        }
        // Whatever follows the axis letter, if it is not exactly "rotation", makes a translation.
        const char kind = word.compare(1, std::string::npos, "rotation") == 0 ? 'r' : 't';
        Joint j;
        j.setName(formatString("%s_%c%c", jointName.c_str(), kind, static_cast<char>(word[0] - 'X' + 'x')));
        j.type = kind;
        j.axisType = '-';
        j.setAxis(axis);
        // Only the head of the chain carries the offset and the outside parent. The later records
        // sit on the one just added with a zero offset, otherwise the offset would count once per
        // channel.
        j.offset = k == 0 ? offset : Float3{0, 0, 0};
        j.parent = k == 0 ? parent : skeleton.getNumJoints() - 1;
        skeleton.addJoint(j);
    }
}

// Reads the hierarchy, gives the channels their dofs, then appends one pose per motion line to
// poses, without clearing what it already holds. Lengths are multiplied by scale and angles become
// radians.
void Skeleton::loadBVH(VellimIStream& in, float scale, std::vector<std::vector<float>>& poses, float* frameTime) {
    // The skeleton must be empty: dof k is later matched to the k-th value of a motion line, and
    // bvhJointStart is indexed by joint number from zero.
    VELLIM_CHECK(joints.size() == 0 && proxies.size() == 0 && dofs.size() == 0 && classifiers == nullptr);
    if (frameTime) *frameTime = 0.0f;

    std::vector<char> buffer(LINE_BUFFER);
    std::vector<char*> tok;
    std::string pendingName;
    std::vector<std::string> channels;
    Float3 offset{0, 0, 0};
    std::vector<int> stack;
    bool motion = false;

    // Per record, the first record of its BVH joint (which carries the OFFSET).
    std::vector<size_t> bvhJointStart;
    // A joint's OFFSET and CHANNELS come after its name, so it is held as pending and added only
    // when a child or its closing brace appears. Its parent is the last record of the enclosing
    // chain, the top of stack.
    auto flush = [&]() {
        const size_t start = joints.size();
        loadBVHAddJoints(*this, pendingName, channels, offset, stack.empty() ? -1 : stack.back());
        bvhJointStart.resize(joints.size(), start);
    };

    // For root A with child B and an End Site, JOINT adds and pushes A, End Site adds and pushes
    // B, the first brace adds the end record, and the next two pop B and A.
    while (!motion && !in.eof()) {
        if (!in.gets(buffer.data(), LINE_BUFFER)) break;
        textlines::split(buffer.data(), tok, true, true);
        const size_t n = tok.size();
        if (n == 0) continue;
        if (n == 2 && (is(tok[0], "ROOT") || is(tok[0], "JOINT"))) {
            if (!pendingName.empty()) {
                flush();
                stack.push_back(getNumJoints() - 1);
            }
            pendingName = tok[1];
        } else if (n == 2 && is(tok[0], "End") && is(tok[1], "Site")) {
            if (!pendingName.empty()) {
                flush();
                stack.push_back(getNumJoints() - 1);
            }
            if (stack.empty()) {
                pendingName = "dummy_EE";
            } else {
                const std::string& parentName = joints[static_cast<size_t>(stack.back())].name;
                // Drops the three-character channel suffix of the parent's last record: Head_rx
                // gives Head_EE.
                pendingName = parentName.substr(0, parentName.size() >= 3 ? parentName.size() - 3 : 0) + "_EE";
            }
            channels.clear();
        } else if (n == 4 && is(tok[0], "OFFSET")) {
            offset = Float3{parseFloat(tok[1]) * scale, parseFloat(tok[2]) * scale, parseFloat(tok[3]) * scale};
        } else if (is(tok[0], "CHANNELS")) {
            channels.clear();
            for (size_t k = 2; k < n; ++k) channels.emplace_back(tok[k]);
        } else if (n == 1 && is(tok[0], "}")) {
            // A joint still pending here is a leaf that was never pushed, so it is added and
            // nothing is popped.
            if (!pendingName.empty()) {
                flush();
                pendingName.clear();
                channels.clear();
            } else if (!stack.empty()) {
                stack.pop_back();
            }
        } else if (n == 1 && is(tok[0], "MOTION")) {
            motion = true;
        }
    }

    // Dofs are created in joint order, which is the order of the channels in the file. End records
    // take no values from the motion lines, so they get no dof.
    for (Joint& j : joints) {
        if (j.name.find("_EE") != std::string::npos) continue;
        Dof d;
        d.name = j.name;
        d.value = 1.0f;
        d.flags = Dof::ENABLED;
        d.virtualSource = -1;
        j.influences.push_back(Influence{static_cast<int32_t>(dofs.size()), 1.0f});
        dofs.push_back(d);
    }
    // Each value is converted by the kind of the joint it drives: positions are
    // lengths, rotations are angles in degrees.
    std::vector<char> isLength(dofs.size(), 0);
    for (const Joint& j : joints)
        if (j.influences.size() == 1 && j.type == 't') isLength[static_cast<size_t>(j.influences[0].dof)] = 1;

    // Position channels below the root: per dof, the OFFSET of its BVH joint
    // along the channel's axis. Files of 3-D suites and capture tools put the
    // joint's whole local position there (equal to the OFFSET at rest), older
    // files of ours the displacement from it; which one a file holds is
    // decided once, at its first frame.
    std::vector<char> isInner(dofs.size(), 0);
    std::vector<float> innerOffset(dofs.size(), 0.0f);
    bool anyInner = false;
    for (size_t k = 0; k < joints.size(); ++k) {
        const Joint& j = joints[k];
        if (j.influences.size() != 1 || j.type != 't') continue;
        // Later records of a chain have a zero offset, so the OFFSET and the outside parent are
        // read from its first record.
        const size_t first = k < bvhJointStart.size() ? bvhJointStart[k] : k;
        if (joints[first].parent < 0) continue; // the root's position channels always add to its OFFSET
        const size_t dof = static_cast<size_t>(j.influences[0].dof);
        const Float3& o = joints[first].offset;
        isInner[dof] = 1;
        // The dot product picks the component along the channel: an OFFSET of (0, 5, 0) gives 5
        // for Yposition and 0 for Xposition. It is already scaled, like the pose values it is
        // compared with.
        innerOffset[dof] = o[0] * j.axis[0] + o[1] * j.axis[1] + o[2] * j.axis[2];
        anyInner = true;
    }
    bool decided = false, replaceOffsets = false;

    std::istringstream number;
    while (!in.eof()) {
        if (!in.gets(buffer.data(), LINE_BUFFER)) break;
        textlines::split(buffer.data(), tok, true, true);
        if (frameTime && tok.size() == 3 && is(tok[0], "Frame") && is(tok[1], "Time:")) {
            *frameTime = parseFloat(tok[2]);
            continue;
        }
        // Only a line with exactly one token per dof is a frame; others are skipped silently.
        if (tok.empty() || tok.size() != dofs.size()) continue;
        std::vector<float> pose(dofs.size());
        for (size_t k = 0; k < tok.size(); ++k) {
            float v = 3.4028235e38f;
            // Reading the previous token to its end leaves the stream's end flag set, and str()
            // does not reset it; without clear() the next extraction would fail.
            number.clear();
            number.str(tok[k]);
            number >> std::dec >> v;
            // A failed extraction may have overwritten v, so the large marker is set again; the
            // frame is kept.
            if (number.fail()) v = 3.4028235e38f;
            pose[k] = isLength[k] ? v * scale : v * DEGREES_TO_RADIANS;
        }
        if (anyInner && !decided) {
            // Nearer their OFFSETs than zero in total: whole local positions.
            double toOffsets = 0, toZero = 0;
            for (size_t k = 0; k < pose.size(); ++k)
                if (isInner[k]) {
                    toOffsets += std::fabs(double(pose[k]) - double(innerOffset[k]));
                    toZero += std::fabs(double(pose[k]));
                }
            // With an OFFSET of 10, a value of 9.8 gives 0.2 against 9.8 and counts as a whole
            // position, while 0.1 gives 9.9 against 0.1 and counts as a displacement. A tie, as
            // with all OFFSETs zero, leaves the values alone.
            replaceOffsets = toOffsets < toZero;
            decided = true;
            logNote(replaceOffsets ? "BVH: the position channels below the root hold whole local positions; they "
                                     "replace the OFFSETs"
                                   : "BVH: the position channels below the root hold displacements; they add to the "
                                     "OFFSETs");
        }
        // The joints keep their OFFSETs, so whole positions are reduced to displacements: 9.8
        // becomes -0.2 and is not offset twice.
        if (replaceOffsets)
            for (size_t k = 0; k < pose.size(); ++k)
                if (isInner[k]) pose[k] -= innerOffset[k];
        poses.push_back(std::move(pose));
    }
    finalize();
}

void Skeleton::loadBVHFile(const std::string& path, float scale, std::vector<std::vector<float>>& poses, float* frameTime) {
    VellimIFileStream in(path);
    loadBVH(in, scale, poses, frameTime);
    in.close();
}
