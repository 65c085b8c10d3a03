#pragma once
// A loader whose frames are made in memory, counting its decodes and how many run
// at once, and a scratch folder for sequence fixtures.
#include "io/video/VideoLoader.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

class SyntheticLoader : public VideoLoader {
public:
    SyntheticLoader(int32_t camera, uint32_t w, uint32_t h, int32_t frames, const std::string& path = "synthetic",
                    bool concurrent = true)
        : VideoLoader(camera, 0), concurrent_(concurrent) {
        width = w;
        height = h;
        setFrameCount(frames);
        setFilePath(path);
        setFramerate(Rational{25, 1});
        setOpen(true);
    }
    // Its decodes count in its own members.
    ~SyntheticLoader() override { withdrawRequests(); }
    bool open(const std::string&) override { return true; }
    void close() override { setOpen(false); }
    const char* getLoaderName() override { return "Synthetic"; }
    bool canDecodeConcurrently() override { return concurrent_; }
    std::vector<std::string> getFileExtensions() override { return {}; }

    // Pixel of a frame: red = 3 * frame, green = 100 + level, blue = 7; magenta frames
    // are (255, 0, 255).
    std::shared_ptr<ImageBuffer> decodeFrame(const videoframe_t& frame, int32_t level) override {
        {
            std::lock_guard<std::mutex> g(orderLock);
            decodeOrder.emplace_back(frame.camera, frame.frame);
        }
        const int now = ++active;
        int seen = maxActive.load();
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        if (decodeSleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(decodeSleepMs));
        ++decodes;
        if (throwOn == frame.frame) {
            --active;
            throw std::runtime_error("synthetic failure");
        }
        const uint32_t w = uint32_t((uint64_t(width) + (1u << level) - 1) >> level);
        const uint32_t h = uint32_t((uint64_t(height) + (1u << level) - 1) >> level);
        auto img = ImageBuffer::create(w, h, false, frameTimestamp(frame.frame), frame, level, false);
        uint8_t* p = img->getCpuDataForWriting();
        const bool m = magenta.count(frame.frame) != 0;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            p[3 * i + 0] = m ? 255 : uint8_t(3 * frame.frame);
            p[3 * i + 1] = m ? 0 : uint8_t(100 + level);
            p[3 * i + 2] = m ? 255 : 7;
        }
        img->setHasData(true);
        --active;
        return img;
    }

    std::atomic<int> decodes{0}, active{0}, maxActive{0};
    int decodeSleepMs = 0;
    int throwOn = -1000;
    std::set<int> magenta;
    // (camera, frame) of every decode, in the order decodes started.
    std::mutex orderLock;
    std::vector<std::pair<int, int>> decodeOrder;

private:
    bool concurrent_;
};

// A fresh folder under /tmp, removed with its files afterwards.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/orvanti_video_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
