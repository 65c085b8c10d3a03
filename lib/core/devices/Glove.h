#pragma once
// A data glove pair: the latest orientation of each hand it wears, either hand
// missing when that glove is not worn or sends nothing.
#include <array>
#include <memory>
#include <string>

#include "core/camera/Device.h"

class Glove : public Device {
public:
    struct HandSample {
        std::array<float, 4> orientation{0, 0, 0, 1}; // x, y, z, w
    };

    Glove(int32_t number, const std::string& name) : Device(number, name) {}
    uint64_t getUid() override { return uid; }
    Rational getFramerate() override { return Rational{0, 1}; }
    int32_t getFrameCount() override { return 0; }
    Rational getNativeFramerate() override { return Rational{0, 1}; }

    // The newest sample of each hand; null for a hand without one.
    virtual void getLatestHandSamples(std::shared_ptr<HandSample>& left, std::shared_ptr<HandSample>& right) {
        left.reset();
        right.reset();
    }

    uint64_t uid = 0;
};
