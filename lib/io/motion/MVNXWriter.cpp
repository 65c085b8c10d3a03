/*
 * Writes one MVNX document in a single pass: header, segment and joint definitions, three
 * calibration frames, then one frame per pose. mvnxSegmentTable drives every section, and its row
 * order ties the segment ids to the unnamed value lists inside the frames. The frame values come
 * from the caller's SkeletonState, which is updated pose by pose and read back through the lookups
 * by joint name. The state therefore has to be posed before each lookup, and it keeps the last
 * accepted pose when writeMVNX returns.
 */
#include "io/motion/MVNXWriter.h"

#include <cmath>
#include <ctime>
#include <set>

#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/motion/MotionFileOutput.h"

namespace {

// The records of one chain can share a joint name once the dof suffix is removed; walking
// backwards finds the last of them, where firstRecordOfJoint would find the first. The comparison
// is exact, including case.
int lastRecordOfJoint(const Skeleton& s, const std::string& name) {
    for (int i = s.getNumJoints() - 1; i >= 0; --i)
        if (dofNameToJointName(s.joints[static_cast<size_t>(i)].name) == name) return i;
    return -1;
}

} // namespace

// Each row holds the segment label, the skeleton joint it follows and the joints listed as its
// points. Moving a row changes the ids and the order of values in all frames together, because
// every section loops over this same table. A joint named in two rows, such as Spine4 under T12
// and T8, becomes one joint element with two connectors.
std::vector<MvnxSegmentDef> mvnxSegmentTable() {
    return {
        {"Pelvis", "Root", {"RightHip", "LeftHip", "Spine"}},
        {"L5", "Spine", {"Spine2"}},
        {"L3", "Spine2", {"Spine3"}},
        {"T12", "Spine3", {"LeftShoulder", "Spine4", "RightShoulder"}},
        {"T8", "Spine4", {"Spine4"}},
        {"Neck", "Neck", {"Head"}},
        {"Head", "Head", {}},
        {"RightShoulder", "RightShoulder", {"RightArm"}},
        {"RightUpperArm", "RightArm", {"RightForeArm"}},
        {"RightForeArm", "RightForeArm", {"RightHand"}},
        {"RightHand", "RightHand", {}},
        {"LeftShoulder", "LeftShoulder", {"LeftArm"}},
        {"LeftUpperArm", "LeftArm", {"LeftForeArm"}},
        {"LeftForeArm", "LeftForeArm", {"LeftHand"}},
        {"LeftHand", "LeftHand", {}},
        {"RightUpperLeg", "RightUpLeg", {"RightLeg"}},
        {"RightLowerLeg", "RightLeg", {"RightFoot"}},
        {"RightFoot", "RightFoot", {"RightToeBase"}},
        {"RightToe", "RightToeBase", {}},
        {"LeftUpperLeg", "LeftUpLeg", {"LeftLeg"}},
        {"LeftLowerLeg", "LeftLeg", {"LeftFoot"}},
        {"LeftFoot", "LeftFoot", {"LeftToeBase"}},
        {"LeftToe", "LeftToeBase", {}},
    };
}

// Reads the pose the state holds at the time of the call. The zero result for an unknown name
// looks the same as a joint standing at the origin, so callers cannot tell the two apart.
std::array<float, 3> jointPositionByName(const SkeletonState& state, const std::string& name) {
    const int j = lastRecordOfJoint(*state.getRawSkeleton(), name);
    if (j < 0) return {0, 0, 0};
    const Float3& p = state.jointPositions().jointPositions[static_cast<size_t>(j)];
    return {p[0], p[1], p[2]};
}

std::array<float, 4> jointOrientationByName(const SkeletonState& state, const std::string& name) {
    const int j = lastRecordOfJoint(*state.getRawSkeleton(), name);
    if (j < 0) return {1, 0, 0, 0};
    const Transform4f& T = state.jointPositions().globalTransforms[static_cast<size_t>(j)];
    // The transform is stored column by column, so m(2, 1) reads element 1 x 4 + 2 = 6. Only the
    // upper 3x3 block is used, and the formulas below expect it to be a pure rotation.
    auto m = [&](int r, int c) { return T[static_cast<size_t>(c * 4 + r)]; };
    float w, x, y, z;
    const float t = m(0, 0) + m(1, 1) + m(2, 2);
    // The branches choose a component that is large enough to divide by. A positive trace means w
    // is above 0.5; the identity has t = 3, which gives w = 1 and k = 0.25, while x, y and z come
    // out as 0.
    if (t > 0) {
        w = 0.5f * std::sqrt(t + 1.0f);
        const float k = 0.25f / w;
        x = (m(2, 1) - m(1, 2)) * k;
        y = (m(0, 2) - m(2, 0)) * k;
        z = (m(1, 0) - m(0, 1)) * k;
    } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
        // With no positive trace, the largest diagonal element shows which of x, y and z is
        // largest, and the others are divided by it. A half turn about x has the diagonal 1, -1,
        // -1: s = 2 x sqrt(4) = 4, so x = 1 and w = 0.
        const float s = 2.0f * std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2));
        w = (m(2, 1) - m(1, 2)) / s;
        x = 0.25f * s;
        y = (m(0, 1) + m(1, 0)) / s;
        z = (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) >= m(2, 2)) {
        const float s = 2.0f * std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2));
        w = (m(0, 2) - m(2, 0)) / s;
        x = (m(0, 1) + m(1, 0)) / s;
        y = 0.25f * s;
        z = (m(1, 2) + m(2, 1)) / s;
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1));
        w = (m(1, 0) - m(0, 1)) / s;
        x = (m(0, 2) + m(2, 0)) / s;
        y = (m(1, 2) + m(2, 1)) / s;
        z = 0.25f * s;
    }
    return {w, x, y, z};
}

// Each unit is cut from what the larger one leaves over, and fractions are dropped. At 50 frames
// per second, 3723500000 us gives 1 hour, 2 minutes, 3 seconds and 500000 us, which is 25 frames.
// Hours do not wrap at 24.
void splitTimecode(int64_t t, int frameRate, int& hours, int& minutes, int& seconds, int& frames) {
    hours = int(t / 3600000000LL);
    minutes = int((t % 3600000000LL) / 60000000LL);
    seconds = int((t % 60000000LL) / 1000000LL);
    frames = int(float(t % 1000000LL) * float(frameRate) / 1000000.0f);
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input means the ampersand of an entity just added is not escaped again.
    // The unsigned cast in the default case matters where char is signed: bytes of multi-byte
    // UTF-8 characters would otherwise compare below 0x20 and turn into spaces.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab, line feed and carriage return
            // cannot appear in XML 1.0 at all.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

bool writeMVNX(const std::string& path, SkeletonState& state, const std::vector<std::shared_ptr<const PoseBuffer>>& poses,
               float frameRate) {
    MotionFileOutput f;
    if (!f.open(path)) return false;
    const std::vector<MvnxSegmentDef> segments = mvnxSegmentTable();
    // The clock is read once, so the recording date, its millisecond value and the ms attribute of
    // every normal frame share one starting point.
    const int64_t now = getTime();
    const int64_t nowMs = now / 1000;
    char date[64] = "";
    const time_t seconds = time_t(now / 1000000);
    tm local{};
    // If the conversion to local time fails, date stays the empty string and the attribute is
    // written empty.
    if (localtime_r(&seconds, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);

    f.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    f.put("<mvnx xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.xsens.com/mvn/mvnx\" "
          "xsi:schemaLocation=\"http://www.xsens.com/mvn/mvnx http://www.xsens.com/mvn/mvnx/schema.xsd\" "
          "version=\"4\">");
    f.put("<mvn version=\"1\" build=\"1\"/>\n");
    f.put("<comment>Exported by Orvanti</comment>\n");
    f.print("<subject label=\"%s\" torsoColor=\"#21ae00\" frameRate=\"%g\" segmentCount=\"%d\" recDate=\"%s\" "
            "recDateMSecsSinceEpoch=\"%zd\" originalFilename=\"%s\" configuration=\"FullBody\" "
            "userScenario=\"singleLevel\" processingQuality=\"HD\">\n",
            xmlEscape(state.getRawSkeleton()->getName()).c_str(), double(frameRate), int(segments.size()), date,
            ssize_t(nowMs), xmlEscape(path).c_str());
    f.put("<segments>\n");
    for (size_t s = 0; s < segments.size(); ++s) {
        f.print("    <segment label=\"%s\" id=\"%d\">\n", segments[s].label.c_str(), int(s + 1));
        f.put("        <points>\n");
        const std::array<float, 3> origin = jointPositionByName(state, segments[s].jointName);
        for (const std::string& p : segments[s].pointNames) {
            const std::array<float, 3> q = jointPositionByName(state, p);
            f.print("            <point label=\"j%s\">\n", p.c_str());
            // Points are differences of global positions, so a point that names the segment's own
            // joint, as in the T8 row, is written as 0 0 0.
            f.print("                <pos_b>%f %f %f</pos_b>\n", double(q[0] - origin[0]), double(q[1] - origin[1]),
                    double(q[2] - origin[2]));
            f.put("            </point>\n");
        }
        f.put("        </points>\n");
        f.put("    </segment>\n");
    }
    f.put("</segments>\n<sensors>\n</sensors>\n<joints>\n");
    std::set<std::string> written;
    for (const MvnxSegmentDef& seg : segments)
        for (const std::string& p : seg.pointNames) {
            // The set lets each joint through once, at its first appearance in the table. Its
            // final size is also the jointCount of the frames element, so that element has to be
            // written after this loop.
            if (!written.insert(p).second) continue;
            f.print("    <joint label=\"j%s\">\n", p.c_str());
            for (const MvnxSegmentDef& other : segments)
                for (const std::string& q : other.pointNames)
                    if (q == p) {
                        f.print("        <connector1>%s/j%s</connector1>\n", other.label.c_str(), p.c_str());
                        // This leaves only the inner loop: a segment gives at most one connector
                        // per joint, and the search goes on with the next segment.
                        break;
                    }
            f.put("    </joint>\n");
        }
    f.put("</joints>\n<ergonomicJointAngles>\n</ergonomicJointAngles>\n<footContactDefinition>\n"
          "</footContactDefinition>\n<externalChannels>\n</externalChannels>\n");
    f.print("<frames segmentCount=\"%d\" sensorCount=\"0\" jointCount=\"%d\">\n", int(segments.size()),
            int(written.size()));

    // The calibration frames read positions before any entry of poses is applied, so the state
    // needs some valid pose here.
    if (!state.isValid()) state.resetPose();
    const char* calibration[3] = {"identity", "tpose", "tpose-isb"};
    // The three frames carry the same identity orientations and the same positions; apart from
    // white space, only the type attribute differs.
    for (int c = 0; c < 3; ++c) {
        f.print("<frame time=\"0\" tc=\"00:00:00:000\" ms=\"0\" type=\"%s\">\n%s<orientation>", calibration[c],
                c == 0 ? "" : "    ");
        for (size_t s = 0; s < segments.size(); ++s) f.put("1 0 0 0 ");
        f.put("</orientation>\n    <position>");
        for (const MvnxSegmentDef& seg : segments) {
            const std::array<float, 3> p = jointPositionByName(state, seg.jointName);
            f.print("%g %g %g ", double(p[0] * 0.001f), double(p[1] * 0.001f), double(p[2] * 0.001f));
        }
        f.put("</position>\n</frame>\n");
    }

    const size_t dofs = static_cast<size_t>(state.getRawSkeleton()->getNumDofs());
    for (size_t i = 0; i < poses.size(); ++i) {
        // A null or ill-fitting pose leaves the state alone, and the frame is written anyway with
        // the previous values. Skipping it would shift the index and time of all later frames.
        // Only the ill-fitting one is logged.
        if (poses[i] && poses[i]->getPose().size() == dofs)
            state.update(poses[i]->getPose());
        else if (poses[i])
            logWarning("writeMVNX: pose %zu holds %zu values for %zu dofs; the previous pose is repeated", i,
                       poses[i]->getPose().size(), dofs);
        // Times follow from the index, not from the poses' timestamps, and are computed afresh for
        // each frame so that rounding does not add up. Index 75 at 50 frames per second gives ms =
        // 1500 and t = 1500000, hence the time code 00:00:01:025.
        const int64_t ms = int64_t(float(int64_t(i) * 1000) / frameRate);
        const int64_t t = int64_t(double(i) * 1000000.0 / double(frameRate));
        int h, m, s, fr;
        splitTimecode(t, int(frameRate), h, m, s, fr);
        f.print("<frame time=\"%zd\" index=\"%d\" tc=\"%02d:%02d:%02d:%03d\" ms=\"%zd\" type=\"normal\">\n    "
                "<orientation>",
                ssize_t(ms), int(i), h, m, s, fr, ssize_t(nowMs + ms));
        for (const MvnxSegmentDef& seg : segments) {
            const std::array<float, 4> q = jointOrientationByName(state, seg.jointName);
            f.print("%g %g %g %g ", double(q[0]), double(q[1]), double(q[2]), double(q[3]));
        }
        f.put("</orientation>\n    <position>");
        for (const MvnxSegmentDef& seg : segments) {
            const std::array<float, 3> p = jointPositionByName(state, seg.jointName);
            f.print("%g %g %g ", double(p[0] * 0.001f), double(p[1] * 0.001f), double(p[2] * 0.001f));
        }
        f.put("</position>\n</frame>\n");
        // Stops posing and formatting once a write has failed; the closing tags that follow do no
        // harm, because commit then reports the failure.
        if (f.failed()) break;
    }
    f.put("</frames>\n</subject>\n</mvnx>\n");
    if (!f.commit()) {
        logWarning("writeMVNX: could not write '%s'", path.c_str());
        return false;
    }
    return true;
}
