// What the export tests share: a scratch folder, settings that go back to
// their defaults, commands run for their output, random poses and a shot of
// one actor posed frame by frame.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/shot/Shot.h"
#include "core/misc/SettingsAccess.h"

class Skeleton;

namespace exporttest {

// A folder under /tmp, removed with everything in it at the end of the case.
struct Folder {
    std::string path;
    Folder();
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& text) const;
    // The names in the folder, hidden ones too.
    std::set<std::string> files() const;
};

// Settings of one case; every key goes back to its default afterwards.
struct Settings {
    std::vector<std::function<void()>> restore;
    void setBool(const std::string& key, bool v, bool def) {
        setSettingBool(key, v);
        restore.push_back([key, def] { setSettingBool(key, def); });
    }
    void setInt(const std::string& key, int v, int def) {
        setSettingInt(key, v);
        restore.push_back([key, def] { setSettingInt(key, def); });
    }
    ~Settings() {
        for (auto it = restore.rbegin(); it != restore.rend(); ++it) (*it)();
    }
};

// The standard output of a command, and its exit status.
int run(const std::string& command, std::string& out);
// Whether a shell command (a tool's check) succeeds.
bool have(const std::string& check);
std::vector<std::string> lines(const std::string& text);

// Rotations within +-limit, root translations around standing.
std::vector<float> randomPose(const Skeleton& s, std::mt19937& rng, float limit);

// A shot of one actor at 100 frames per second with the given poses.
struct MotionShot {
    Shot shot;
    int id = -1;
    MotionShot(const std::shared_ptr<Skeleton>& s, const std::vector<std::vector<float>>& poses);
};

} // namespace exporttest
