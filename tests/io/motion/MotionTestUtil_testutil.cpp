/*
 * Supplies the motion writer tests with scratch folders, file and shell helpers, small pose
 * builders and a baked walk. Its central piece, runWriter, forks a child, restricts that child's
 * file size or folder access, and turns its exit code into an Outcome. The parent's own limits and
 * user stay as they were, and it gives the folder its write permission back afterwards.
 */
#include "io/motion/MotionTestUtil.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace motiontest {

TempDir::TempDir() {
    // Must be a writable array, because mkdtemp puts the chosen name in place of the X characters.
    char pattern[] = "/tmp/orvanti_motionXXXXXX";
    const char* p = mkdtemp(pattern);
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

// Write permission is restored first, as rm cannot remove entries from a folder that is still
// read-only.
TempDir::~TempDir() {
    ::chmod(path_.c_str(), 0700);
    if (std::getenv("ORVANTI_KEEP_TEST_FILES")) return; // for looking at a failing case
    run("rm -rf '" + path_ + "'");
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool havePython(const std::string& modules) {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    std::string imports;
    std::istringstream in(modules);
    // "numpy cv2" becomes "import numpy; import cv2; ", so one failing import makes the exit
    // status nonzero.
    for (std::string m; in >> m;) imports += "import " + m + "; ";
    return run("/usr/bin/python3 -c '" + imports + "' 2>/dev/null") == 0;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string cmuBvhPath() { return std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh"; }

CmuMotion loadCmuBaked(int step) {
    CmuMotion m;
    const std::string path = cmuBvhPath();
    if (access(path.c_str(), R_OK) != 0) return m;
    Skeleton imported;
    std::vector<std::vector<float>> poses;
    float frameTime = 0;
    imported.loadBVHFile(path, 1.0f, poses, &frameTime);
    SkeletonState state(&imported);
    BakeResult result;
    const std::vector<float> zero(static_cast<size_t>(imported.getNumDofs()), 0.0f);
    m.skeleton = bakeSkeleton(state, zero, bakeSkeletonOptions::forExport(imported), &result);
    const size_t bakedDofs = static_cast<size_t>(m.skeleton->getNumDofs());
    // The step is both stride and divisor, so it must be at least 1.
    for (size_t f = 0; f < poses.size(); f += static_cast<size_t>(step)) {
        std::vector<float> baked(bakedDofs, 0.0f);
        // The dof map leads from imported to baked indices; a negative entry has no baked
        // counterpart and its value is dropped.
        for (size_t d = 0; d < poses[f].size() && d < result.dofMap.size(); ++d)
            if (result.dofMap[d] >= 0 && static_cast<size_t>(result.dofMap[d]) < bakedDofs)
                baked[static_cast<size_t>(result.dofMap[d])] = poses[f][d];
        // The time comes from the source frame at 120 fps: with step 4 the second pose is at 4 x
        // 1000000 / 120 = 33333 microseconds, matching the reported rate of 30.
        m.poses.push_back(std::make_shared<PoseBuffer>(baked, int64_t(f) * 1000000 / 120, 0));
    }
    m.frameRate = 120.0f / float(step);
    return m;
}

Outcome runWriter(const std::function<bool()>& writer, long fileLimit, const std::string& folder, bool readOnlyFolder) {
    if (readOnlyFolder) ::chmod(folder.c_str(), 0555);
    // Empties the stdio buffers before the fork, so the child has no copy of pending output to
    // print again.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (readOnlyFolder && geteuid() == 0) {
            // Root ignores the folder's permission bits. The group goes first, since after setuid
            // the process may no longer change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
        }
        if (fileLimit > 0) {
            // By default this signal kills the process. Ignored, it lets the write fail with an
            // error, as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(9);
        }
        int code = 1;
        try {
            code = writer() ? 0 : 1;
        } catch (...) {
            code = 2;
        }
        // Leaves without running exit handlers or static destructors, which belong to the parent's
        // test run.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (readOnlyFolder) ::chmod(folder.c_str(), 0700);
    if (!WIFEXITED(status)) return Outcome::Crashed;
    switch (WEXITSTATUS(status)) {
    case 0: return Outcome::Succeeded;
    case 1: return Outcome::Failed;
    case 2: return Outcome::Threw;
    // Also takes code 9, the child's failed set-up, so that it cannot pass for a writer's ordinary
    // failure.
    default: return Outcome::Crashed;
    }
}

std::shared_ptr<const PoseBuffer> pose(const std::vector<float>& values, int64_t timestamp) {
    return std::make_shared<PoseBuffer>(values, timestamp, 0);
}

std::vector<float> zeros(const Skeleton& s) { return std::vector<float>(static_cast<size_t>(s.getNumDofs()), 0.0f); }

void setDof(const Skeleton& s, std::vector<float>& p, const std::string& dof, float value) {
    const int i = s.getDofIndex(dof);
    if (i < 0) throw std::runtime_error("no dof " + dof);
    p[static_cast<size_t>(i)] = value;
}

} // namespace motiontest
