// Client requests: decoded by the protocol layer (which refuses every request
// whose fields lie outside the bytes that arrived), then carried into the
// application and answered.
#include "RemotePlugin.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace remote_orvanti {

namespace {

std::string dottedAddress(uint32_t hostOrder) {
    // Zero-filled, so a failed conversion would return empty text instead of stray bytes.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = htonl(hostOrder);
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool isLoopback(uint32_t hostOrder) { return (hostOrder >> 24) == 127; }

// Address and port come in host order and are stored in network order, as the socket calls expect.
sockaddr_in udpAddress(uint32_t hostOrder, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrder);
    a.sin_port = htons(port);
    return a;
}

// Both sides are in network order, so they compare without conversion. The port counts too: two
// programs on one host are two clients.
bool sameUdpClient(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

// r.from tells the transport apart: set for UDP, null for TCP. Most commands are acknowledged over
// UDP only, while requests for data are answered either way. Cases that bypass reply() do so to
// log a failed send or to choose another destination.
void RemotePlugin::handleRequest(const Requester& r, const uint8_t* data, size_t length) {
    ClientInputScope input(*this);
    const ParseResult parsed = parseRequest(data, length, r.from ? Transport::Udp : Transport::Tcp);
    // Ignored input is dropped without a word, malformed input is logged; neither gets an answer,
    // and parsed.request is read only after both checks.
    if (parsed.status == ParseStatus::Ignored) return;
    if (parsed.status == ParseStatus::Malformed) {
        warn("%s", parsed.message.c_str());
        return;
    }
    const Request& q = parsed.request;
    const bool udp = r.from != nullptr;
    const int32_t live = useLive_;
    switch (q.type) {
    case kActors:
        sendActors(r.connection, r.from, false, false);
        break;
    case kCameras:
        sendCameras(r);
        break;
    case kStreaming:
        handleStreamRequest(r, q);
        break;
    case kDaySessionShot:
        warn("RemoteOrvanti: getting day session shot is deprectated");
        break;
    case kSetShotName:
        host_.setShotName(q.text.c_str());
        if (udp) reply(r, encodeHeaderOnly(kShotNameAck));
        break;
    case kStartRecording:
        // The acknowledgement leaves before recording starts, so it confirms receipt and not
        // success. A client that needs the outcome sends kStartRecordingWithResult, whose reply
        // carries what startRecording returned.
        if (udp) reply(r, encodeHeaderOnly(kStartRecordingAck));
        host_.startRecording();
        break;
    case kStopRecording:
        host_.stopRecording();
        if (udp) reply(r, encodeHeaderOnly(kStopRecordingAck));
        break;
    case kConstraint:
        break;
    case kTimeRequest:
        sendTimePacket(r, encodeTime(host_.getTime()));
        break;
    case kCustom:
        if (udp) reply(r, encodeHeaderOnly(kCustomAck));
        warn("RemoteOrvanti: need to let other plugins know about this");
        break;
    case kTextureInfoRequest: {
        OrvantiImage* texture = host_.getTexture(q.actorId, live);
        // An actor without a texture is answered with 0 by 0, so the client still gets a reply.
        // The image is released only after its size has been read.
        reply(r, encodeTextureInfo(q.actorId, texture ? texture->width : 0, texture ? texture->height : 0));
        if (texture) host_.release(texture);
        break;
    }
    case kTextureDataRequest:
        sendTexture(r, q);
        break;
    case kMarkerTransformRequest: {
        OrvantiTransform t{};
        uint64_t stamp = 0;
        const float zeros[3] = {0, 0, 0};
        const int32_t marker = host_.mapJoint(q.actorId, q.jointIndex);
        // The id goes through uint32_t so that widening does not extend the sign: 0x80000001 stays
        // 0x0000000080000001 and does not become 0xFFFFFFFF80000001. A joint that maps to no
        // marker, or a marker without a transform, is answered with timestamp 0 and zeros.
        if (marker >= 0 && host_.getMarkerTransform(uint64_t(uint32_t(q.actorId)), marker, &t, &stamp) != 0)
            reply(r, encodeMarkerTransform(int64_t(stamp), q.actorId, q.jointIndex, t.rotation, t.translation));
        else
            reply(r, encodeMarkerTransform(0, q.actorId, q.jointIndex, zeros, zeros));
        break;
    }
    case kScalingProgressRequest:
        reply(r, encodeScalingProgress(q.actorId, uint8_t(host_.getScalingProgress(q.actorId, live))));
        break;
    case kSnapActor:
        snapActor(r, q);
        break;
    case kStopTracking:
        info("RemoteOrvanti: stopping to track actor %x", unsigned(q.actorId));
        host_.stopTracking(q.actorId);
        if (udp) reply(r, encodeHeaderOnly(kStopTrackingAck));
        break;
    case kDeleteActor:
        info("RemoteOrvanti: deleting actor %x", unsigned(q.actorId));
        host_.deleteActor(q.actorId);
        if (udp) reply(r, encodeHeaderOnly(kDeleteAck));
        break;
    case kBackgroundQualityRequest:
        reply(r, encodeBackgroundQuality(host_.getBackgroundQuality()));
        break;
    case kCaptureBackground:
        host_.startCapturingBackground();
        if (udp) reply(r, encodeHeaderOnly(kCaptureBackgroundAck));
        break;
    case kSetActorName:
        host_.setActorName(q.actorId, q.text.c_str());
        // Unlike most acknowledgements, this one is sent over TCP too.
        reply(r, encodeHeaderOnly(kActorNameAck));
        break;
    case kImageDataRequest:
        sendImageData(r, q);
        break;
    case kRescaleActor:
        info("RemoteOrvanti: rescaling actor %x", unsigned(q.actorId));
        host_.rescaleActor(q.actorId);
        if (udp) reply(r, encodeHeaderOnly(kRescaleAck));
        break;
    case kRecolourActor:
        info("RemoteOrvanti: recolor actor %x", unsigned(q.actorId));
        // The second argument is what separates this case from kUpdateColours, which passes 1.
        // Both are acknowledged with kRecolourAck, so the client cannot tell them apart by the
        // answer.
        host_.recolorActor(q.actorId, 0);
        if (udp) reply(r, encodeHeaderOnly(kRecolourAck));
        break;
    case kStartTracking:
        info("RemoteOrvanti: starting to track %d at %g,%g: %g", q.actorId, double(q.x), double(q.z),
             double(q.heading));
        host_.startTracking(q.actorId, q.x, q.z, q.heading);
        if (udp) reply(r, encodeHeaderOnly(kStartTrackingAck));
        break;
    case kStatusRequest: {
        // The text is ours to release once encodeStatus has used it; null is sent as an empty
        // status and must not reach release.
        char* status = host_.getStatus();
        reply(r, encodeStatus(status ? status : ""));
        if (status) host_.release(status);
        break;
    }
    case kUpdateColours:
        info("RemoteOrvanti: update actor colors %x", unsigned(q.actorId));
        host_.recolorActor(q.actorId, 1);
        if (udp) reply(r, encodeHeaderOnly(kRecolourAck));
        break;
    case kExtendedActors:
        sendActors(r.connection, r.from, true, true);
        break;
    case kTimeSyncRequest:
        sendTimePacket(r, encodeTimeSync(host_.getTime(), q.echo));
        break;
    case kStartRecordingWithResult:
        reply(r, encodeRecordingResult(host_.startRecording()));
        break;
    case kLogMessage:
        logClientMessage(q);
        break;
    case kFrameRateRequest: {
        const Bytes packet = encodeFrameRate(host_.getFramerate(live));
        if (udp) {
            // The checked send is used so that errno can be logged. On TCP there is only success
            // or failure, hence the fixed text there.
            if (sendUdpChecked(*r.from, packet) < 0) {
                const uint32_t a = ntohl(r.from->sin_addr.s_addr);
                warn("RemoteOrvanti: cannot send framerate packet to %d.%d.%d.%d:%d: %s", int(a >> 24),
                     int((a >> 16) & 255), int((a >> 8) & 255), int(a & 255), int(ntohs(r.from->sin_port)),
                     std::strerror(errno));
            }
        } else if (!sendTcp(r.connection, packet)) {
            warn("RemoteOrvanti: cannot send framerate packet: %s", "connection closed");
        }
        break;
    }
    default:
        break;
    }
}

// Shared by the time and time sync answers; the caller reads the host's time while encoding, right
// before the send.
void RemotePlugin::sendTimePacket(const Requester& r, const Bytes& packet) {
    if (r.from) {
        if (sendUdpChecked(*r.from, packet) < 0) {
            const uint32_t a = ntohl(r.from->sin_addr.s_addr);
            warn("RemoteOrvanti: cannot send time packet to %d.%d.%d.%d:%d: %s", int(a >> 24), int((a >> 16) & 255),
                 int((a >> 8) & 255), int(a & 255), int(ntohs(r.from->sin_port)), std::strerror(errno));
        }
    } else if (!sendTcp(r.connection, packet)) {
        warn("RemoteOrvanti: cannot send time packet: %s", "connection closed");
    }
}

// The packet length selects the layout. The 20-byte form has no radius or name, so fixed values
// stand in for them: radius 1000, an empty name and zeros for the last two arguments. Any other
// length than 20 or 58 is logged and gets no acknowledgement.
void RemotePlugin::snapActor(const Requester& r, const Request& q) {
    if (q.length == 20) {
        info("RemoteOrvanti: legacy snapping at %g,%g: %g", double(q.x), double(q.z), double(q.heading));
        host_.snapActor(q.x, q.z, 1000.0f, q.heading, "", 0, 0);
    } else if (q.length == 58) {
        // Only the log gets the text through logText; the host receives the name as the client
        // sent it.
        info("RemoteOrvanti: snapping '%s' at %g,%g %g: %g", logText(q.text).c_str(), double(q.x), double(q.z),
             double(q.radius), double(q.heading));
        host_.snapActor(q.x, q.z, q.radius, q.heading, q.text.c_str(), q.snapPassOn, q.quickScaling ? 1 : 0);
    } else {
        warn("RemoteOrvanti: unrecognized snapActor packet. wrong size.");
        return;
    }
    if (r.from) reply(r, encodeHeaderOnly(kSnapAck));
}

// Maps the client's log level to our two log calls: 0 to 2 become warnings, 4 to 6 become info.
// Other levels, 3 among them, are dropped.
void RemotePlugin::logClientMessage(const Request& q) {
    const std::string escaped = logText(q.text);
    // Passed as an argument to %s and never as the format itself, so a percent sign in the
    // client's text is printed as it is. The pointer is valid only while escaped lives.
    const char* text = escaped.c_str();
    switch (q.logLevel) {
    case 0:
    case 1:
        warn("RemoteOrvanti: error: %s", text);
        break;
    case 2:
        warn("RemoteOrvanti: warning: %s", text);
        break;
    case 4:
        info("RemoteOrvanti: info: %s", text);
        break;
    case 5:
        info("RemoteOrvanti: debug: %s", text);
        break;
    case 6:
        info("RemoteOrvanti: trace: %s", text);
        break;
    default:
        break;
    }
}

void RemotePlugin::sendTexture(const Requester& r, const Request& q) {
    if (!r.from) {
        // A TCP client names only a port, and we have no UDP address of it.
        warn("RemoteOrvanti: texture data request over TCP ignored");
        return;
    }
    // Like image data: only to a source that streams from us.
    if (!holdsLiveStream(*r.from, 0)) {
        warn("RemoteOrvanti: texture data request from %s:%d ignored: no stream from there",
             dottedAddress(ntohl(r.from->sin_addr.s_addr)).c_str(), int(ntohs(r.from->sin_port)));
        return;
    }
    // From here on the image is ours, and every path with a non-null texture must reach the
    // release at the end.
    OrvantiImage* texture = host_.getTexture(q.actorId, useLive_);
    if (!texture) return;
    // Three bytes per pixel. Widening the first factor makes the whole product 64-bit: 30000 x
    // 30000 x 3 is 2,700,000,000, which no longer fits an int32_t.
    const int64_t size = int64_t(texture->width) * texture->height * 3;
    // Width and height are tested one by one because two negative values would multiply to a
    // positive size.
    if (texture->data && texture->width > 0 && texture->height > 0 && size <= std::numeric_limits<int32_t>::max()) {
        // The request chooses only the port; the host is the one the request came from.
        const sockaddr_in to = udpAddress(ntohl(r.from->sin_addr.s_addr), q.port);
        const std::vector<Bytes> chunks = encodeChunks(kTextureChunk, q.actorId,
                                                       static_cast<const uint8_t*>(texture->data), size_t(size),
                                                       packetLimit_);
        for (size_t i = 0; i < chunks.size(); ++i) {
            // A failed or short send is logged and the loop goes on, so the client may receive a
            // texture with gaps.
            const ssize_t n = sendUdpChecked(to, chunks[i]);
            if (n < 0)
                warn("RemoteOrvanti: error sending texture: %s", std::strerror(errno));
            else if (size_t(n) != chunks[i].size())
                warn("RemoteOrvanti: error sending texture: sent only %d bytes rather than %d", int(n),
                     int(chunks[i].size()));
            // Spreads the burst out: the pause follows chunks 0, 10, 20 and so on, so 25 chunks
            // pause three times. The calling thread waits meanwhile.
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    host_.release(texture);
}

bool tcpStreamAddressAllowed(uint32_t peer, uint32_t local, uint32_t& named) {
    if (named == 0) named = peer;
    if (named == peer) return true;
    const bool peerLocal = isLoopback(peer) || peer == local;
    return peerLocal && isLoopback(named);
}

// Flags of 0 end the client's stream, others start or renew it. Then the settings shared by all
// streams are worked out anew under the lock, and callbacks are registered, the request
// acknowledged and actor modes announced after it is released.
void RemotePlugin::handleStreamRequest(const Requester& r, const Request& q) {
    // A copy, because the image flag is taken out below when the camera is unknown.
    uint32_t flags = q.flags;
    if (q.unknownFlags)
        warn("RemoteOrvanti: unknown streaming request 0x%02x. ignoring some bits.", q.flags | q.unknownFlags);
    const bool tcp = r.from == nullptr;
    uint32_t tcpAddress = q.address;
    // Ending a stream needs no destination, so flags of 0 skip the check.
    if (tcp && flags != 0 && !tcpStreamAddressAllowed(r.connection->peerAddress, r.connection->localAddress, tcpAddress)) {
        warn("RemoteOrvanti: refusing to stream to %s:%d for a client at %s", dottedAddress(q.address).c_str(),
             int(q.port), dottedAddress(r.connection->peerAddress).c_str());
        return;
    }
    // A TCP entry is known by its connection, whatever address it streams to. The test for no
    // connection keeps a UDP request from matching a TCP client's entry that happens to have the
    // same destination.
    const auto sameClient = [&](const StreamEntry& e) {
        return tcp ? e.connection == r.connection : (!e.connection && sameUdpClient(e.address, *r.from));
    };
    bool created = false;
    bool posesWanted = false, tagsWanted = false, imagesWanted = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (flags == 0) {
            for (StreamEntry& e : streams_) {
                if (sameClient(e)) {
                    // The entry is marked as expired and not erased here. When purgeExpired later
                    // finds no live stream, onPose and onActorModeChanged unregister the
                    // callbacks.
                    e.expiry = 0;
                    break;
                }
            }
        } else {
            StreamEntry* existing = nullptr;
            for (StreamEntry& e : streams_) {
                if (sameClient(e)) {
                    existing = &e;
                    break;
                }
            }
            // A repeated request does not change the flags, camera or angles the entry was created
            // with: over TCP it moves the destination, over UDP it only extends the expiry.
            if (existing) {
                if (tcp) {
                    existing->address = udpAddress(tcpAddress, q.port);
                    info("RemoteOrvanti: update TCP streaming 0x%02x to %s:%d (have %d requests)", flags,
                         dottedAddress(tcpAddress).c_str(), int(q.port), int(streams_.size()));
                } else {
                    info("RemoteOrvanti: update streaming 0x%02x to %s:%d (have %d requests)", flags,
                         dottedAddress(ntohl(r.from->sin_addr.s_addr)).c_str(), int(ntohs(r.from->sin_port)),
                         int(streams_.size()));
                    existing->expiry = now() + 3;
                }
            } else {
                // Expired entries still take up places, so they are cleared out before a new
                // client is refused.
                if (streams_.size() >= size_t(kMaxStreams)) purgeExpired();
                if (streams_.size() >= size_t(kMaxStreams)) {
                    warn("RemoteOrvanti: %d client streams already. refusing streaming request 0x%02x", kMaxStreams,
                         flags);
                    return;
                }
                StreamEntry e;
                // Has to be empty for UDP, since sameClient finds UDP entries by their lack of a
                // connection.
                e.connection = r.connection;
                e.address = tcp ? udpAddress(tcpAddress, q.port) : *r.from;
                info("RemoteOrvanti: start streaming 0x%02x to %s:%d", flags,
                     dottedAddress(ntohl(e.address.sin_addr.s_addr)).c_str(), int(ntohs(e.address.sin_port)));
                if (flags & kFlagImageHeaders) {
                    // One slot more than the camera count, so the buffer is never empty even when
                    // the count is 0 or negative.
                    std::vector<uint32_t> ids(size_t(std::max(0, host_.getNumCameras(useLive_))) + 1);
                    // Clamped to the buffer at both ends: a negative result gives 0 cameras, and a
                    // count above the capacity cannot lead the loops past the end.
                    const int32_t n = std::max(0, std::min<int32_t>(int32_t(ids.size()),
                                                                    host_.getCameraIds(int32_t(ids.size()), ids.data(),
                                                                                       useLive_)));
                    int32_t index = -1;
                    for (int32_t i = 0; i < n; ++i)
                        if (int32_t(ids[size_t(i)]) == q.cameraId) {
                            index = i;
                            break;
                        }
                    if (index >= 0) {
                        e.cameraIndex = index;
                        e.cameraId = q.cameraId;
                    } else {
                        // An unknown camera costs the client only the image part. The request is
                        // refused, without acknowledgement, only when no other flag is left.
                        flags &= ~uint32_t(kFlagImageHeaders);
                        if (flags == 0) {
                            warn("RemoteOrvanti: cannot stream camera 0x%x. no such camera. have",
                                 unsigned(q.cameraId));
                            for (int32_t i = 0; i < n; ++i)
                                info("0x%x", unsigned(ids[size_t(i)]));
                            return;
                        }
                    }
                }
                if (flags & kFlagJointAngles) {
                    info("RemoteOrvanti: requested %d angles", int(q.angleCodes.size()));
                    for (uint16_t code : q.angleCodes) {
                        // Codes are translated once here, so that onPose can look angles up by id.
                        // Order and duplicates are kept, and the client gets its values in the
                        // order it asked.
                        const int32_t id = angleIdForCode(code);
                        e.angleIds.push_back(id);
                        info("RemoteOrvanti: requested angle %d -> %d", int(code), int(id));
                    }
                }
                e.flags = flags;
                // A UDP client has to repeat its request before the time runs out, as nothing else
                // shows that it is still there. A TCP entry has no such deadline.
                e.expiry = tcp ? std::numeric_limits<int64_t>::max() : now() + 3;
                streams_.push_back(std::move(e));
                created = true;
            }
        }
        bool latency = false;
        // Cleared first so that a setting can also go off again. Each is the union over all
        // streams, because onPose encodes a pose once for everybody: one client asking for
        // compression makes the poses compressed for the others too.
        compression_ = extendedHeader_ = blendShapes_ = false;
        for (const StreamEntry& e : streams_) {
            posesWanted |= (e.flags & kFlagPoses) != 0;
            tagsWanted |= (e.flags & kFlagArTags) != 0;
            imagesWanted |= (e.flags & kFlagImageHeaders) != 0;
            extendedHeader_ |= (e.flags & kFlagExtendedHeader) != 0;
            compression_ |= (e.flags & kFlagCompressed) != 0;
            blendShapes_ |= (e.flags & kFlagBlendShapes) != 0;
            latency |= (e.flags & kFlagLatency) != 0;
        }
        // 0 means off. onPose counts up from 1, reports on reaching 100 and goes back to 1, so a
        // report falls due every 99 poses. Starting only from 0 keeps a renewed request from
        // resetting the count.
        if (latency && latencyCounter_ == 0) {
            info("RemoteOrvanti: enabling latency streaming - was disabled");
            latencyCounter_ = 1;
        } else if (!latency && latencyCounter_ != 0) {
            info("RemoteOrvanti: disabling latency streaming - was enabled");
            latencyCounter_ = 0;
        }
    }
    // Registration outside the lock: the video dispatch holds the registry
    // lock while it calls us.
    if (posesWanted)
        host_.registerPoseCallback(poseCallback);
    else
        host_.unregisterPoseCallback(poseCallback);
    if (tagsWanted)
        host_.registerARTagCallback(arTagCallback);
    else
        host_.unregisterARTagCallback(arTagCallback);
    // True while any stream wants images, not just this client's. The camera registered is the one
    // this request names; if it is not in the list, nothing is registered.
    if (imagesWanted) {
        std::vector<uint32_t> ids(size_t(std::max(0, host_.getNumCameras(useLive_))) + 1);
        const int32_t n = std::max(0, std::min<int32_t>(int32_t(ids.size()),
                                                        host_.getCameraIds(int32_t(ids.size()), ids.data(), useLive_)));
        for (int32_t i = 0; i < n; ++i)
            if (int32_t(ids[size_t(i)]) == q.cameraId) {
                host_.registerVideoCallback(uint64_t(ids[size_t(i)]), videoCallback);
                break;
            }
    } else {
        host_.unregisterVideoCallback(uint64_t(uint32_t(q.cameraId)));
    }
    // Ending a stream is acknowledged as well; the refusals above return before this point.
    if (!tcp) reply(r, encodeHeaderOnly(kStreamingAck));
    // Modes are otherwise sent only when they change, so a new client would not know the present
    // ones. onActorModeChanged translates them and sends to all streams, so the other clients get
    // them again.
    if (created) {
        int32_t ids[kMaxActors] = {};
        const int32_t n = std::max(0, std::min<int32_t>(kMaxActors, host_.getActorIds(kMaxActors, ids, useLive_)));
        for (int32_t i = 0; i < n; ++i)
            onActorModeChanged(ids[i], host_.getActorMode(ids[i]));
    }
}

} // namespace remote_orvanti
