#pragma once
// What a camera that streams from hardware answers besides being a camera:
// its connection, streaming and sync state, its sensor temperature and how many
// frames it dropped. The device previews query it; no driver of this build
// implements it, so recorded and simulated cameras answer through the base.
#include <cstdint>

class CameraStreamer {
public:
    virtual ~CameraStreamer() = default;
    virtual bool isConnected() = 0;
    virtual bool isStreaming() = 0;
    // False when the camera reports no temperature.
    virtual bool getTemperature(float& celsius) = 0;
    // 0 automatic, 1 falling edge, 2 rising edge, 3 free running, 4 action command.
    virtual int getSyncMode() = 0;
    virtual int getDroppedFrames() = 0;
    // Restarts the camera's firmware side.
    virtual void reset() = 0;
};
