// Cameras, image headers and image data, AR tags.
#include "RemotePlugin.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace remote_orvanti {

namespace {

std::string dottedHost(uint32_t hostOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

void RemotePlugin::sendCameras(const Requester& r) {
    const int32_t live = useLive_;
    std::vector<uint32_t> ids(size_t(std::max(0, std::min(host_.getNumCameras(live), 4096))));
    const int32_t n =
        ids.empty() ? 0 : std::max(0, std::min<int32_t>(int32_t(ids.size()), host_.getCameraIds(int32_t(ids.size()), ids.data(), live)));
    std::vector<std::pair<OrvantiCamera*, uint32_t>> records;
    for (int32_t i = 0; i < n; ++i)
        if (OrvantiCamera* c = host_.getCameraRecord(ids[size_t(i)])) records.emplace_back(c, ids[size_t(i)]);
    if (r.from) reply(r, encodeCount(kCameras, int32_t(records.size())));
    for (const auto& record : records) {
        reply(r, encodeCamera(*record.first, int32_t(record.second)));
        host_.release(record.first);
    }
}

void RemotePlugin::onVideoFrame(const OrvantiImage* image) {
    if (!image) return;
    // Frames arrive as rows of width × 3 bytes; a frame without pixels, or one
    // whose size no header can state, is neither announced nor cached.
    const int64_t size = int64_t(image->width) * image->height * 3;
    if (!image->data || image->width <= 0 || image->height <= 0 || size > std::numeric_limits<int32_t>::max()) return;
    const int32_t cameraId = image->camera;
    const auto wanted = [&](const StreamEntry& e) {
        return (e.flags & kFlagImageHeaders) != 0 && e.cameraId == cameraId;
    };
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        purgeExpired();
        if (std::none_of(streams_.begin(), streams_.end(), wanted)) return;
    }
    // The copy is made outside the lock and never changed afterwards: a
    // request for the pixels takes a reference to it and sends without the
    // lock.
    auto cached = std::make_shared<CachedImage>();
    cached->cameraId = cameraId;
    cached->width = image->width;
    cached->height = image->height;
    cached->timestamp = image->timestamp;
    const uint8_t* pixels = static_cast<const uint8_t*>(image->data);
    cached->pixels.assign(pixels, pixels + size);
    const Bytes header = encodeImageHeader(cameraId, image->timestamp, image->width, image->height, packetLimit_);
    if (header.empty()) return;

    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A stream may have ended while the pixels were copied.
    purgeExpired();
    bool any = false;
    for (const StreamEntry& e : streams_) {
        if (!wanted(e)) continue;
        sendToEntry(e, header);
        any = true;
    }
    if (any) imageCache_[cameraId] = std::move(cached);
}

void RemotePlugin::sendImageData(const Requester& r, const Request& q) {
    if (!r.from) {
        // A TCP client names only a port, and we have no UDP address of it.
        warn("RemoteOrvanti: image data request over TCP ignored");
        return;
    }
    // Hundreds of kilobytes answer a 14-byte datagram: only a source that
    // streams images itself is answered, so that the server cannot be aimed
    // at a third party by a request alone.
    if (!holdsLiveStream(*r.from, kFlagImageHeaders)) {
        warn("RemoteOrvanti: image data request from %s:%d ignored: no image stream from there",
             dottedHost(ntohl(r.from->sin_addr.s_addr)).c_str(), int(ntohs(r.from->sin_port)));
        return;
    }
    std::shared_ptr<const CachedImage> image;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto it = imageCache_.find(q.cameraId);
        if (it == imageCache_.end()) return;
        image = it->second;
    }
    sockaddr_in to = *r.from;
    to.sin_port = htons(q.port);
    const std::vector<Bytes> chunks =
        encodeChunks(kImageChunk, q.cameraId, image->pixels.data(), image->pixels.size(), packetLimit_);
    for (const Bytes& chunk : chunks)
        sendUdp(to, chunk);
}

bool RemotePlugin::holdsLiveStream(const sockaddr_in& source, uint32_t flags) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    purgeExpired();
    return std::any_of(streams_.begin(), streams_.end(), [&](const StreamEntry& e) {
        return e.address.sin_addr.s_addr == source.sin_addr.s_addr && e.address.sin_port == source.sin_port &&
               (flags == 0 || (e.flags & flags) != 0);
    });
}

void RemotePlugin::releaseUnstreamedImages() {
    // Called under the lock. A frame is kept only while a live stream still
    // announces its camera: nobody else may ask for its pixels.
    if (imageCache_.empty()) return;
    const int64_t t = now();
    for (auto it = imageCache_.begin(); it != imageCache_.end();) {
        const int32_t camera = it->first;
        const bool streamed = std::any_of(streams_.begin(), streams_.end(), [&](const StreamEntry& e) {
            return !(e.expiry < t) && (e.flags & kFlagImageHeaders) != 0 && e.cameraId == camera;
        });
        it = streamed ? std::next(it) : imageCache_.erase(it);
    }
}

size_t RemotePlugin::cachedImageCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return imageCache_.size();
}

void RemotePlugin::onARTags(int32_t count, const OrvantiARTag* tags) {
    const Bytes packet = encodeArTags(tags, count);
    if (packet.empty()) return;
    bool emptied = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const bool live = purgeExpired();
        for (const StreamEntry& e : streams_)
            if (e.flags & kFlagArTags) sendToEntry(e, packet);
        if (!live) {
            warn("RemoteOrvanti: unregistering artag callbacks. no more clients.");
            emptied = true;
        }
    }
    if (emptied) unregisterStreamCallbacks();
}

} // namespace remote_orvanti
