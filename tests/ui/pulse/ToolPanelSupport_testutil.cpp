/*
 * Gives the panel tests a shown main window, actors with stored poses and a record of log lines. A
 * test builds a ToolWindow, fills a shot through addActor and storePose, and hands it to show,
 * which makes it the active shot before the panels are told. storedPose then reads back what the
 * "poses" track holds for a frame. The log record lives in file-level vectors behind one mutex, so
 * LogCapture objects share it and constructing a new one empties it.
 */
#include "ui/pulse/ToolPanelSupport_testutil.h"

#include <QApplication>

#include <mutex>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "dofs/CWPluginDofs.h"
#include "fixit/CWPluginFixit.h"
#include "focusassist/CWPluginFocusAssist.h"
#include "mainwindow/Recorder.h"
#include "manualscaling/CWPluginManualScaling.h"
#include "occluder/CWPluginOccluder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace tool_test {

std::vector<PanelRow> toolPanelRows() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"occluder", true, &createPanel<CWPluginOccluder>});
    rows.push_back(PanelRow{"dofs", true, &createPanel<CWPluginDofs>});
    rows.push_back(PanelRow{"fixit", true, &createPanel<CWPluginFixit>});
    rows.push_back(PanelRow{"focusAssist", true, &createPanel<CWPluginFocusAssist>});
    rows.push_back(PanelRow{"manualScaling", true, &createPanel<CWPluginManualScaling>});
    return rows;
}

ToolWindow::ToolWindow() {
    // Built for the first window and kept until the process ends, so later windows get the same
    // rows.
    static std::vector<PanelRow> rows = toolPanelRows();
    window = mw_test::makeWindow(rows);
    window->resize(1280, 1000);
    window->show();
    QApplication::processEvents();
}

ToolWindow::~ToolWindow() {
    // No shown shot: closing asks nothing about unsaved changes.
    Shot::makeActive(nullptr);
    // The playback shot, like the active one, is static state of Shot and would otherwise carry
    // over into the next test.
    Shot::setPlaybackShot(nullptr);
    if (window) window->close();
    window.reset();
}

CWInterface* ToolWindow::cw() { return window->cwInterface; }

void ToolWindow::activate(CWPlugin* panel) {
    if (!panel->isActive()) panel->setActive(true);
    QApplication::processEvents();
}

void ToolWindow::show(std::shared_ptr<Shot> shot) {
    // notifyShotChanged takes no shot, so the new one has to be the active shot before the call.
    Shot::makeActive(shot);
    cw()->notifyShotChanged();
    QApplication::processEvents();
}

int addActor(Shot& shot, std::shared_ptr<Skeleton> skeleton, int mode, const std::string& name, int frames) {
    const size_t dofs = size_t(skeleton->getNumDofs());
    const int id = shot.addSkeleton(skeleton, std::vector<float>(dofs, 0.0f), mode);
    ShotActor& actor = shot.getActor(id);
    actor.meta["Name"] = name;
    DataTrack& track = *actor.skeletonData;
    int index = track.findTrack("poses");
    // A negative index means there is no such track yet; an existing "poses" track is reused.
    if (index < 0) index = track.addBufferTrack(BUFFER_TYPE_POSE, "poses", shot.framerate, 0);
    // With 30 dofs and frames = 3 this stores three poses of 30 zeros, at the timestamps of frames
    // 0, 1 and 2. With frames = 0 the track gains nothing, but the current pose is still set
    // below.
    for (int f = 0; f < frames; ++f) {
        const int64_t ts = track.getBuffer(index)->timestampOf(f);
        std::unique_ptr<Buffer> b(new PoseBuffer(std::vector<float>(dofs, 0.0f), ts, 0));
        track.addFrameBuffer(index, b);
    }
    shot.setPose(id, std::vector<float>(dofs, 0.0f), 1);
    return id;
}

std::vector<float> storedPose(Shot& shot, int actorId, int frame) {
    DataTrack* track = shot.getSkeletonData(actorId);
    if (!track) return {};
    // The cast gives null both for a frame without a buffer and for a buffer of another type, so
    // either case returns an empty vector.
    auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrameBuffer("poses", frame));
    return pose ? pose->pose : std::vector<float>();
}

// The actor must already have a "poses" track, as addActor leaves it; the frame number is turned
// into that track's timestamp.
void storePose(Shot& shot, int actorId, int frame, const std::vector<float>& values) {
    DataTrack* track = shot.getSkeletonData(actorId);
    const int index = track->findTrack("poses");
    const int64_t ts = track->getBuffer(index)->timestampOf(frame);
    std::unique_ptr<Buffer> b(new PoseBuffer(values, ts, 0));
    track->addFrameBuffer(index, b);
}

namespace {
std::mutex captureLock;
std::vector<std::string> captured;
std::vector<std::string> capturedWarnings;
void capture(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(captureLock);
    captured.push_back(text);
    // Lower levels are more severe, so this keeps errors as well as warnings.
    if (level <= LOG_WARNING) capturedWarnings.push_back(text);
}
} // namespace

LogCapture::LogCapture() {
    // Lifts the log's per-second budget while it captures.
    maxLogCount = 1000000;
    {
        // Emptied before the callback is added, so no line of this capture is lost.
        std::lock_guard<std::mutex> lock(captureLock);
        captured.clear();
        capturedWarnings.clear();
    }
    addLogCallback(capture);
}

LogCapture::~LogCapture() { removeLogCallback(capture); }

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(captureLock);
    for (const std::string& line : captured)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> LogCapture::warnings() const {
    std::lock_guard<std::mutex> lock(captureLock);
    // Returns a copy made under the lock, so the caller can walk it while logging goes on.
    return capturedWarnings;
}

} // namespace tool_test
