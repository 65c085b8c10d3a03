/*
 * Shows a short notice and turns the panel off as soon as playback is forbidden.
 */
#include "playbackswitch/CWPluginPlaybackSwitch.h"

#include <QLabel>
#include <QVBoxLayout>

CWPluginPlaybackSwitch::CWPluginPlaybackSwitch(CWInterface* interface) : CWPlugin(interface, "playbackSwitch", "") {
    auto* content = new QWidget();
    content->setObjectName("PlaybackSwitchPanel");
    auto* layout = new QVBoxLayout(content);
    auto* label = new QLabel(tr("Switches itself off when playback is not allowed."), content);
    label->setWordWrap(true);
    layout->addWidget(label);
    createScrollPanel(content);
    hasAdvancedMode = false;
}

CWPluginPlaybackSwitch::~CWPluginPlaybackSwitch() = default;

void CWPluginPlaybackSwitch::canEnablePlayback(bool allowed) {
    // Allowing playback again does not switch the panel back on. While setActive runs,
    // playbackAllowed still holds the previous value.
    if (!allowed && active) setActive(false);
    playbackAllowed = allowed;
}

void CWPluginPlaybackSwitch::yesPlayback() {}
