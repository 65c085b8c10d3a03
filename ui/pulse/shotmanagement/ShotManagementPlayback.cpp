// Selection and loading of a shot, the playback controls and stream, per-frame
// forwarding, the timeline with its in and out points and markers, and the
// panel's answers to the framework's notifications.
#include "shotmanagement/CWPluginShotManagement.h"

#include <QTreeWidgetItem>

#include "core/misc/VellimTime.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

// Selection and loading.
void CWPluginShotManagement::selectionChanged(QTreeWidgetItem* newTWI, QTreeWidgetItem* oldTWI) {
    (void)newTWI;
    (void)oldTWI;
}
void CWPluginShotManagement::toggleShowLiveShot() {}
void CWPluginShotManagement::switchToPlayback(bool yesPlayback) { (void)yesPlayback; }
bool CWPluginShotManagement::loadShot(shotid_t id) {
    (void)id;
    return false;
}
bool CWPluginShotManagement::reloadPlaybackShot() { return false; }
bool CWPluginShotManagement::findAndSelectShotById(shotid_t id) {
    (void)id;
    return false;
}
shotid_t CWPluginShotManagement::selectShot(QString shot) {
    (void)shot;
    return 0;
}
void CWPluginShotManagement::findShot() {}
void CWPluginShotManagement::previousShot() {}
void CWPluginShotManagement::nextShot() {}
QTreeWidgetItem* CWPluginShotManagement::findItemById(shotid_t id) {
    (void)id;
    return nullptr;
}
QTreeWidgetItem* CWPluginShotManagement::findShotItem(QTreeWidgetItem* item, shotid_t id) {
    (void)item;
    (void)id;
    return nullptr;
}

// Playback.
void CWPluginShotManagement::play(bool wasPlaying) { (void)wasPlaying; }
void CWPluginShotManagement::stop() {}
void CWPluginShotManagement::jumpStart() {}
void CWPluginShotManagement::jumpEnd() {}
void CWPluginShotManagement::stepLeft() {}
void CWPluginShotManagement::stepRight() {}
void CWPluginShotManagement::increasePlaybackSpeed() {}
void CWPluginShotManagement::decreasePlaybackSpeed() {}
void CWPluginShotManagement::enablePlaybackRepeat(bool yes) { (void)yes; }
int CWPluginShotManagement::getCurrentFrame() { return 0; }
bool CWPluginShotManagement::setCurrentFrame(int frame) {
    (void)frame;
    return false;
}
void CWPluginShotManagement::playbackPositionChanged(int pos) { (void)pos; }
void CWPluginShotManagement::playbackUpdate() {}

// Per-frame forwarding and recorded pose intake.
void CWPluginShotManagement::playbackFrameChanged() {}
void CWPluginShotManagement::receivedPoseSlot() {}

// Timeline and markers.
void CWPluginShotManagement::updateTickScale() {}
void CWPluginShotManagement::setInPoint() {}
void CWPluginShotManagement::setOutPoint() {}
void CWPluginShotManagement::updateAnnotations() {}
void CWPluginShotManagement::jumpNextMarker() {}
void CWPluginShotManagement::jumpPreviousMarker() {}
void CWPluginShotManagement::editAnnotation() {}
void CWPluginShotManagement::editRangeAnnotation() {}
void CWPluginShotManagement::deleteAnnotation() {}

// Panel notifications.
void CWPluginShotManagement::pluginAdded() {}
void CWPluginShotManagement::streamsDetected() {}
void CWPluginShotManagement::calibrationChanged() {}
void CWPluginShotManagement::shotClosing() {}
void CWPluginShotManagement::shotChanged() {}
void CWPluginShotManagement::shotAdded(std::string path) { (void)path; }
void CWPluginShotManagement::paintOverlay(CentralWindow* viewport, QPainter* painter) {
    (void)viewport;
    (void)painter;
}
void CWPluginShotManagement::setMinimalMode(bool on) { (void)on; }
timestamp_t CWPluginShotManagement::startRecording(bool recordVideos, bool recordMotion) {
    (void)recordVideos;
    (void)recordMotion;
    return TIMESTAMP_DUMMY_VALUE;
}
