#pragma once
// The demo project with "walk-slow" beside "walk": the walk's poses each shown
// 1.25 times as long, written as a shot of its own. Its videos are the walk's,
// so its frame f shows the walk's frame f while its motion is the walk's
// frame round(f / 1.25).
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class DataBuffer;
class Shot;

namespace slowwalk {

constexpr double kSlowdown = 1.25;

struct Project {
    std::unique_ptr<QTemporaryDir> dir;
    std::string walk, slow, error;
    int slowFrames = 0;
};

// Written once per process with the demo generator's options (the first
// call's); error says what went wrong.
const Project& project(const std::vector<std::string>& options = {"--width=160", "--height=120"});
// The first actor's "poses" track, or null.
std::shared_ptr<DataBuffer> posesOf(Shot& shot);

} // namespace slowwalk
