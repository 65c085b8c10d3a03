#include "io/video/SimulatedCamera.h"

#include <opencv2/core.hpp>
#include <turbojpeg.h>

#include <chrono>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/VellimTime.h"
#include "io/video/StreamManager.h"

namespace rec_test {

int64_t streamNow() { return getTime() - streamStartTime(); }

namespace {
int64_t frameTime(int64_t frame, const Rational& rate) { return frame * 1000000 * rate.den / rate.num; }
} // namespace

SimulatedCamera::SimulatedCamera(const SimulatedCameraOptions& o)
    : LiveCameraDevice(o.number, o.id, o.width, o.height, o.rate), options(o) {
    setIdentification("simulated camera " + std::to_string(o.number), "SN" + std::to_string(o.id), "Sim 1");
}

SimulatedCamera::~SimulatedCamera() { halt(); }

void SimulatedCamera::run() {
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
}

void SimulatedCamera::halt() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void SimulatedCamera::waitUntilDelivered(int64_t streamTime) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return deliveredUpTo_ >= streamTime || stop_.load(); });
}

int SimulatedCamera::step(int64_t t) { return deliver(makeFrame(steps_++, t)); }

std::shared_ptr<ImageBuffer> SimulatedCamera::makeFrame(int64_t frame, int64_t t) {
    videoframe_t vf;
    vf.camera = options.number;
    vf.frame = int32_t(frame);
    const uint32_t w = options.width, h = options.height;
    const uint8_t grey = uint8_t(40 + (frame * 7) % 120);
    if (options.kind == FrameKind::RgbAtLevel) {
        const uint32_t lw = (w + (1u << options.level) - 1) >> options.level;
        const uint32_t lh = (h + (1u << options.level) - 1) >> options.level;
        auto img = ImageBuffer::create(lw, lh, false, t, vf, FULL, false);
        img->scale = options.level; // a wide camera's reduced images, as its driver makes them
        uint8_t* p = img->getCpuDataForWriting();
        for (size_t i = 0; i < size_t(lw) * lh * 3; ++i) p[i] = grey;
        img->setHasData(true);
        return img;
    }
    auto img = ImageBuffer::create(w, h, false, t, vf, FULL, false);
    if (options.kind == FrameKind::BayerRG8) {
        cv::Mat mosaic(int(h), int(w), CV_8UC1, cv::Scalar(grey));
        img->fromOpenCV(mosaic, SOURCE_BAYER_RG8, true, false);
        return img;
    }
    std::vector<uint8_t> rgb(size_t(w) * h * 3, grey);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), int(w), int(w * 3), int(h), TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
    cv::Mat bytes(1, int(size), CV_8UC1, jpeg);
    img->fromOpenCV(bytes, JPEG, true, false);
    tjFree(jpeg);
    tjDestroy(tj);
    return img;
}

void SimulatedCamera::loop() {
    const Rational rate = options.rate;
    int64_t frame = streamNow() * rate.num / (1000000 * rate.den);
    while (!stop_.load()) {
        const int64_t t = frameTime(frame, rate);
        const int64_t now = streamNow();
        if (now < t) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(t - now, 5000)));
            continue;
        }
        const int64_t start = recordingStart();
        bool deliver = true;
        if (start > 0 && t >= start) {
            const int k = int((t - start + frameTime(1, rate) - 1) / frameTime(1, rate));
            if (k < options.lateFrames || options.skipped.count(k)) deliver = false;
            if (options.dieAfter >= 0 && k >= options.dieAfter) {
                setAlive(false);
                deliver = false;
            }
            if (deliver) ++recorded_;
        }
        if (deliver && isAlive()) this->deliver(makeFrame(frame, t));
        {
            std::lock_guard<std::mutex> l(m_);
            deliveredUpTo_ = t;
        }
        cv_.notify_all();
        ++frame;
    }
    cv_.notify_all();
}

} // namespace rec_test
