#pragma once
// What the plug-in interface tests share: the fixture shot opened as the shot
// the user sees, with its two actors tracking and a third, retargeted actor
// that only the retargeting store knows; a main window whose panels include
// the real shot-management panel and a "track" panel of the test's own.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "FixtureShot.h"

class Recorder;
class Shot;

// Named like the tracking panel the program never creates, so the commands
// that address "track" find it. It records the calls it receives.
class CWPluginTracking : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginTracking(CWInterface* cw) : CWPlugin(cw, "track", "Tracking") {}
    std::vector<std::string> calls;
public slots:
    void removeActor(int id) { calls.push_back("removeActor " + std::to_string(id)); }
    void rescaleSkeleton(int id) { calls.push_back("rescaleSkeleton " + std::to_string(id)); }
    void recolorSkeleton(int id, bool update) {
        calls.push_back("recolorSkeleton " + std::to_string(id) + " " + std::to_string(update));
    }
    void startTracking(int id, float x, float z, float heading) {
        calls.push_back("startTracking " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(z) +
                        " " + std::to_string(heading));
    }
    void startSearching() { calls.push_back("startSearching"); }
    bool isSearching() { return true; }
};

namespace plugin_test {

constexpr int32_t RETARGETED_ID = 50001;

struct Scene {
    std::string directory;
    FixtureShotTruth truth;
    std::shared_ptr<Shot> shot;
    std::vector<int> actorIds;
    std::unique_ptr<Recorder> window;
};

// Builds the scene once per process (window optional: gl tests need their
// own); later calls return it.
Scene& scene(bool withWindow = true);
// Processes events until done() holds (no time limit: the event itself ends
// the wait).
template <class F> void waitFor(F done);

} // namespace plugin_test

#include <QCoreApplication>
#include <QThread>
namespace plugin_test {
template <class F> void waitFor(F done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
}
} // namespace plugin_test
