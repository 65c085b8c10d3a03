#pragma once
// The remote-streaming wire format: every packet between the plug-in and its
// network clients, byte by byte, and the encodings inside them (packed angles,
// compressed translations, blend-shape weights, angle codes), with the rules
// that cut long data into several packets.
//
// Everything here is a pure function of its arguments: no sockets, no clock,
// no host calls. Warnings (clamped values) go to the WarnFn the caller passes,
// already prefixed with "RemoteOrvanti: ".
//
// Layout: little-endian, no padding; every packet starts with an int32 type
// and an int32 size (the whole packet's bytes, header included).
#include <orvanti/PluginRecords.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace remote_orvanti {

using Bytes = std::vector<uint8_t>;
using WarnFn = std::function<void(const std::string& text)>;

constexpr int kHeaderSize = 8;
// The plug-in reads at most this many bytes of a datagram.
constexpr int kMaxDatagram = 999;
// A TCP request announcing more than this is refused (the connection closes).
constexpr int kMaxTcpRequest = 1000;
// "MTU:" 1500 less the IPv4 and UDP headers.
constexpr int kDefaultPacketLimit = 1472;
// Below this no packet could hold its header and any data; the cutters use at
// least this limit so that they always make progress.
constexpr int kMinPacketLimit = 64;

enum PacketType : int32_t {
    kActors = 1,                 // request; reply: actor count (UDP)
    kActorFixed = 2,
    kCameras = 3,                // request; reply: camera count (UDP)
    kCamera = 4,
    kStreaming = 5,
    kStreamingAck = 6,
    kPose = 7,
    kDaySessionShot = 8,
    kSetShotName = 9,
    kShotNameAck = 10,
    kStartRecording = 11,
    kStartRecordingAck = 12,
    kStopRecording = 13,
    kStopRecordingAck = 14,
    kConstraint = 15,
    kTimeRequest = 16,
    kTime = 17,
    kCustom = 18,
    kCustomAck = 19,
    kTextureInfoRequest = 20,
    kTextureInfo = 21,
    kTextureChunk = 22,
    kTextureDataRequest = 23,
    kActorFixedContinuation = 24,
    kMarkerTransformRequest = 25,
    kMarkerTransform = 26,
    kScalingProgressRequest = 27,
    kScalingProgress = 28,
    kSnapActor = 30,
    kStopTracking = 31,
    kDeleteActor = 32,
    kSnapAck = 33,
    kStopTrackingAck = 34,
    kDeleteAck = 35,
    kActorMode = 36,
    kArTags = 37,
    kBackgroundQualityRequest = 38,
    kBackgroundQuality = 39,
    kCaptureBackground = 40,
    kCaptureBackgroundAck = 41,
    kSetActorName = 43,
    kActorNameAck = 44,
    kImageHeader = 45,
    kImageChunk = 46,
    kImageDataRequest = 47,
    kRescaleActor = 48,
    kRecolourActor = 49,
    kRescaleAck = 50,
    kRecolourAck = 51,
    kStartTracking = 52,
    kStartTrackingAck = 53,
    kPoseExtended = 54,
    kStatusRequest = 55,
    kStatus = 56,
    kUpdateColours = 57,
    kPoseContinuation = 58,
    kActorVariable = 59,
    kActorVariableContinuation = 60,
    kLatency = 61,
    kExtendedActors = 62,
    kActorExtended = 63,
    kActorExtendedContinuation = 64,
    kPoseCompressed = 65,
    kPoseCompressedExtended = 66,
    kPoseCompressedContinuation = 67,
    kTimeSyncRequest = 68,
    kTimeSync = 69,
    kJointAngles = 70,
    kStartRecordingWithResult = 71,
    kRecordingResult = 72,
    kTcpGreeting = 73,
    kBlendShapeNames = 74,
    kLogMessage = 75,
    kLogForwardingOn = 76,
    kLogForwardingOff = 77,
    kFrameRateRequest = 78,
    kFrameRate = 79,
    kBoneTypes = 80,
};

// Streaming-request flags.
enum StreamFlag : uint32_t {
    kFlagPoses = 0x001,
    kFlagArTags = 0x004,
    kFlagImageHeaders = 0x008,
    kFlagExtendedHeader = 0x010,
    kFlagLatency = 0x040,
    kFlagCompressed = 0x100,
    kFlagJointAngles = 0x200,
    kFlagBlendShapes = 0x800,
};
constexpr uint32_t kKnownStreamFlags = 0xb5d;

enum class Transport { Udp, Tcp };

// ---------------------------------------------------------------- requests

// One client request, its fields decoded. Only the fields of its type are set.
struct Request {
    int32_t type = 0;
    int32_t length = 0;  // the bytes the request was read from

    // 5 streaming: flags with unknown bits cleared (unknownFlags keeps them).
    uint32_t flags = 0;
    uint32_t unknownFlags = 0;
    int32_t cameraId = 0;         // 5 (flag 0x008; TCP always), 47
    uint32_t address = 0;         // 5 TCP: IPv4, first byte in the high bits
    uint16_t port = 0;            // 5 TCP; 23 and 47: the chunks' UDP port
    std::vector<uint16_t> angleCodes;  // 5 with flag 0x200

    int32_t actorId = 0;     // 20 23 25 27 31 32 43 48 49 52 57
    int32_t jointIndex = 0;  // 25
    float x = 0, z = 0, radius = 0, heading = 0;  // 30, 52 (x, z, heading)
    bool snapLongForm = false;                    // 30
    uint8_t snapPassOn = 0;                       // 30 long form
    bool quickScaling = false;                    // 30 long form
    std::string text;       // 9 shot name, 43 actor name, 75 log text, 30 skeleton name
    uint8_t logLevel = 0;   // 75
    int32_t echo = 0;       // 68
};

enum class ParseStatus {
    Ok,         // a known request, every field read inside its bytes
    Ignored,    // not a request type: no reply, no log line
    Malformed,  // refused; message says why (type and length)
};

struct ParseResult {
    ParseStatus status = ParseStatus::Malformed;
    Request request;
    std::string message;  // "RemoteOrvanti: ..." when Malformed
};

// Decodes one request of `length` bytes: a datagram's bytes (at most
// kMaxDatagram are read) or a TCP request's max(8, size field) bytes. No field
// is read outside them; the size field inside a datagram is not trusted.
ParseResult parseRequest(const uint8_t* data, size_t length, Transport transport);

// The bytes a TCP request occupies after its size field: max(8, size), or -1
// (with *message set) when the size is above kMaxTcpRequest.
int tcpRequestLength(int32_t sizeField, std::string* message);

// Reads the int32 type and size of a header (at least 8 bytes).
int32_t packetType(const uint8_t* header);
int32_t packetSize(const uint8_t* header);

// Requests as a client builds them (the plug-in's tests and tools use these).
Bytes encodeHeaderOnly(int32_t type);
Bytes encodeStreamingRequestUdp(uint32_t flags, int32_t cameraId, const std::vector<uint16_t>& angleCodes);
Bytes encodeStreamingRequestTcp(uint32_t flags, int32_t cameraId, uint32_t address, uint16_t port,
                                const std::vector<uint16_t>& angleCodes);

// ---------------------------------------------------------------- encodings

// Euler angles (degrees) packed into 11 + 11 + 10 bits; out-of-range angles
// warn and are clamped by the bit range.
uint32_t packAngles(float rx, float ry, float rz, const WarnFn& warn);
// A translation component in 1/16 mm, rounded to nearest (halves away from zero).
int32_t sixteenths(float mm);
// A blend-shape weight as uint16 (1.0 is 32768), truncated, clamped to 0 … 65535.
uint16_t encodeWeight(float weight);
// Angle code of a streaming request → the application's angle id (0 if unknown).
int32_t angleIdForCode(uint16_t code);
// The application's angle id → its code (1 if the table does not hold it).
uint16_t codeForAngleId(int32_t id);

// ---------------------------------------------------------------- poses

struct PoseJoint {
    OrvantiTransform transform{};
    int parent = -1;       // index into the same list, -1: translations relative to 0
    int recordIndex = 0;   // the joint's index in the actor record (for warnings)
};

struct PoseHeader {
    int32_t actorId = 0;
    int64_t timestamp = 0;
    bool extended = false;    // 54/66 in place of 7/65
    bool compressed = false;  // 65/66 in place of 7/54
    uint8_t callbackArgument = 0;  // extended: low byte of the callback's q
    uint8_t scalingProgress = 0;   // extended
    uint8_t reserved = 0;          // extended: first byte of the pose's reserved field
};

// The whole pose packet, before cutting: the joints in order (the first
// compressed record is absolute, every other one relative to its parent),
// then the weights.
Bytes encodePose(const PoseHeader& header, const std::vector<PoseJoint>& joints, const float* weights,
                 int numWeights, const WarnFn& warn);
// Cuts a whole pose packet at the packet limit: the first packet keeps the
// first L bytes (size field L), continuations (58, or 67 for a compressed
// pose) carry a 20-byte header and the following data bytes.
std::vector<Bytes> cutPose(Bytes pose, int packetLimit);

// ---------------------------------------------------------------- actors

struct DefinitionJoint {
    std::string name;
    int32_t parent = -1;  // among the sent joints
    float offset[3] = {0, 0, 0};
    float orientation[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
};

enum class JointForm {
    Fixed,     // 2 / 24: 52-byte records
    Variable,  // 59 / 60: 29 bytes + name
    Extended,  // 63 / 64: 41 bytes + name
};

// One actor's definition: a first packet and its continuations. `whole` puts
// every joint in the first packet (variable and extended forms over TCP).
std::vector<Bytes> encodeActorDefinition(JointForm form, const char* name, int32_t actorId,
                                         const std::vector<DefinitionJoint>& joints, int packetLimit,
                                         bool whole);
Bytes encodeBlendShapeNames(int32_t actorId, const std::vector<std::string>& names);
Bytes encodeBoneTypes(int32_t actorId, const std::vector<int8_t>& types);

// ---------------------------------------------------------------- replies

Bytes encodeCount(int32_t type, int32_t count);  // 1 actor count, 3 camera count
Bytes encodeCamera(const OrvantiCamera& camera, int32_t cameraId);
Bytes encodeTime(int64_t now);
Bytes encodeTextureInfo(int32_t actorId, int32_t width, int32_t height);
Bytes encodeMarkerTransform(int64_t timestamp, int32_t actorId, int32_t joint, const float rotation[3],
                            const float translation[3]);
Bytes encodeScalingProgress(int32_t actorId, uint8_t progress);
Bytes encodeActorMode(int32_t actorId, int32_t mode);
// Refuses (empty result) more tags than a packet size can state.
Bytes encodeArTags(const OrvantiARTag* tags, int count);
Bytes encodeBackgroundQuality(int32_t quality);
// Empty when width × height × 3 does not fit an int32 or a side is negative.
Bytes encodeImageHeader(int32_t cameraId, int64_t timestamp, int32_t width, int32_t height, int32_t packetLimit);
Bytes encodeStatus(const std::string& text);
Bytes encodeLatency(int64_t a, int64_t b, int64_t c, int64_t now, int64_t poseTimestamp);
Bytes encodeTimeSync(int64_t now, int32_t echo);
Bytes encodeJointAngles(int32_t actorId, int64_t timestamp, const std::vector<std::pair<int32_t, float>>& idsAndValues);
Bytes encodeRecordingResult(int64_t result);
Bytes encodeFrameRate(double frameRate);
// Image (46) or texture (22) data in chunks of at most L − 16 bytes, in order.
std::vector<Bytes> encodeChunks(int32_t type, int32_t id, const uint8_t* data, size_t size, int packetLimit);

} // namespace remote_orvanti
