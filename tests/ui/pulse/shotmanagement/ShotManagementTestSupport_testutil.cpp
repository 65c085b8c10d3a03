/*
 * Sets up the process-wide application once and builds shots directly through their actors and
 * tracks, so a test needs no recording on disk. Delivered poses, tags and modes go into vectors
 * behind one mutex, and each getter returns a copy made under it, so a test can read while another
 * thread still delivers. A guard must be alive before playback starts, because it is what
 * registers the sink.
 */
#include "ShotManagementTestSupport.h"

#include <pthread.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>

#include "ui/pulse/PulseTestSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/AnnotationDialog.h"
#include "OrvantiResources.h"

namespace sm_test {

void ensureApplication() {
    // QApplication keeps references to argc and argv, so all three must outlive it; hence static
    // storage.
    static int argc = 1;
    static char name[] = "orvanti_pulse_tests";
    static char* argv[] = {name, nullptr};
    static pulse_test::PrivateHome home;
    // The initializer of a static runs once, so later calls do nothing. The private home is
    // applied first, because the application and the settings after it may already look up paths.
    static bool once = [] {
        home.applyToThisProcess();
#ifdef ORVANTI_GL_TESTS
        // Viewports need an OpenGL context: the X server of xvfb-run gives one,
        // the offscreen platform (which tools/test sets for every test) does not.
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
#endif
        if (!qApp) new QApplication(argc, argv);
        initOrvantiResources();
        registerDefaultSettings(UiSettings::instance());
        NamedFlags::instance().declareStandardNames(false);
        return true;
    }();
    (void)once;
}

std::shared_ptr<Shot> makeMemoryShot(const MemoryShotOptions& o) {
    // Incremented before use, so the first shot gets 0x5eed0001. Distinct ids keep the registry
    // entries of two shots apart.
    static shotid_t next = 0x5eed0000;
    auto shot = std::make_shared<Shot>();
    shot->shotId = ++next;
    shot->framerate = Rational{o.rateNum, o.rateDen};
    ShotMetaDataRegistry::instance().setValue(shot->shotId, "DurationInFrames", std::to_string(o.frames));
    for (int a = 0; a < o.actors; ++a) {
        const int id = Shot::FIRST_ACTOR_ID + a;
        ShotActor& actor = shot->getActor(id);
        actor.actorMode = ACTOR_MODE_TRACKING;
        DataTrack& track = *actor.skeletonData;
        const int poses = track.addBufferTrack(BUFFER_TYPE_POSE, "poses", shot->framerate, 0);
        const int filtered = o.filtered ? track.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", shot->framerate, 0) : -1;
        for (int f = 0; f < o.frames; ++f) {
            // A pose hole skips the filtered track too, whether or not filteredHoles lists the
            // frame.
            if (std::count(o.poseHoles.begin(), o.poseHoles.end(), f)) continue;
            // The time comes from the frame number, not from the count of poses added: with a hole
            // at 3, frame 4 still gets timestampOf(4).
            const int64_t ts = track.getBuffer(poses)->timestampOf(f);
            std::unique_ptr<Buffer> b(new PoseBuffer({float(f), float(a), 0.0f}, ts, 0));
            track.addFrameBuffer(poses, b);
            if (filtered >= 0 && !std::count(o.filteredHoles.begin(), o.filteredHoles.end(), f)) {
                std::unique_ptr<Buffer> fb(new PoseBuffer({float(f + 1000), float(a), 0.0f}, ts, 0));
                track.addFrameBuffer(filtered, fb);
            }
        }
    }
    return shot;
}

void onNextAnnotationDialog(std::function<void(AnnotationDialog*)> fn) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    // Polls because a modal dialog blocks its caller in a nested event loop, where the timer still
    // fires. Call this before the dialog opens.
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* d = qobject_cast<AnnotationDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        // Stopped before fn, which may run an event loop of its own and would otherwise be entered
        // again. Deletion is deferred because this lambda belongs to the timer's connection.
        timer->stop();
        timer->deleteLater();
        fn(d);
    });
    timer->start();
}

std::string currentThreadName() {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

void RecordingSink::pose(int32_t actorId, const std::vector<float>& values, int64_t timestamp, int32_t q,
                         bool fromLiveShot) {
    DeliveredPose p{actorId, values, timestamp, q, fromLiveShot, currentThreadName()};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poses_.push_back(p);
    }
    arrived_.notify_all();
    // Called without the lock, so the callback may use poses() or clear() without deadlocking. A
    // waiter may already have woken by then.
    if (onPose) onPose(p);
}

void RecordingSink::arTags(const std::shared_ptr<ARTagBuffer>& tags) {
    std::lock_guard<std::mutex> lock(mutex_);
    tags_.push_back(tags);
}

void RecordingSink::actorModeChanged(int32_t actorId, int32_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_.emplace_back(actorId, mode);
}

std::vector<DeliveredPose> RecordingSink::poses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poses_;
}

std::vector<std::shared_ptr<ARTagBuffer>> RecordingSink::tags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tags_;
}

std::vector<std::pair<int32_t, int32_t>> RecordingSink::modes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
}

void RecordingSink::waitForPoses(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also counts poses that came before the call. There is no timeout, so n must be
    // reachable, counted since the last clear().
    arrived_.wait(lock, [&] { return poses_.size() >= n; });
}

void RecordingSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    poses_.clear();
    tags_.clear();
    modes_.clear();
}

SinkGuard::SinkGuard() : sink(std::make_shared<RecordingSink>()) { setPluginBroadcastSink(sink); }
SinkGuard::~SinkGuard() { setPluginBroadcastSink(nullptr); }

} // namespace sm_test
