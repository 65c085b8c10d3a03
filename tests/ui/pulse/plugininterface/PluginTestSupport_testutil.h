#pragma once
// What the plug-in interface tests share: the fixture shot opened as the shot
// the user sees, with its two actors tracking and a third, retargeted actor
// that only the retargeting store knows; a main window whose panels include
// the real shot-management panel and the tracking panel.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "common/framework/CWPlugin.h"
#include "FixtureShot.h"
#include "tracking/CWPluginTracking.h"

class Recorder;
class Shot;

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
