#pragma once
// Shared fixtures of the motion writer tests: a private folder, whole-file
// reads, the CMU walk baked as the export driver bakes it, and running a writer
// where the disk fills up or the folder refuses new files.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PoseBuffer;
class Skeleton;

namespace motiontest {

using Poses = std::vector<std::shared_ptr<const PoseBuffer>>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// /usr/bin/python3 importing every module of the blank-separated list.
bool havePython(const std::string& modules);
// Runs a command; its exit status (-1 when it could not run).
int run(const std::string& command);

// The CMU 01_01 walk of ../shared/external, imported and baked at its zero
// pose; every step-th frame of its motion mapped onto the baked dofs. Null
// skeleton when the file is absent.
struct CmuMotion {
    std::shared_ptr<Skeleton> skeleton;
    Poses poses;
    float frameRate = 0;
};
CmuMotion loadCmuBaked(int step);
// Where loadCmuBaked reads the walk.
std::string cmuBvhPath();

// How a writer ended inside runWriter.
enum class Outcome { Succeeded, Failed, Threw, Crashed };
// Runs writer in a child process whose files may grow to at most fileLimit
// bytes (0: no limit) and, with readOnlyFolder, without write access to folder
// (a root parent drops to an unprivileged user first).
Outcome runWriter(const std::function<bool()>& writer, long fileLimit, const std::string& folder = {},
                  bool readOnlyFolder = false);

// Pose helpers.
std::shared_ptr<const PoseBuffer> pose(const std::vector<float>& values, int64_t timestamp = 0);
std::vector<float> zeros(const Skeleton& s);
void setDof(const Skeleton& s, std::vector<float>& pose, const std::string& dof, float value);

} // namespace motiontest
