/*
 * Provides a concrete camera device with fixed answers, 64x48 pixels, 100 frames and 25 frames per
 * second, so that the behaviour of CameraBase can be tested alone. It delivers no images or data;
 * tests pass their own images to the base methods.
 */
#pragma once
// A camera device without a stream, for tests of the camera base.
#include "core/camera/CameraBase.h"

#include "core/image/ImageBuffer.h"

class TestCamera : public CameraBase {
public:
    explicit TestCamera(int32_t number = 0, const std::string& name = "videoloader") : CameraBase(number, name) {}
    uint64_t getUid() override { return 0x1234; }
    Rational getFramerate() override { return {25, 1}; }
    int32_t getFrameCount() override { return 100; }
    Rational getNativeFramerate() override { return {25, 1}; }
    int32_t getWidth() override { return 64; }
    int32_t getHeight() override { return 48; }
    std::shared_ptr<ImageBuffer> getImage(const videoframe_t&, bool, int32_t, bool) override { return nullptr; }
    std::shared_ptr<Buffer> getData(const videoframe_t&, bool, int32_t, bool) override { return nullptr; }
    std::shared_ptr<ImageBuffer> getImage() override { return nullptr; }
    std::shared_ptr<Buffer> getData() override { return nullptr; }
    videoframe_t getCurrentVideoFrame() override { return videoframe_t(); }
    int32_t getCameraNumber() override { return deviceNumber(); }
    void setCurrentVideoFrame(const videoframe_t&, bool) override {}

    // Identification strings a loader would report.
    const char* getSerial() override { return serial.empty() ? nullptr : serial.c_str(); }
    const char* getModel() override { return model.empty() ? nullptr : model.c_str(); }
    void setSerial(const std::string& s) override { serial = s; }
    void setModel(const std::string& m) override { model = m; }
    // Public so that tests can preset them and read back what the base class stores through
    // setSerial and setModel.
    std::string serial, model;
};
