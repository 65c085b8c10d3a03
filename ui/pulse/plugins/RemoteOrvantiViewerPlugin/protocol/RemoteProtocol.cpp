/*
 * Translates between wire packets and C++ values: parseRequest turns received bytes into a
 * Request, and the encode functions turn values into finished packets. A packet starts with a
 * little-endian int32 type and an int32 size that counts the header too. On TCP, packetSize and
 * tcpRequestLength first tell the reader how many bytes to collect, and parseRequest then sees the
 * complete request. The encoders fill a local Writer, whose finish() enters the size last. Large
 * data become several packets: cutPose splits an encoded pose, while encodeActorDefinition and
 * encodeChunks build theirs piece by piece. The functions share only constants, so calls don't
 * depend on one another's state.
 */
#include "protocol/RemoteProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace remote_orvanti {
namespace {

// Appends little-endian fields; finish() writes the size into the header.
// The buffer is sized once for the expected length and grows only past it.
class Writer {
public:
    explicit Writer(int32_t type, size_t expected = 64) {
        // The buffer already has its expected length here, and used_ alone marks how much of it is
        // written. A wrong estimate costs a reallocation or some spare bytes, not correctness. The
        // zero written two lines on holds the place of the size at offset 4 until finish() knows
        // it.
        bytes_.resize(std::max<size_t>(expected, kHeaderSize));
        i32(type);
        i32(0);
    }
    void u8(uint8_t v) { raw(&v, 1); }
    void i8(int8_t v) { raw(&v, 1); }
    void u16(uint16_t v) { raw(&v, 2); }
    void i16(int16_t v) { raw(&v, 2); }
    void i24(int32_t v) { raw(&v, 3); }  // the low three bytes, little-endian
    void i32(int32_t v) { raw(&v, 4); }
    void u32(uint32_t v) { raw(&v, 4); }
    void i64(int64_t v) { raw(&v, 8); }
    void f32(float v) { raw(&v, 4); }
    void floats(const float* v, int n) { raw(v, sizeof(float) * size_t(n)); }
    void zeros(size_t n) {
        grow(n);
        std::memset(bytes_.data() + used_, 0, n);
        used_ += n;
    }
    void raw(const void* p, size_t n) {
        grow(n);
        std::memcpy(bytes_.data() + used_, p, n);  // the platform is little-endian
        used_ += n;
    }
    // A fixed-width text: up to width − 1 bytes of s (to its NUL), zero-filled.
    void fixedText(const char* s, size_t width, size_t sourceWidth) {
        // Stops at the first of three bounds: the source array's end, one byte short of the field,
        // or a NUL. The source therefore needs no terminator, yet the field has at least one zero
        // byte: with width 32, at most 31 bytes are copied.
        size_t n = 0;
        while (n < sourceWidth && n + 1 < width && s[n] != '\0')
            ++n;
        raw(s, n);
        zeros(width - n);
    }
    void text(const std::string& s) {
        // Measured with strlen on purpose: a string holding an embedded NUL is cut there, so the
        // packet gets exactly one NUL per text and a reader finds the next field where it expects
        // it. recordLength measures names the same way.
        raw(s.data(), std::strlen(s.c_str()));
        u8(0);
    }
    Bytes finish() {
        // Drops the unused tail of the estimate, so that the vector's length equals the size
        // written into the header. The buffer is moved out, so a Writer is finished once and not
        // written to afterwards.
        bytes_.resize(used_);
        const int32_t size = static_cast<int32_t>(used_);
        std::memcpy(bytes_.data() + 4, &size, 4);
        return std::move(bytes_);
    }

private:
    void grow(size_t n) {
        // At least doubles, so that many small appends past the estimate, such as a list of names,
        // don't reallocate each time; a single large append gets the room it needs at once.
        if (used_ + n > bytes_.size())
            bytes_.resize(std::max(bytes_.size() * 2, used_ + n));
    }
    // Its length is the room available, not the amount written; bytes from used_ on mean nothing
    // until they are overwritten or cut off by finish().
    Bytes bytes_;
    size_t used_ = 0;
};

int32_t readI32(const uint8_t* p) {
    int32_t v;
    // Copied rather than read through a cast pointer, because fields lie at any offset (an actor
    // id at 10, for example) and may be unaligned. The callers check the length first; the read
    // helpers have no bound of their own.
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t readU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t readU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
float readF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
// Ports travel high byte first, unlike the other numbers: the bytes 0x1F 0x90 give 8080.
uint16_t readU16Network(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

std::string format(const char* pattern, double value) {
    // The pattern must take exactly one double. A text longer than 127 characters is cut, not
    // overrun.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Type and length are kept in the result, so that the caller can still tell which request failed.
// Fields that parseRequest had read before refusing are not carried over, since this starts from a
// fresh ParseResult.
ParseResult refuse(int32_t type, size_t length, const char* what) {
    ParseResult r;
    r.status = ParseStatus::Malformed;
    r.request.type = type;
    r.request.length = static_cast<int32_t>(length);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "RemoteOrvanti: request %d of %zu bytes refused: %s", type, length, what);
    r.message = buffer;
    return r;
}

// A NUL-terminated text starting at `offset` and ending before `end`.
bool readText(const uint8_t* data, size_t offset, size_t end, std::string* out) {
    // An offset equal to the end means that no byte is left for the text, which also keeps the
    // length passed to memchr from wrapping. A text without a NUL before the end is refused rather
    // than cut; bytes after the NUL are ignored.
    if (offset >= end)
        return false;
    const void* nul = std::memchr(data + offset, 0, end - offset);
    if (!nul)
        return false;
    out->assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(nul) - (data + offset));
    return true;
}

// Callers subtract headers of up to 48 bytes from this in unsigned arithmetic, so kMinPacketLimit
// has to stay above that or the differences would wrap to huge values. A zero or negative limit is
// raised to the minimum.
int effectiveLimit(int packetLimit) { return std::max(packetLimit, kMinPacketLimit); }

} // namespace

// ---------------------------------------------------------------- requests

int32_t packetType(const uint8_t* header) { return readI32(header); }
// Signed and unchecked, straight from the sender: it can be negative or smaller than the header.
// The pointer must have all 8 header bytes behind it.
int32_t packetSize(const uint8_t* header) { return readI32(header + 4); }

int tcpRequestLength(int32_t sizeField, std::string* message) {
    // The size field is tested before the body is read, because the connection's reader collects
    // as many bytes as this returns. A refusal is -1, after which readConnection removes the
    // client: without a believable size it can't find where the next request starts.
    if (sizeField > kMaxTcpRequest) {
        if (message) {
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "RemoteOrvanti: request size %d is above %d bytes", sizeField,
                          kMaxTcpRequest);
            *message = buffer;
        }
        return -1;
    }
    // Sizes below the header, zero and negative ones included, count as a request of the header
    // alone. A size field of 0 thus gives 8, and the reader goes on with the bytes that follow as
    // a new request.
    return std::max<int>(kHeaderSize, sizeField);
}

ParseResult parseRequest(const uint8_t* data, size_t length, Transport transport) {
    // Checked before the type is read, since a shorter packet has no complete header; the result
    // then carries only the length.
    if (length < static_cast<size_t>(kHeaderSize)) {
        ParseResult r;
        r.status = ParseStatus::Malformed;
        r.request.length = static_cast<int32_t>(length);
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "RemoteOrvanti: packet of %zu bytes is shorter than its 8-byte header",
                      length);
        r.message = buffer;
        return r;
    }
    const int32_t type = readI32(data);
    if (length > static_cast<size_t>(kMaxTcpRequest))
        return refuse(type, length, "longer than a request can be");

    ParseResult r;
    r.status = ParseStatus::Ok;
    Request& q = r.request;
    q.type = type;
    q.length = static_cast<int32_t>(length);
    // Each check states the end offset of the last field about to be read, so it has to come
    // before the read. The actual length counts here, not the size field in the header, and extra
    // bytes at the end are accepted.
    const auto needs = [&](size_t n) { return length >= n; };

    switch (type) {
    case kActors:
    case kCameras:
    case kDaySessionShot:
    case kStartRecording:
    case kStopRecording:
    case kTimeRequest:
    case kBackgroundQualityRequest:
    case kCaptureBackground:
    case kStatusRequest:
    case kExtendedActors:
    case kStartRecordingWithResult:
    case kFrameRateRequest:
    case kConstraint:  // its data are accepted and not read
    case kCustom:      // likewise
        return r;
    case kStreaming: {
        if (!needs(12))
            return refuse(type, length, "no flags");
        const uint32_t raw = readU32(data + 8);
        // Unknown bits are split off rather than refused, so that a request mixing known and
        // unknown flags still gets its known streams and the caller can report the rest.
        q.flags = raw & kKnownStreamFlags;
        q.unknownFlags = raw & ~kKnownStreamFlags;
        if (transport == Transport::Udp) {
            // Over UDP the camera id is read only if image headers are asked for, yet its four
            // bytes keep their place: the angle count is at offset 16 either way. A request for
            // angles alone still has to fill offsets 12 to 15.
            if (q.flags & kFlagImageHeaders) {
                if (!needs(16))
                    return refuse(type, length, "image headers asked for without a camera id");
                q.cameraId = readI32(data + 12);
            }
            if (q.flags & kFlagJointAngles) {
                if (!needs(18))
                    return refuse(type, length, "joint angles asked for without their count");
                const size_t n = readU16(data + 16);
                // Checked before resizing, so that the count can't make the vector larger than the
                // data received. Three codes need 18 + 2 * 3 = 24 bytes.
                if (!needs(18 + 2 * n))
                    return refuse(type, length, "fewer angle codes than its count");
                q.angleCodes.resize(n);
                for (size_t i = 0; i < n; ++i)
                    q.angleCodes[i] = readU16(data + 18 + 2 * i);
            }
            return r;
        }
        // Tests the raw value and not the known flags: a request with only unknown bits set goes
        // on to need its address and port, instead of being taken for the end of a stream.
        if (raw == 0)
            return r;  // ends the stream: nothing more is read
        if (!needs(22))
            return refuse(type, length, "no camera id, address and port");
        q.cameraId = readI32(data + 12);
        // Assembled into host order from the first byte down: 127, 0, 0, 1 becomes 0x7F000001.
        // Over TCP the address and port sit between camera id and angle count, which moves the
        // count to offset 22 and the codes to 24.
        q.address = (uint32_t(data[16]) << 24) | (uint32_t(data[17]) << 16) | (uint32_t(data[18]) << 8) | data[19];
        q.port = readU16Network(data + 20);
        if (q.flags & kFlagJointAngles) {
            if (!needs(24))
                return refuse(type, length, "joint angles asked for without their count");
            const size_t n = readU16(data + 22);
            if (!needs(24 + 2 * n))
                return refuse(type, length, "fewer angle codes than its count");
            q.angleCodes.resize(n);
            for (size_t i = 0; i < n; ++i)
                q.angleCodes[i] = readU16(data + 24 + 2 * i);
        }
        return r;
    }
    case kSetShotName:
        if (!readText(data, 8, length, &q.text))
            return refuse(type, length, "shot name without its terminating NUL");
        return r;
    case kTextureInfoRequest:
    case kScalingProgressRequest:
    case kStopTracking:
    case kDeleteActor:
    case kRescaleActor:
    case kRecolourActor:
    case kUpdateColours:
        if (!needs(12))
            return refuse(type, length, "no actor id");
        q.actorId = readI32(data + 8);
        return r;
    case kTextureDataRequest:
        if (!needs(14))
            return refuse(type, length, "no port and actor id");
        q.port = readU16Network(data + 8);
        q.actorId = readI32(data + 10);
        return r;
    case kImageDataRequest:
        if (!needs(14))
            return refuse(type, length, "no port and camera id");
        q.port = readU16Network(data + 8);
        q.cameraId = readI32(data + 10);
        return r;
    case kMarkerTransformRequest:
        if (!needs(16))
            return refuse(type, length, "no actor id and joint index");
        q.actorId = readI32(data + 8);
        q.jointIndex = readI32(data + 12);
        return r;
    case kSnapActor:
        // The long form must be tried first, because every long request would also pass the test
        // for the short one. Only the length tells them apart: 58 bytes or more are read as the
        // long form, 20 to 57 as the short form, where the heading is at offset 16 instead of 20.
        if (needs(58)) {
            q.snapLongForm = true;
            q.x = readF32(data + 8);
            q.z = readF32(data + 12);
            q.radius = readF32(data + 16);
            q.heading = readF32(data + 20);
            q.snapPassOn = data[24];
            q.quickScaling = data[25] != 0;
            // The name's field is bytes 26 to 57, and the NUL has to lie within it even if the
            // request is longer.
            if (!readText(data, 26, 58, &q.text))
                return refuse(type, length, "skeleton name without a NUL in its 32 bytes");
            return r;
        }
        if (!needs(20))
            return refuse(type, length, "no position and heading");
        q.x = readF32(data + 8);
        q.z = readF32(data + 12);
        q.heading = readF32(data + 16);
        return r;
    case kSetActorName:
        if (!needs(12))
            return refuse(type, length, "no actor id");
        q.actorId = readI32(data + 8);
        if (!readText(data, 12, length, &q.text))
            return refuse(type, length, "actor name without its terminating NUL");
        return r;
    case kStartTracking:
        if (!needs(24))
            return refuse(type, length, "no actor id, position and heading");
        q.actorId = readI32(data + 8);
        q.x = readF32(data + 12);
        q.z = readF32(data + 16);
        q.heading = readF32(data + 20);
        return r;
    case kTimeSyncRequest:
        if (!needs(20))
            return refuse(type, length, "no value to echo");
        // Only the value at offset 16 is taken; the eight bytes between it and the header are
        // skipped.
        q.echo = readI32(data + 16);
        return r;
    case kLogMessage:
        if (!needs(9))
            return refuse(type, length, "no level");
        q.logLevel = data[8];
        if (!readText(data, 9, length, &q.text))
            return refuse(type, length, "log text without its terminating NUL");
        return r;
    default:
        // An unknown type is kept apart from a malformed request: the type stays in the result and
        // there is no message.
        r.status = ParseStatus::Ignored;
        return r;
    }
}

Bytes encodeHeaderOnly(int32_t type) { return Writer(type, 8).finish(); }

Bytes encodeStreamingRequestUdp(uint32_t flags, int32_t cameraId, const std::vector<uint16_t>& angleCodes) {
    Writer w(kStreaming);
    // Mirrors the UDP branch of parseRequest: the camera id and the count are written even when
    // the flags don't ask for them, which keeps the codes at offset 18.
    w.u32(flags);
    w.i32(cameraId);
    w.u16(static_cast<uint16_t>(angleCodes.size()));
    for (uint16_t c : angleCodes)
        w.u16(c);
    return w.finish();
}

Bytes encodeStreamingRequestTcp(uint32_t flags, int32_t cameraId, uint32_t address, uint16_t port,
                                const std::vector<uint16_t>& angleCodes) {
    Writer w(kStreaming);
    w.u32(flags);
    w.i32(cameraId);
    // Each call keeps only the low byte of the shifted value, so the address goes out high byte
    // first, as parseRequest reads it. The port below is written the same way.
    w.u8(address >> 24);
    w.u8(address >> 16);
    w.u8(address >> 8);
    w.u8(address);
    w.u8(port >> 8);
    w.u8(port);
    w.u16(static_cast<uint16_t>(angleCodes.size()));
    for (uint16_t c : angleCodes)
        w.u16(c);
    return w.finish();
}

// ---------------------------------------------------------------- encodings

namespace {
// Rounded to the nearest integer, halves away from zero, clamped into
// [lo, hi]; NaN becomes lo. Truncating v ± 0.5 costs a fraction of llround on
// the pose path; it differs from it only for 0.49999999999999994, which it
// rounds up, like the usual floor(|v| + 0.5) of clients.
int64_t roundClamped(double v, int64_t lo, int64_t hi) {
    // Written as a negated comparison so that NaN, which compares false with everything, ends here
    // too. Both bounds are tested before the cast, because converting a double outside the
    // integer's range is undefined.
    if (!(v >= double(lo)))
        return lo;
    if (v >= double(hi))
        return hi;
    return static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5);
}
} // namespace

uint32_t packAngles(float rx, float ry, float rz, const WarnFn& warn) {
    // Values out of range are only reported here; roundClamped does the clamping below, with or
    // without a warn function. Unlike x and y, z runs from 0 to 180 degrees.
    if (warn) {
        if (rx > 180.0f || rx < -180.0f)
            warn(format("RemoteOrvanti: clamping rotation x %g", rx));
        if (ry > 180.0f || ry < -180.0f)
            warn(format("RemoteOrvanti: clamping rotation y %g", ry));
        if (rz > 180.0f || rz < 0.0f)
            warn(format("RemoteOrvanti: clamping rotation z %g", rz));
    }
    // x and y get 11 bits each and z the upper 10. Rotations of 0, 0 and 90 degrees give 1023.5,
    // 1023.5 and 511.5, rounded to 1024, 1024 and 512, which pack to 0x80200400. The clamps also
    // keep a field from spilling into its neighbour's bits.
    const uint32_t x = static_cast<uint32_t>(roundClamped((double(rx) + 180.0) / 360.0 * 2047.0, 0, 2047));
    const uint32_t y = static_cast<uint32_t>(roundClamped((double(ry) + 180.0) / 360.0 * 2047.0, 0, 2047));
    const uint32_t z = static_cast<uint32_t>(roundClamped(double(rz) / 180.0 * 1023.0, 0, 1023));
    return x | (y << 11) | (z << 22);
}

int32_t sixteenths(float mm) {
    const double v = double(mm) * 16.0;
    // Needs its own test, because roundClamped would turn NaN into the lowest int32 instead of 0.
    // Ordinary values round to the nearest sixteenth of a millimetre: 10.03 mm is 160.48 and
    // becomes 160.
    if (std::isnan(v))
        return 0;
    // Beyond the int32 range the value saturates; int24 fields keep the low bytes.
    return static_cast<int32_t>(roundClamped(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint16_t encodeWeight(float weight) {
    // Truncated, not rounded: 0.5 gives 16384 and 1.0 gives 32768. The field reaches just under
    // 2.0; from there on the weight stays at 65535.
    const double v = std::trunc(double(weight) * 32768.0);
    if (!(v > 0))
        return 0;  // negative and NaN
    if (v > 65535)
        return 65535;
    return static_cast<uint16_t>(v);
}

namespace {
// Codes 2 … 45 in order; code c maps to kAngleIds[c − 2].
constexpr int32_t kAngleIds[] = {3,  6,  9,  12, 15, 18, 21, 24,  27,  30,  31,  34,  37,  40,  43,
                                 46, 49, 52, 55, 58, 61, 64, 67,  70,  73,  76,  79,  80,  83,  86,
                                 89, 92, 95, 98, 101, 102, 103, 104, 105, 112, 115, 116, 117, 118};
constexpr int kFirstCode = 2;
// Taken from the table, so an id appended at its end gets the next code by itself. An id inserted
// in the middle would shift the code of every later one, and clients send and receive those codes.
constexpr int kNumCodes = sizeof kAngleIds / sizeof kAngleIds[0];
} // namespace

int32_t angleIdForCode(uint16_t code) {
    // Codes 0, 1 and those from 46 up have no entry and give 0. Code 2 gives id 3 and code 45
    // gives 118.
    if (code < kFirstCode || code >= kFirstCode + kNumCodes)
        return 0;
    return kAngleIds[code - kFirstCode];
}

uint16_t codeForAngleId(int32_t id) {
    for (int i = 0; i < kNumCodes; ++i)
        if (kAngleIds[i] == id)
            return static_cast<uint16_t>(kFirstCode + i);
    // The code for an id outside the table; angleIdForCode turns it into 0, so such an id does not
    // survive the round trip.
    return 1;
}

// ---------------------------------------------------------------- poses

Bytes encodePose(const PoseHeader& header, const std::vector<PoseJoint>& joints, const float* weights,
                 int numWeights, const WarnFn& warn) {
    const int n = static_cast<int>(joints.size());
    // Without a weights array the count is ignored, and a negative count is taken as 0, so the
    // loops and the announced total agree.
    const int b = weights ? std::max(numWeights, 0) : 0;
    const int32_t type = header.compressed ? (header.extended ? kPoseCompressedExtended : kPoseCompressed)
                                           : (header.extended ? kPoseExtended : kPose);
    Writer w(type, 32 + size_t(n) * 24 + size_t(b) * 4);
    w.i32(header.actorId);
    w.i64(header.timestamp);
    if (header.extended) {
        w.u8(header.callbackArgument);
        w.u8(header.scalingProgress);
        w.u8(header.reserved);
        w.u8(0);
    }
    // Counts values, not bytes, and is the same for both forms: two joints and three weights
    // announce 15. The compressed form still packs each joint's three angles into one uint32.
    w.i32(6 * n + b);
    if (!header.compressed) {
        for (const PoseJoint& j : joints) {
            w.floats(j.transform.translation, 3);
            w.floats(j.transform.rotation, 3);
        }
        for (int i = 0; i < b; ++i)
            w.f32(weights[i]);
        return w.finish();
    }
    // Every joint's rounded translation, so that children subtract the same
    // value that their parent was sent from.
    std::vector<int32_t> rounded(size_t(n) * 3);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            rounded[size_t(i) * 3 + c] = sixteenths(joints[size_t(i)].transform.translation[c]);
    for (int i = 0; i < n; ++i) {
        const PoseJoint& j = joints[size_t(i)];
        const float* r = j.transform.rotation;
        // The first joint is sent absolute in 24-bit fields and takes 13 bytes with its angles;
        // the others take 10, as differences in 16 bits.
        if (i == 0) {
            for (int c = 0; c < 3; ++c)
                w.i24(rounded[size_t(c)]);
        } else {
            // The parent is an index into this vector. A joint whose parent lies outside it is
            // sent relative to the origin, so its own position then has to fit the 16 bits.
            const bool hasParent = j.parent >= 0 && j.parent < n;
            for (int c = 0; c < 3; ++c) {
                // With a parent at 100.03 mm (1600) and a child at 110.06 mm (1761) the difference
                // sent is 161, and the client adds up to exactly 1761. Rounding errors therefore
                // don't pile up along a chain of joints.
                const int64_t ref = hasParent ? rounded[size_t(j.parent) * 3 + c] : 0;
                int64_t d = int64_t(rounded[size_t(i) * 3 + c]) - ref;
                // The range is about 2048 mm either way. A clamped joint is off by the excess, and
                // so are its descendants on the client, because their differences refer to the
                // unclamped position.
                if (d < -32768 || d > 32767) {
                    if (warn) {
                        char buffer[80];
                        std::snprintf(buffer, sizeof buffer, "RemoteOrvanti: clamping translation %d", j.recordIndex);
                        warn(buffer);
                    }
                    d = std::min<int64_t>(std::max<int64_t>(d, -32768), 32767);
                }
                w.i16(static_cast<int16_t>(d));
            }
        }
        w.u32(packAngles(r[0], r[1], r[2], warn));
    }
    for (int i = 0; i < b; ++i)
        w.u16(encodeWeight(weights[i]));
    return w.finish();
}

std::vector<Bytes> cutPose(Bytes pose, int packetLimit) {
    std::vector<Bytes> out;
    // A continuation repeats bytes 8 to 19 of the pose, so a buffer without them can't be cut; the
    // result is then empty.
    if (pose.size() < 20)
        return out;
    const size_t limit = size_t(effectiveLimit(packetLimit));
    if (pose.size() <= limit) {
        out.push_back(std::move(pose));
        return out;
    }
    const int32_t type = packetType(pose.data());
    const bool compressed = type == kPoseCompressed || type == kPoseCompressedExtended;
    const int32_t continuation = compressed ? kPoseCompressedContinuation : kPoseContinuation;
    Bytes first(pose.begin(), pose.begin() + long(limit));
    const int32_t size = static_cast<int32_t>(limit);
    // The first packet's size must be its own, not the whole pose's. The value count further on
    // stays that of the whole pose, which tells a client how much is still to come.
    std::memcpy(first.data() + 4, &size, 4);
    out.push_back(std::move(first));
    // Actor id and timestamp (offsets 8 … 19) head every continuation.
    for (size_t at = limit; at < pose.size();) {
        // Each continuation spends 20 bytes on header, actor id and timestamp. With a limit of
        // 1000, a pose of 2500 bytes becomes packets of 1000, 1000 and 540 bytes. The cut may fall
        // inside a value, and no offset is sent, so the pieces have to stay in order.
        const size_t n = std::min(limit - 20, pose.size() - at);
        Writer w(continuation, 20 + n);
        w.raw(pose.data() + 8, 12);
        w.raw(pose.data() + at, n);
        out.push_back(w.finish());
        at += n;
    }
    return out;
}

// ---------------------------------------------------------------- actors

namespace {
// Must match what writeJoint writes. Fixed is a 24-byte name plus parent, offset and orientation
// (28); Variable is those 28 bytes, the name and its NUL; Extended adds 12 bytes of scale.
size_t recordLength(JointForm form, const DefinitionJoint& j) {
    switch (form) {
    case JointForm::Fixed: return 52;
    case JointForm::Variable: return 29 + std::strlen(j.name.c_str());
    case JointForm::Extended: return 41 + std::strlen(j.name.c_str());
    }
    return 52;
}

void writeJoint(Writer& w, JointForm form, const DefinitionJoint& j) {
    if (form == JointForm::Fixed) {
        char name[24] = {};
        // At most 23 bytes into a zeroed array, so the name ends in a NUL and the field has no
        // stray bytes. Dots become underscores in this form only; the named forms send the name as
        // it is.
        std::strncpy(name, j.name.c_str(), 23);
        for (char& c : name)
            if (c == '.')
                c = '_';
        w.raw(name, 24);
        w.i32(j.parent);
        w.floats(j.offset, 3);
        w.floats(j.orientation, 3);
        return;
    }
    w.i32(j.parent);
    w.floats(j.offset, 3);
    w.floats(j.orientation, 3);
    if (form == JointForm::Extended)
        w.floats(j.scale, 3);
    w.text(j.name);
}
} // namespace

std::vector<Bytes> encodeActorDefinition(JointForm form, const char* name, int32_t actorId,
                                         const std::vector<DefinitionJoint>& joints, int packetLimit,
                                         bool whole) {
    int32_t firstType = kActorFixed, nextType = kActorFixedContinuation;
    if (form == JointForm::Variable) {
        firstType = kActorVariable;
        nextType = kActorVariableContinuation;
    } else if (form == JointForm::Extended) {
        firstType = kActorExtended;
        nextType = kActorExtendedContinuation;
        }
    const size_t limit = size_t(effectiveLimit(packetLimit));
    const size_t total = joints.size();
    std::vector<Bytes> out;

    // How many joints, from `from`, a packet with `headerBytes` takes. Fixed
    // records: as many as fit the limit; named records: while the packet stays
    // below it. A continuation takes at least one joint, or a joint too long
    // for any packet would never be sent.
    const auto take = [&](size_t from, size_t headerBytes, bool atLeastOne) {
        // Only the named forms can be sent whole. Fixed records are cut at the limit regardless of
        // the flag.
        if (whole && form != JointForm::Fixed)
            return total - from;
        size_t n = 0;
        if (form == JointForm::Fixed) {
            // With a limit of 1400 the first packet takes (1400 - 48) / 52 = 26 joints and a
            // continuation also 26, so 60 joints go out as 26, 26 and 8.
            n = std::min(total - from, (limit - headerBytes) / 52);
        } else {
            size_t length = headerBytes;
            while (from + n < total && length + recordLength(form, joints[from + n]) < limit) {
                length += recordLength(form, joints[from + n]);
                ++n;
            }
        }
        if (atLeastOne && n == 0 && from < total)
            n = 1;
        return n;
    };

    size_t at = 0;
    {
        // The first packet may carry no joint at all, if its first name is too long; it still
        // announces name, id and the total number of joints.
        const size_t n = take(0, 48, false);
        Writer w(firstType, 48 + n * 52);
        w.fixedText(name ? name : "", 32, 32);
        w.i32(actorId);
        w.i32(static_cast<int32_t>(total));
        for (size_t i = 0; i < n; ++i)
            writeJoint(w, form, joints[i]);
        out.push_back(w.finish());
        at = n;
    }
    while (at < total) {
        const size_t n = take(at, 16, true);
        Writer w(nextType, 16 + n * 52);
        w.i32(actorId);
        // The index of the packet's first joint, so that a client can place the records without
        // relying on the packets before it.
        w.i32(static_cast<int32_t>(at));
        for (size_t i = 0; i < n; ++i)
            writeJoint(w, form, joints[at + i]);
        out.push_back(w.finish());
        at += n;
    }
    return out;
}

Bytes encodeBlendShapeNames(int32_t actorId, const std::vector<std::string>& names) {
    Writer w(kBlendShapeNames);
    w.i32(actorId);
    w.i32(static_cast<int32_t>(names.size()));
    for (const std::string& n : names)
        w.text(n);
    return w.finish();
}

Bytes encodeBoneTypes(int32_t actorId, const std::vector<int8_t>& types) {
    // No count is sent: there is one byte per type, and a reader gets their number from the packet
    // size less 12.
    Writer w(kBoneTypes, 12 + types.size());
    w.i32(actorId);
    for (int8_t t : types)
        w.i8(t);
    return w.finish();
}

// ---------------------------------------------------------------- replies

Bytes encodeCount(int32_t type, int32_t count) {
    Writer w(type);
    w.i32(count);
    return w.finish();
}

Bytes encodeCamera(const OrvantiCamera& camera, int32_t cameraId) {
    Writer w(kCamera, 88);
    w.fixedText(camera.name, 32, sizeof camera.name);
    w.i32(cameraId);
    w.floats(camera.position, 3);
    w.floats(camera.orientation, 3);
    w.floats(camera.sensorSize, 2);
    w.f32(camera.focalLength);
    w.floats(camera.lensCenter, 2);
    return w.finish();
}

Bytes encodeTime(int64_t now) {
    Writer w(kTime);
    w.i64(now);
    return w.finish();
}

Bytes encodeTextureInfo(int32_t actorId, int32_t width, int32_t height) {
    Writer w(kTextureInfo);
    w.i32(actorId);
    // The zero-filled gaps hold the later fields at their offsets: width is at 24 and height at
    // 28, in a packet of 40 bytes.
    w.zeros(12);
    w.i32(width);
    w.i32(height);
    w.zeros(8);
    return w.finish();
}

Bytes encodeMarkerTransform(int64_t timestamp, int32_t actorId, int32_t joint, const float rotation[3],
                            const float translation[3]) {
    Writer w(kMarkerTransform);
    w.i64(timestamp);
    w.i32(actorId);
    w.i32(joint);
    w.floats(rotation, 3);
    w.floats(translation, 3);
    return w.finish();
}

Bytes encodeScalingProgress(int32_t actorId, uint8_t progress) {
    Writer w(kScalingProgress);
    w.i32(actorId);
    w.u8(progress);
    return w.finish();
}

Bytes encodeActorMode(int32_t actorId, int32_t mode) {
    Writer w(kActorMode);
    w.i32(actorId);
    w.i32(mode);
    return w.finish();
}

Bytes encodeArTags(const OrvantiARTag* tags, int count) {
    // The bound keeps 12 + 28 * count within the int32 size field. An impossible count or a
    // missing array gives an empty buffer, which a caller must tell from the valid 12-byte packet
    // for zero tags.
    if (count < 0 || (count > 0 && !tags) || count > (std::numeric_limits<int32_t>::max() - 12) / 28)
        return {};
    Writer w(kArTags, 12 + size_t(count) * 28);
    w.i32(count);
    for (int i = 0; i < count; ++i) {
        w.i32(tags[i].id);
        w.floats(tags[i].transform.translation, 3);
        w.floats(tags[i].transform.rotation, 3);
    }
    return w.finish();
}

Bytes encodeBackgroundQuality(int32_t quality) {
    Writer w(kBackgroundQuality);
    w.i32(quality);
    return w.finish();
}

Bytes encodeImageHeader(int32_t cameraId, int64_t timestamp, int32_t width, int32_t height, int32_t packetLimit) {
    // Three bytes per pixel: 1920 x 1080 announces 6220800. A negative dimension or a size that
    // the int32 field can't hold gives an empty buffer instead of a header.
    const int64_t dataSize = int64_t(width) * height * 3;
    if (width < 0 || height < 0 || dataSize > std::numeric_limits<int32_t>::max())
        return {};
    Writer w(kImageHeader);
    w.i32(cameraId);
    w.i64(timestamp);
    w.raw("24  ", 4);
    w.i32(width);
    w.i32(height);
    w.i32(packetLimit);
    w.i32(static_cast<int32_t>(dataSize));
    return w.finish();
}

Bytes encodeStatus(const std::string& text) {
    Writer w(kStatus, 9 + text.size());
    w.text(text);
    return w.finish();
}

Bytes encodeLatency(int64_t a, int64_t b, int64_t c, int64_t now, int64_t poseTimestamp) {
    Writer w(kLatency);
    w.i64(a);
    w.i64(b);
    w.i64(c);
    w.i64(now);
    w.i64(poseTimestamp);
    return w.finish();
}

Bytes encodeTimeSync(int64_t now, int32_t echo) {
    Writer w(kTimeSync);
    w.i64(now);
    w.i32(echo);
    return w.finish();
}

Bytes encodeJointAngles(int32_t actorId, int64_t timestamp, const std::vector<std::pair<int32_t, float>>& idsAndValues) {
    // The count is a uint16: more angles than that cannot be announced.
    const size_t n = std::min<size_t>(idsAndValues.size(), 0xffff);
    // The fixed part is 22 bytes, and each angle adds a 2-byte code and a 4-byte float. Ids
    // outside the table are still sent, with code 1, so the count stays right.
    Writer w(kJointAngles, 22 + 6 * n);
    w.i32(actorId);
    w.i64(timestamp);
    w.u16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) {
        w.u16(codeForAngleId(idsAndValues[i].first));
        w.f32(idsAndValues[i].second);
    }
    return w.finish();
}

Bytes encodeRecordingResult(int64_t result) {
    Writer w(kRecordingResult);
    w.i64(result);
    return w.finish();
}

Bytes encodeFrameRate(double frameRate) {
    Writer w(kFrameRate);
    // Truncated towards zero; a rate outside int32 (or NaN) says 0.
    const int32_t rate = (frameRate > -2147483648.0 && frameRate < 2147483648.0) ? static_cast<int32_t>(frameRate) : 0;
    w.i32(rate);
    w.i32(1);
    return w.finish();
}

std::vector<Bytes> encodeChunks(int32_t type, int32_t id, const uint8_t* data, size_t size, int packetLimit) {
    std::vector<Bytes> out;
    if (!data || size > size_t(std::numeric_limits<int32_t>::max()))
        return out;
    // The 16 bytes are the header, the id and the chunk's offset. With a limit of 1000 each chunk
    // holds 984 bytes, so 2000 bytes go out at offsets 0, 984 and 1968, the last with 32 bytes. An
    // empty block gives no packet at all.
    const size_t step = size_t(effectiveLimit(packetLimit)) - 16;
    out.reserve((size + step - 1) / step);
    for (size_t at = 0; at < size; at += step) {
        const size_t n = std::min(step, size - at);
        Writer w(type, 16 + n);
        w.i32(id);
        w.i32(static_cast<int32_t>(at));
        w.raw(data + at, n);
        out.push_back(w.finish());
    }
    return out;
}

} // namespace remote_orvanti
