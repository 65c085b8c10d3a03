#pragma once
// A panel that may only stay on while playback is allowed: when playback is
// forbidden it switches itself off.
#include "common/framework/CWPlugin.h"

class CWPluginPlaybackSwitch : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginPlaybackSwitch(CWInterface* interface);
    ~CWPluginPlaybackSwitch() override;

    bool playbackAllowed = true;

public slots:
    void canEnablePlayback(bool allowed);
    void yesPlayback();
};
