/*
 * Builds the data the bake tests run on and checks forward kinematics through a separate Python
 * process. Log capture rests on one file-level pointer that a plain callback function reads, so
 * the capture object and the callback share that state. The humanoid is the skeleton tests' one,
 * edited in place and finalized again once the edits are done. The position check writes skeletons
 * and poses to a text file, runs the script on it and reads the numbers back in the order they
 * were written.
 */
#include "core/bakeskeleton/BakeTestUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/misc/log.h"
#include "core/skeleton/SkeletonTestUtil.h"

namespace baketest {

namespace {
// The callback carries no object of its own, so this pointer tells it where lines go. While it is
// null, lines are dropped.
LogCapture* activeCapture = nullptr;
void collect(int level, const std::string& text) {
    if (activeCapture) activeCapture->lines.emplace_back(level, text);
}
} // namespace

LogCapture::LogCapture() {
    // A fresh rate-limit budget, so that no line of the test is dropped.
    resetLogForTesting();
    // Set before the callback is registered, and cleared only after it is removed, so a line
    // logged in between still finds its capture.
    activeCapture = this;
    addLogCallback(collect);
}

LogCapture::~LogCapture() {
    removeLogCallback(collect);
    activeCapture = nullptr;
}

std::vector<std::string> LogCapture::at(int level) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.first == level) out.push_back(l.second);
    return out;
}

bool LogCapture::has(int level, const std::string& text) const {
    for (const auto& l : lines)
        if (l.first == level && l.second.find(text) != std::string::npos) return true;
    return false;
}

std::shared_ptr<Skeleton> makeBakeHumanoid() {
    auto s = skeltest::makeHumanoid();
    // The old dof count is the index of the dof about to be added: with 10 dofs (0 to 9), the new
    // one is 10 after resizing to 11.
    const int shape = s->getNumDofs();
    s->resizeDofs(static_cast<size_t>(shape) + 1);
    s->setDofName(shape, "FootScale");
    s->dofs[static_cast<size_t>(shape)].flags = static_cast<uint8_t>(Dof::ENABLED | Dof::SHARED);
    for (const char* name : {"LeftFootScale", "RightFootScale"})
        s->joints[static_cast<size_t>(s->getJointIndex(name))].influences = {Influence{shape, 1.0f}};

    // The dof is found through the joint's first influence, so each joint named here must have
    // one. Clearing the flags leaves the dof in the list, so no dof index shifts.
    for (const char* name : {"LeftForeArm_ry", "Neck_rx", "Neck_ry", "Neck_rz"}) {
        const Joint& j = s->joints[static_cast<size_t>(s->getJointIndex(name))];
        s->dofs[static_cast<size_t>(j.influences[0].dof)].flags = 0;
    }

    auto proxy = [&](const char* joint, Float3 position, float size) {
        Proxy p;
        p.jointIndex = s->getJointIndex(joint);
        p.position = position;
        p.size = size;
        s->proxies.push_back(p);
    };
    proxy("LeftForeArm_ry", {40, 10, 0}, 30);
    proxy("LeftFootScale", {0, -20, -30}, 25);
    proxy("Head_rz", {0, 60, 0}, 90);
    proxy("Spine_ry", {0, 40, 80}, 60);
    s->setProxies(s->proxies, true);

    auto marker = [&](const char* name, const char* joint, Float3 offset) {
        SkeletonMarker m;
        m.name = name;
        m.parentJoint = s->getJointIndex(joint);
        m.offset = offset;
        s->markers.push_back(m);
    };
    marker("LELB", "LeftForeArm_ry", {0, 0, 35});
    marker("NECK", "Neck_ry", {0, 50, -40});
    marker("RTOE", "RightToeBase_rz", {10, 0, -50});
    marker("LHEE", "LeftFootScale", {0, -40, 60});
    marker("STRN", "Spine3_rz", {0, 20, 90});
    marker("PELV", "Hips_rz", {0, -30, 70});
    s->setExportRoot(s->getJointIndex("Spine3_rx"));
    // Runs after the dofs, influences, proxies, markers and export root are all in place, so it
    // sees the finished skeleton.
    s->finalize();
    return s;
}

std::vector<float> randomPose(const Skeleton& skel, std::mt19937& rng) {
    // As log2 scales, -0.5 to 0.5 means factors of about 0.71 to 1.41.
    std::uniform_real_distribution<float> angle(-1.2f, 1.2f), shift(-300.0f, 300.0f), scale(-0.5f, 0.5f);
    std::vector<float> pose(static_cast<size_t>(skel.getNumDofs()), 0.0f);
    std::vector<char> done(pose.size(), 0);
    for (const Joint& j : skel.joints)
        for (const Influence& inf : j.influences) {
            // A dof that drives several joints gets one value, drawn for the first joint that
            // lists it. Skipping before the draw also keeps the random sequence at one number per
            // driven dof. A dof that no joint uses stays 0.
            if (done[static_cast<size_t>(inf.dof)]) continue;
            done[static_cast<size_t>(inf.dof)] = 1;
            pose[static_cast<size_t>(inf.dof)] = j.type == 't' ? shift(rng) : (j.type == 's' ? scale(rng) : angle(rng));
        }
    return pose;
}

bool numpyPositions(const std::vector<FkCase>& cases, std::vector<std::vector<std::vector<Float3>>>& out,
                    std::string& message) {
    // Tried before anything is written, so a missing package gets its own message and leaves no
    // directory behind.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0) {
        message = "python3 with numpy and scipy is not available";
        return false;
    }
    const std::string script =
        (std::filesystem::path(ORVANTI_TEST_DATA).parent_path() / "tools" / "fk_reference.py").string();
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_bake_fk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "input.txt", result = dir / "output.txt";
    {
        // The enclosing block closes the stream before the script starts; otherwise buffered text
        // might not be on disk yet.
        std::ofstream f(in);
        // Nine significant digits are enough to restore a float exactly, so ten lose nothing.
        f.precision(10);
        for (const FkCase& c : cases) {
            const Skeleton& skel = *c.skeleton;
            f << "joints " << skel.getNumJoints() << "\n";
            for (const Joint& jt : skel.joints) {
                // The influence count precedes its dof and weight pairs, so the reader knows where
                // the line ends: one influence on dof 5 with weight 1 is written "1 5 1".
                f << jt.parent << " " << char(jt.type) << " " << jt.axis[0] << " " << jt.axis[1] << " " << jt.axis[2]
                  << " " << jt.offset[0] << " " << jt.offset[1] << " " << jt.offset[2] << " " << jt.mapConstant << " "
                  << jt.influences.size();
                for (const Influence& inf : jt.influences) f << " " << inf.dof << " " << inf.weight;
                f << "\n";
            }
            f << "markers " << skel.markers.size() << "\n";
            for (const SkeletonMarker& m : skel.markers)
                f << m.parentJoint << " " << m.offset[0] << " " << m.offset[1] << " " << m.offset[2] << "\n";
            f << "poses " << c.poses.size() << " " << skel.getNumDofs() << "\n";
            for (const auto& pose : c.poses) {
                for (float v : pose) f << v << " ";
                f << "\n";
            }
        }
    }
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + result.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        message = "fk_reference.py failed: " + cmd;
        std::filesystem::remove_all(dir);
        return false;
    }
    std::ifstream r(result);
    // Cleared only once the script has succeeded, so earlier failures leave the caller's data
    // alone. A failure while reading leaves the cases completed so far.
    out.clear();
    for (const FkCase& c : cases) {
        std::vector<std::vector<Float3>> perPose;
        // The output is read as a plain run of numbers, split by these counts alone: 3 joints, 2
        // markers and 4 poses take 20 positions, or 60 numbers.
        const size_t count = c.skeleton->joints.size() + c.skeleton->markers.size();
        for (size_t p = 0; p < c.poses.size(); ++p) {
            std::vector<Float3> positions(count);
            for (Float3& x : positions) {
                double a, b, d;
                if (!(r >> a >> b >> d)) {
                    message = "fk_reference.py wrote too few positions";
                    std::filesystem::remove_all(dir);
                    return false;
                }
                x = Float3{float(a), float(b), float(d)};
            }
            perPose.push_back(std::move(positions));
        }
        out.push_back(std::move(perPose));
    }
    std::filesystem::remove_all(dir);
    return true;
}

} // namespace baketest
