/*
 * Runs shell commands through pipes, gives each test case its own directory, and builds the
 * animated shot that the tests export. A test usually draws poses with randomPose, hands them to
 * MotionShot, exports into a Folder, then reads the results directly or through run and lines.
 * Folder's destructor deletes the directory, so files must be read while it is in scope.
 */
#include "ui/common/shot/ShotExportTestUtil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"

namespace exporttest {

Folder::Folder() {
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char buf[] = "/tmp/orvanti_exportXXXXXX";
    path = ::mkdtemp(buf);
}

Folder::~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }

std::string Folder::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Folder::write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }

std::set<std::string> Folder::files() const {
    std::set<std::string> out;
    FILE* p = popen(("ls -A '" + path + "' 2>/dev/null").c_str(), "r");
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.insert(s);
    }
    if (p) pclose(p);
    return out;
}

// Captures stdout only; callers wanting error text add 2>&1. Returns -1 if the pipe can't open or
// the shell doesn't exit normally.
int run(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The trailing echo makes the shell itself succeed, so the check's status is read from the text:
// "0" passes, "127" doesn't.
bool have(const std::string& check) {
    std::string out;
    return run(check + " >/dev/null 2>&1; echo $?", out) == 0 && out.rfind("0", 0) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Dividing by the influence weight cancels it later: a shift of 50 at weight 0.1 is stored as 500.
// Draws follow joint order, so a fixed seed repeats the pose.
std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng, float limit) {
    std::uniform_real_distribution<float> angle(-limit, limit), shift(-200.0f, 200.0f);
    std::vector<float> pose(size_t(s.getNumDofs()), 0.0f);
    // Translations in millimetres whatever the dof's unit; the body's shape
    // (shared dofs) stays at rest.
    for (const Joint& j : s.joints)
        for (const Influence& inf : j.influences)
            if ((j.type == 'r' || j.type == 't') && !s.dofs[size_t(inf.dof)].isShared())
                pose[size_t(inf.dof)] =
                    j.type == 't' ? shift(rng) / (inf.weight != 0.0f ? inf.weight : 1.0f) : angle(rng);
    return pose;
}

MotionShot::MotionShot(const std::shared_ptr<Skeleton>& s, const std::vector<std::vector<float>>& poses) {
    shot.shotId = 5151;
    shot.framerate = Rational{100, 1};
    id = shot.addSkeleton(s, std::vector<float>(size_t(s->getNumDofs()), 0.0f), ACTOR_MODE_TRACKING);
    ShotActor& a = shot.getActor(id);
    a.meta["Filename"] = "actors/walker.skel.txt";
    // A negative index means no such track yet; an existing one is reused.
    int track = a.skeletonData->findTrack("poses");
    if (track < 0) track = a.skeletonData->addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{100, 1}, 0);
    for (size_t f = 0; f < poses.size(); ++f) {
        // Stamps are 10000 apart, one frame in microseconds at 100 per second: frame 3 gets 30000.
        std::unique_ptr<Buffer> b(new PoseBuffer(poses[f], int64_t(f) * 10000, 0));
        a.skeletonData->addBuffer(track, b);
    }
    a.skeletonData->consolidate(track, true);
}

} // namespace exporttest
