#include "core/camera/Device.h"

Device::Device(int32_t number, const std::string& name) : name_(name), number_(number) {
    // Starts the Clock Manager when it does not run yet and registers the clock.
    createDeviceClock();
}

Device::~Device() = default;

void Device::setName(const std::string& name) { name_ = name; }
