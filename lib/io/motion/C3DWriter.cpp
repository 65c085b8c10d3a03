/*
 * Writes one actor's motion as a C3D file in a single pass, apart from a few block numbers that
 * are known late and patched by seeking back. The caller sets options, character and events first.
 * write then checks the counts and pose sizes, lets writeParameters produce the header and
 * parameter section, and streams the points of each frame and, if asked for, a second pass of
 * segment matrices. Records are first built in a byte string or chunk and leave through put. The
 * file is committed at the very end, so a failure on the way leads to abandon.
 */
#include "io/motion/C3DWriter.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/JointTransforms.h"
#include "core/skeleton/Skeleton.h"
#include "io/motion/C3DBytes.h"

namespace {

// One extra point whose x, y and z carry three angles instead of a position. The codes in angle
// and the left flag are handed to computePhysiologicalAngle as they stand; a negative code skips
// that call.
struct AnglePoint {
    const char* name;
    int angle[3]; // -1: the constant 0
    bool left;
};

// Row order is file order: writeParameters takes the labels from this table and write takes the
// values from it, so both stay in step. Names may have at most 15 characters, the width of the
// ANGLES array, because charArray drops what lies beyond it.
const AnglePoint kAnglePoints[C3DWriter::ANGLE_POINTS] = {
    {"RHipAngles", {HipFlexionExtension, HipAbAdduction, HipRotation}, false},
    {"LHipAngles", {HipFlexionExtension, HipAbAdduction, HipRotation}, true},
    {"RKneeAngles", {KneeFlexionExtension, KneeVarusValgus, KneeRotation}, false},
    {"LKneeAngles", {KneeFlexionExtension, KneeVarusValgus, KneeRotation}, true},
    {"RAnkleAngles", {AnkleDorsiflexionExtension, AnkleRotation, AnklePronationSupination}, false},
    {"LAnkleAngles", {AnkleDorsiflexionExtension, AnkleRotation, AnklePronationSupination}, true},
    {"RShoulderAngles", {ShoulderFlexionExtension, ShoulderAbAdduction, ShoulderRotation}, false},
    {"LShoulderAngles", {ShoulderFlexionExtension, ShoulderAbAdduction, ShoulderRotation}, true},
    {"RElbowAngles", {ElbowFlexionExtension, -1, ForearmPronationSupination}, false},
    {"LElbowAngles", {ElbowFlexionExtension, -1, ForearmPronationSupination}, true},
    {"RWristAngles", {WristFlexionExtension, WristRadialUlnarDeviation, -1}, false},
    {"LWristAngles", {WristFlexionExtension, WristRadialUlnarDeviation, -1}, true},
    {"Neck", {NeckFlexion, NeckLateralBending, NeckRotation}, true},
};

// One matrix per frame in the rotation block: a label and the joint whose global transform fills
// it.
struct RotationSlot {
    const char* name;
    const char* joint; // null: the world body
};

// The world body has to stay in the first row, since write treats slot 0 specially. Labels may
// have at most 18 characters, the width used for ROTATION:LABELS. The row count must equal
// ROTATION_SLOTS: a shorter table would end in null names, from which no std::string can be built.
// The first and the last pelvis row name the same joint and so receive the same matrix.
const RotationSlot kRotationSlots[C3DWriter::ROTATION_SLOTS] = {
    {"worldbody_4X4", nullptr},          {"pelvis_4X4", "Spine_rx"},
    {"l_thigh_4X4", "LeftUpLeg_ry"},     {"l_shank_4X4", "LeftLeg_rz"},
    {"l_foot_4X4", "LeftFoot_rz"},       {"l_toes_4X4", "LeftToeBase_rx"},
    {"r_thigh_4X4", "RightUpLeg_ry"},    {"r_shank_4X4", "RightLeg_rz"},
    {"r_foot_4X4", "RightFoot_rz"},      {"r_toes_4X4", "RightToeBase_rx"},
    {"torso_4X4", "Spine3_rx"},          {"l_clavicle_4X4", "LeftShoulder_rz"},
    {"l_uarm_4X4", "LeftArm_ry"},        {"l_larm_4X4", "LeftForeArmRoll"},
    {"l_hand_4X4", "LeftHand_ry"},       {"r_clavicle_4X4", "RightShoulder_rz"},
    {"r_uarm_4X4", "RightArm_ry"},       {"r_larm_4X4", "RightForeArmRoll"},
    {"r_hand_4X4", "RightHand_ry"},      {"head_4X4", "Head_rx"},
    {"pelvis_shifted_4X4", "Spine_rx"},
};

// A group record carries its negative id, and parameterStart turns it positive for the parameters
// that belong to it. The last two ids are used only when there are events; the rotation group
// takes the next free id, -8 with events and -6 without.
constexpr int8_t GROUP_POINT = -1, GROUP_ANALOG = -2, GROUP_FORCE_PLATFORM = -3, GROUP_MANUFACTURER = -4,
                 GROUP_SUBJECTS = -5, GROUP_EVENT_CONTEXT = -6, GROUP_EVENT = -7;

// The limits passed in keep text lengths within the one-byte counts of the records.
std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Entries of a character array, row by row, each padded with blanks to width.
std::vector<int32_t> charArray(const std::vector<std::string>& entries, size_t width) {
    // The result is one flat run without separators, so a reader needs the width as first
    // dimension. {"AB", "C"} with width 3 gives "AB C  ", six slots. Longer entries lose their
    // tail, and an empty entry becomes a row of blanks.
    std::vector<int32_t> out;
    out.reserve(entries.size() * width);
    for (const std::string& e : entries)
        for (size_t c = 0; c < width; ++c) out.push_back(c < e.size() ? static_cast<uint8_t>(e[c]) : ' ');
    return out;
}

// Carries a float's bits through the integer elements of writeArrayParameter. 1.0f becomes
// 0x3F800000, which type 4 then writes as four bytes, low byte first; a numeric conversion would
// store the integer 1 instead.
int32_t floatSlot(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Frames of one size gathered into chunks of about CHUNK_BYTES (at least one
// frame, at most the take): a write per frame reaches the kernel through the
// stream's 4 KB buffer, a page at a time, which on ext4 costs about as much
// again as the bytes themselves (a 4 MB take in 4 KB writes: 12 ms with the
// sync; in 256 KB writes: 5 ms).
class ChunkedFrames {
public:
    static constexpr size_t CHUNK_BYTES = size_t(1) << 18;

    // With 320 bytes per frame a chunk holds 262144 / 320 = 819 frames, or 100 if the take has
    // just 100. A frame larger than the chunk, or an empty take, still gives capacity 1, and the
    // inner max avoids a division by zero when a frame has no bytes.
    ChunkedFrames(size_t frameBytes, size_t frames)
        : frameBytes_(frameBytes),
          capacity_(std::max<size_t>(1, std::min(frames, CHUNK_BYTES / std::max<size_t>(1, frameBytes)))),
          bytes_(capacity_ * frameBytes, '\0') {}

    // The next frame's bytes, to be filled in full by the caller.
    char* nextFrame() {
        // The caller has to empty a full chunk with take before asking for another frame. The
        // pointer leads into the shared buffer, where bytes of an earlier chunk may still stand.
        VELLIM_CHECK(count_ < capacity_);
        return &bytes_[count_++ * frameBytes_];
    }
    bool full() const { return count_ == capacity_; }
    const char* data() const { return bytes_.data(); }
    // The bytes of the frames stored since the last take; the chunk starts over.
    size_t take() {
        // Resets the count but leaves the buffer untouched. That is why put(chunk.data(),
        // chunk.take()) works whichever argument is evaluated first.
        const size_t n = count_ * frameBytes_;
        count_ = 0;
        return n;
    }

private:
    size_t frameBytes_;
    // Must stay declared before bytes_, whose initializer uses it: members are initialized in
    // order of declaration.
    size_t capacity_;
    std::string bytes_;
    size_t count_ = 0;
};

} // namespace

const char* c3dAxisName(int32_t code) {
    switch (code) {
    case -1: return "-X";
    case 2: return "+Y";
    case -2: return "-Y";
    case 3: return "+Z";
    case -3: return "-Z";
    default: return "+X";
    }
}

// Has to agree with c3dAxisName on every code, including the fallback to +X; otherwise the
// X_SCREEN and Y_SCREEN texts would contradict the axes used for the points.
std::array<float, 3> c3dAxisVector(int32_t code) {
    switch (code) {
    case -1: return {-1.0f, -0.0f, -0.0f};
    case 2: return {0.0f, 1.0f, 0.0f};
    case -2: return {-0.0f, -1.0f, -0.0f};
    case 3: return {0.0f, 0.0f, 1.0f};
    case -3: return {-0.0f, -0.0f, -1.0f};
    default: return {1.0f, 0.0f, 0.0f};
    }
}

// Gives each chain that has influences an origin marker, one along the segment and one to its
// side, all attached to the chain's last joint. Segment 2 yields O002, A002 and L002, four
// characters that fit the default label length uncut.
void makeVirtualMarkers(const Skeleton& s, std::vector<SkeletonMarker>& markers) {
    std::vector<int> segments;
    for (int i = 0; i < s.getNumJoints(); ++i)
        if (chainFirst(s, i) == i && !s.joints[static_cast<size_t>(i)].influences.empty()) segments.push_back(i);
    markers.resize(3 * segments.size());
    char name[16];
    for (size_t i = 0; i < segments.size(); ++i) {
        const int f = segments[i];
        const int e = chainLast(s, f);
        Eigen::Vector3f A = Eigen::Vector3f::Zero();
        int children = 0;
        // The axis A is the mean offset of the joints hanging directly on the chain's end. The
        // search starts behind e and so relies on children following their parent in the joint
        // list. A chain without children gets a fixed offset of 10 along y.
        for (int k = e + 1; k < s.getNumJoints(); ++k) {
            const Joint& J = s.joints[static_cast<size_t>(k)];
            if (J.parent != e) continue;
            A += Eigen::Vector3f(J.offset[0], J.offset[1], J.offset[2]);
            ++children;
        }
        A = children ? Eigen::Vector3f(A / float(children)) : Eigen::Vector3f(0, 10, 0);
        // The helper H switches to y when A has a z component above 0.8, so that the cross product
        // is not taken with a nearly parallel vector. The test uses the raw component, not a
        // normalized one. For A = (0, 10, 0), H is z and L becomes (10, 0, 0), or (-10, 0, 0) for
        // a segment whose rest x is negative.
        const Eigen::Vector3f H = std::fabs(A.z()) > 0.8f ? Eigen::Vector3f(0, 1, 0) : Eigen::Vector3f(0, 0, 1);
        Eigen::Vector3f L = A.cross(H);
        // The segment's rest side keeps the lateral marker on one side of the body.
        if (s.joints[static_cast<size_t>(f)].restPosition[0] < 0) L = -L;
        const Eigen::Vector3f offsets[3] = {Eigen::Vector3f::Zero(), A, L};
        const char prefix[3] = {'O', 'A', 'L'};
        for (int m = 0; m < 3; ++m) {
            SkeletonMarker& mk = markers[3 * i + static_cast<size_t>(m)];
            std::snprintf(name, sizeof name, "%c%03d", prefix[m], int(i));
            mk.name = name;
            mk.offset = {offsets[m].x(), offsets[m].y(), offsets[m].z()};
            mk.parentJoint = e;
            mk.locked = false;
        }
    }
}

// Builds the matrix that takes model coordinates to file coordinates: its columns are the images
// of model x, y and z. With up +Z, forward +X and scale 10, the columns after the half turn are
// (0, -1, 0), (0, 0, 1) and (-1, 0, 0) times 10, so the point (1, 2, 3) becomes (-30, -10, 20).
// The codes must name two different axes, as the cross product is zero otherwise.
C3DWriter::C3DWriter(const std::string& path, const Rational& frameRate, double scale, int32_t upCode,
                     int32_t forwardCode)
    : path_(path), frameRate_(frameRate) {
    const std::array<float, 3> a = c3dAxisVector(upCode), b = c3dAxisVector(forwardCode);
    const Eigen::Vector3f A(a[0], a[1], a[2]), B(b[0], b[1], b[2]);
    Eigen::Matrix3f M;
    M.col(0) = A.cross(B);
    M.col(1) = A;
    M.col(2) = B;
    // The half turn about +Y: the first and third columns change sign.
    M.col(0) = -M.col(0);
    M.col(2) = -M.col(2);
    M *= float(scale);
    // Stored column by column, Eigen's default; write reads it back through the same kind of map,
    // so the two must change together.
    Eigen::Map<Eigen::Matrix3f>(output_.data()) = M;
    upName_ = c3dAxisName(upCode);
    forwardName_ = c3dAxisName(forwardCode);
    if (!file_.open(path)) logWarning("C3DWriter: cannot create '%s'", path.c_str());
}

// Runs after a successful write too, so abandon has to leave a committed file alone.
C3DWriter::~C3DWriter() { file_.abandon(); }

bool C3DWriter::setEvents(const std::vector<C3DEvent>& events) {
    events_ = events;
    return true;
}

bool C3DWriter::setCharacter(std::shared_ptr<const Skeleton> character) {
    character_ = std::move(character);
    return true;
}

bool C3DWriter::put(const std::string& bytes) { return put(bytes.data(), bytes.size()); }

// The answer comes from the file's failure state, where seek records its own failures as well, so
// callers can chain writes with && and stop at the first false.
bool C3DWriter::put(const char* bytes, size_t count) {
    file_.write(bytes, count);
    return !file_.failed();
}

long C3DWriter::position() const { return std::ftell(file_.file()); }

bool C3DWriter::seek(long offset) {
    if (std::fseek(file_.file(), offset, SEEK_SET) != 0) file_.markFailed();
    return !file_.failed();
}

// The offset counts from its own first byte to the next record: two bytes for itself, one for the
// description's length, then the description. An offset of 0 marks the end of the section. Names
// stop at 127 because their length goes into a signed byte.
bool C3DWriter::writeGroup(const std::string& name, const std::string& description, int8_t groupId, bool last) {
    const std::string n = cut(name, 127), d = cut(description, MAX_TEXT);
    std::string b;
    c3d::putI8(b, static_cast<int8_t>(n.size()));
    c3d::putI8(b, groupId);
    b += n;
    c3d::putI16(b, last ? 0 : static_cast<int16_t>(d.size() + 3));
    c3d::putU8(b, static_cast<uint8_t>(d.size()));
    b += d;
    return put(b);
}

namespace {
// Name length (negated when locked), group id, name, offset to the next record.
void parameterStart(std::string& b, const std::string& name, int8_t groupId, bool locked, size_t offset, bool last) {
    // For a locked "USED" in group -2 this gives -4, 2, the four letters and the offset. The limit
    // of 127 keeps the negated length within a signed byte too. The offset is computed by the
    // caller, who knows how many bytes will follow, and must match them exactly or a reader loses
    // the next record.
    const std::string n = cut(name, 127);
    c3d::putI8(b, static_cast<int8_t>(locked ? -int(n.size()) : int(n.size())));
    c3d::putI8(b, static_cast<int8_t>(groupId < 0 ? -groupId : groupId));
    b += n;
    c3d::putI16(b, last ? 0 : static_cast<int16_t>(offset));
}
// Closes each parameter record. The cut has to be the same one the callers use when they compute
// the offset.
void parameterEnd(std::string& b, const std::string& description) {
    const std::string d = cut(description, C3DWriter::MAX_TEXT);
    c3d::putU8(b, static_cast<uint8_t>(d.size()));
    b += d;
}
} // namespace

bool C3DWriter::writeInt16Parameter(const std::string& name, const std::string& description, int8_t groupId,
                                    int32_t value, bool locked, bool last) {
    std::string b;
    // The 8 is the offset field (2), type, dimension count and dimension (3), the value (2) and
    // the description's length (1). The float form has 10, as its value takes two bytes more.
    parameterStart(b, name, groupId, locked, cut(description, MAX_TEXT).size() + 8, last);
    c3d::putI8(b, 2);
    c3d::putU8(b, 1);
    c3d::putU8(b, 1);
    // Passing through uint16_t keeps the low 16 bits, so a frame count of 40000 is stored as
    // 0x9C40 and has to be read back as unsigned.
    c3d::putI16(b, static_cast<int16_t>(static_cast<uint16_t>(value)));
    parameterEnd(b, description);
    return put(b);
}

bool C3DWriter::writeFloatParameter(const std::string& name, const std::string& description, int8_t groupId,
                                    float value, bool locked, bool last) {
    std::string b;
    parameterStart(b, name, groupId, locked, cut(description, MAX_TEXT).size() + 10, last);
    c3d::putI8(b, 4);
    c3d::putU8(b, 1);
    c3d::putU8(b, 1);
    c3d::putF32(b, value);
    parameterEnd(b, description);
    return put(b);
}

bool C3DWriter::writeStringParameter(const std::string& name, const std::string& description, int8_t groupId,
                                     const std::string& text, bool locked, bool last) {
    // Cut first, since its length is also the record's one-byte dimension and part of the offset.
    // An empty text gives dimension 0 and no characters.
    const std::string t = cut(text, MAX_TEXT);
    std::string b;
    parameterStart(b, name, groupId, locked, t.size() + cut(description, MAX_TEXT).size() + 6, last);
    c3d::putI8(b, -1);
    c3d::putU8(b, 1);
    c3d::putU8(b, static_cast<uint8_t>(t.size()));
    b += t;
    parameterEnd(b, description);
    return put(b);
}

// The product of the dimensions must equal the number of elements; nothing here compares them. The
// first dimension runs fastest, so n texts of width 16 are {16, n}. COLOURS, with type 2, {3, 1}
// and three elements, has the offset 6 + 2 + 0 + 5 = 13.
bool C3DWriter::writeArrayParameter(const std::string& name, const std::string& description, int8_t groupId,
                                    int8_t type, const std::vector<uint8_t>& dimensions,
                                    const std::vector<int32_t>& elements, bool locked, bool last) {
    const size_t width = type == 2 ? 2 : type == 4 ? 4 : 1;
    std::string b;
    parameterStart(b, name, groupId, locked,
                   width * elements.size() + dimensions.size() + cut(description, MAX_TEXT).size() + 5, last);
    c3d::putI8(b, type);
    c3d::putU8(b, static_cast<uint8_t>(dimensions.size()));
    for (uint8_t d : dimensions) c3d::putU8(b, d);
    for (int32_t e : elements) {
        if (width == 1)
            c3d::putU8(b, static_cast<uint8_t>(e & 0xFF));
        else if (width == 2)
            c3d::putI16(b, static_cast<int16_t>(e & 0xFFFF));
        else
            c3d::putI32(b, e);
    }
    parameterEnd(b, description);
    return put(b);
}

bool C3DWriter::padToBlock() {
    const long pos = position();
    if (pos < 0) return false;
    // At position 1500 this is 512 - 476 = 36 bytes. The outer modulo turns 512 into 0 when the
    // position is already on a boundary, so no empty block is added.
    const long pad = (512 - pos % 512) % 512;
    return put(std::string(static_cast<size_t>(pad), '\0'));
}

// Leaves the file positioned at the first byte of the point data. The header goes out with
// provisional block numbers, the groups follow, and the DATA_START parameters come last, when the
// section's length can be computed. The one-byte and two-byte casts rely on write having checked
// the counts before.
bool C3DWriter::writeParameters(const std::vector<SkeletonMarker>& points, int frameCount) {
    const int pointCount = int(points.size()) + (jointAngles ? ANGLE_POINTS : 0);
    const bool withEvents = !events_.empty();

    // Header block.
    header_.clear();
    c3d::putU8(header_, 2);  // word 1: first parameter block
    c3d::putU8(header_, 80); //         and the format's key
    c3d::putU16(header_, static_cast<uint16_t>(pointCount)); // word 2
    c3d::putU16(header_, 0);                                 // word 3: analog channels
    c3d::putU16(header_, 1);                                 // word 4: first frame
    c3d::putU16(header_, static_cast<uint16_t>(frameCount)); // word 5: last frame
    c3d::putU16(header_, 0);                                 // word 6: interpolation gap
    // The negative scale tells a C3D reader that the points are stored as floats, not as scaled
    // integers.
    c3d::putF32(header_, c3dScale_);                         // words 7-8
    c3d::putU16(header_, 3);                                 // word 9: DATA_START, patched below
    c3d::putU16(header_, 0);                                 // word 10: analog samples per frame
    // Divided as doubles, so a rate such as 30000/1001 keeps its fraction and becomes about 29.97.
    c3d::putF32(header_, float(double(frameRate_.num) / double(frameRate_.den))); // words 11-12
    // Exactly one block, so the parameter section starts at byte 512. The string is kept because
    // the patch below writes the whole block again.
    header_.resize(512, '\0');
    if (!put(header_)) return false;
    std::string paramHeader;
    c3d::putU8(paramHeader, 0);
    c3d::putU8(paramHeader, 0);
    c3d::putU8(paramHeader, 1); // parameter blocks, patched below
    c3d::putU8(paramHeader, 84); // Intel byte order
    if (!put(paramHeader)) return false;

    const std::string characterName = character_ ? character_->getName() : std::string();
    bool ok = writeGroup("ANALOG", "", GROUP_ANALOG, false) &&
              writeInt16Parameter("USED", "", GROUP_ANALOG, 0, true, false) &&
              writeGroup("FORCE_PLATFORM", "", GROUP_FORCE_PLATFORM, false) &&
              writeInt16Parameter("USED", "", GROUP_FORCE_PLATFORM, 0, true, false) &&
              writeGroup("MANUFACTURER", "", GROUP_MANUFACTURER, false) &&
              writeStringParameter("COMPANY", "", GROUP_MANUFACTURER, "Orvanti", true, false);
    if (ok && !software.empty()) ok = writeStringParameter("SOFTWARE", "", GROUP_MANUFACTURER, software, true, false);
    if (ok && !versionLabel.empty())
        ok = writeStringParameter("VERSION_LABEL", "", GROUP_MANUFACTURER, versionLabel, true, false);
    ok = ok && writeGroup("SUBJECTS", "", GROUP_SUBJECTS, false) &&
         writeInt16Parameter("USED", "", GROUP_SUBJECTS, 1, true, false) &&
         writeInt16Parameter("IS_STATIC", "", GROUP_SUBJECTS, 0, true, false) &&
         writeInt16Parameter("USES_PREFIXES", "", GROUP_SUBJECTS, 0, true, false) &&
         writeStringParameter("NAMES", "", GROUP_SUBJECTS, characterName, true, false);
    if (!ok) return false;

    if (withEvents) {
        const uint8_t n = static_cast<uint8_t>(events_.size());
        // Widest event label, which becomes the row width of EVENT:LABELS; shorter labels are
        // padded to it.
        size_t w = 0;
        std::vector<std::string> labels, general(n, "General"), blanks(n);
        for (const C3DEvent& e : events_) {
            labels.push_back(cut(e.label, MAX_TEXT));
            w = std::max(w, labels.back().size());
        }
        std::vector<int32_t> times;
        for (const C3DEvent& e : events_) {
            // A time is stored as a pair of minutes and seconds: 75.5 s becomes 1 and 15.5.
            const double t = e.seconds >= 0.0 ? e.seconds : frameTimeSeconds(e.frame, frameRate_);
            const double minutes = std::floor(t / 60.0);
            times.push_back(floatSlot(float(minutes)));
            times.push_back(floatSlot(float(t - 60.0 * minutes)));
        }
        ok = writeGroup("EVENT_CONTEXT", "", GROUP_EVENT_CONTEXT, false) &&
             writeInt16Parameter("USED", "", GROUP_EVENT_CONTEXT, 1, true, false) &&
             writeInt16Parameter("ICON_IDS", "", GROUP_EVENT_CONTEXT, 0, true, false) &&
             writeStringParameter("LABELS", "", GROUP_EVENT_CONTEXT, "General", true, false) &&
             writeStringParameter("DESCRIPTIONS", "", GROUP_EVENT_CONTEXT, "For other events", true, false) &&
             writeArrayParameter("COLOURS", "", GROUP_EVENT_CONTEXT, 2, {3, 1}, {0, 0, 192}, true, false) &&
             writeGroup("EVENT", "", GROUP_EVENT, false) &&
             writeInt16Parameter("USED", "", GROUP_EVENT, n, true, false) &&
             writeArrayParameter("CONTEXTS", "", GROUP_EVENT, -1, {16, n}, charArray(general, 16), true, false) &&
             writeArrayParameter("ICON_IDS", "", GROUP_EVENT, 2, {n}, std::vector<int32_t>(n, 0), true, false) &&
             writeArrayParameter("GENERIC_FLAGS", "", GROUP_EVENT, 2, {n}, std::vector<int32_t>(n, 0), true, false) &&
             writeArrayParameter("LABELS", "", GROUP_EVENT, -1, {static_cast<uint8_t>(w), n}, charArray(labels, w),
                                 true, false) &&
             writeArrayParameter("DESCRIPTIONS", "", GROUP_EVENT, -1, {32, n}, charArray(blanks, 32), true, false) &&
             writeArrayParameter("SUBJECTS", "", GROUP_EVENT, -1, {32, n}, charArray(blanks, 32), true, false) &&
             writeArrayParameter("TIMES", "", GROUP_EVENT, 4, {2, n}, times, true, false);
        if (!ok) return false;
    }

    // Labels: cut to J, made unique with numbered four-character labels.
    size_t F = jointAngles ? 15 : 4;
    for (const SkeletonMarker& m : points) F = std::max(F, m.name.size());
    // J is the common width of all rows in LABELS and DESCRIPTIONS. It is never wider than the
    // longest name needs, and the clamp to 1..255 lets it fit a one-byte dimension: with the
    // default maximum of 4, J is 4, and a maximum of 0 gives 1.
    const size_t J = std::min<size_t>(F, static_cast<size_t>(std::max(1, std::min(maximumLabelLength, MAX_TEXT))));
    labels_.clear();
    std::set<std::string> used;
    for (const SkeletonMarker& m : points) {
        std::string label = cut(m.name, J);
        // With J = 4, "LeftArm" and "LeftLeg" both cut to "Left"; the second becomes "Lef0", a
        // third "Lef1", and from 10 on the number takes two places, as in "Le10". Marker order
        // decides who keeps the plain label.
        if (used.count(label)) {
            const int width = int(std::min<size_t>(4, J));
            for (int k = 0; k < 9999; ++k) {
                const std::string digits = std::to_string(k);
                const int keep = width - int(digits.size());
                if (keep < 0 || label.size() < size_t(keep)) break;
                const std::string candidate = label.substr(0, size_t(keep)) + digits;
                if (!used.count(candidate)) {
                    label = candidate;
                    break;
                }
            }
        }
        used.insert(label);
        labels_.push_back(label);
    }
    std::vector<std::string> angleNames;
    // The angle points come after the markers, in the same order in which write appends their
    // values. Their full names go to ANGLES, the cut ones to LABELS.
    if (jointAngles)
        for (const AnglePoint& a : kAnglePoints) {
            angleNames.push_back(a.name);
            labels_.push_back(cut(a.name, J));
        }

    const uint8_t pc = static_cast<uint8_t>(pointCount);
    ok = writeGroup("POINT", "", GROUP_POINT, false) &&
         writeInt16Parameter("USED", "", GROUP_POINT, pointCount, true, false) &&
         writeFloatParameter("SCALE", "", GROUP_POINT, c3dScale_, false, false) &&
         writeFloatParameter("RATE", "", GROUP_POINT, float(double(frameRate_.num) / double(frameRate_.den)), true,
                             false) &&
         writeInt16Parameter("FRAMES", "", GROUP_POINT, frameCount, true, false) &&
         writeStringParameter("UNITS", "", GROUP_POINT, "mm", true, false) &&
         writeStringParameter("X_SCREEN", "", GROUP_POINT, forwardName_, true, false) &&
         writeStringParameter("Y_SCREEN", "", GROUP_POINT, upName_, true, false);
    // degrees chooses just the unit text; the numbers are scaled by angleFactor in write, so a
    // caller has to set the two together.
    if (ok && jointAngles)
        ok = writeStringParameter("ANGLE_UNITS", "", GROUP_POINT, degrees ? "deg" : "rad", true, false) &&
             writeArrayParameter("ANGLES", "", GROUP_POINT, -1, {15, ANGLE_POINTS}, charArray(angleNames, 15), false,
                                 false);
    ok = ok &&
         writeArrayParameter("LABELS", "", GROUP_POINT, -1, {static_cast<uint8_t>(J), pc}, charArray(labels_, J), false,
                             false) &&
         writeArrayParameter("DESCRIPTIONS", "", GROUP_POINT, -1, {static_cast<uint8_t>(J), pc},
                             charArray(std::vector<std::string>(pointCount), J), false, false);
    if (!ok) return false;

    // write computes the same id again when it patches DATA_START; both places must agree.
    const int8_t rotationGroup = withEvents ? -8 : -6;
    if (segmentRotations) {
        ok = writeGroup("ROTATION", "", rotationGroup, false) &&
             writeFloatParameter("RATE", "", rotationGroup, float(double(frameRate_.num) / double(frameRate_.den)),
                                 true, false) &&
             writeInt16Parameter("RATIO", "", rotationGroup, 1, true, false);
        if (ok && rotationLabels) {
            std::vector<std::string> names;
            for (const RotationSlot& r : kRotationSlots) names.push_back(r.name);
            ok = writeInt16Parameter("USED", "", rotationGroup, ROTATION_SLOTS, true, false) &&
                 writeArrayParameter("LABELS", "", rotationGroup, -1, {18, ROTATION_SLOTS}, charArray(names, 18), false,
                                     false) &&
                 writeArrayParameter("DESCRIPTIONS", "", rotationGroup, -1, {18, ROTATION_SLOTS},
                                     charArray(std::vector<std::string>(ROTATION_SLOTS), 18), false, false);
        }
        if (!ok) return false;
    }

    // The value of DATA_START depends on where the section ends, which includes the record itself.
    // That record takes 20 bytes: 2 for length and id, 10 for the name, 8 for the rest. A
    // description or another name would change the 20s below.
    const long pos = position();
    if (pos < 0) return false;
    const long E = pos + 20 + (segmentRotations ? 20 : 0);
    // Number of parameter blocks behind the header. If the section ends at E = 1500, N is 1499 /
    // 512 = 2: the parameters fill blocks 2 and 3 and the data start at block 4, which is N + 2.
    // The -1 keeps an end exactly on a boundary from counting one block more.
    const int N = int((E - 1) / 512);
    if (N + 2 > 0xFFFF) return false;
    // Whichever DATA_START comes last carries offset 0 and ends the section, so no parameter may
    // be written after it.
    ok = writeInt16Parameter("DATA_START", "", GROUP_POINT, N + 2, true, !segmentRotations);
    if (ok && segmentRotations) {
        // Start of the rotation group's DATA_START record. Its value is 0 for now, because the end
        // of the point data is not known yet; write overwrites the record later.
        rotationStartPosition_ = int32_t(pos + 20);
        ok = writeInt16Parameter("DATA_START", "", rotationGroup, 0, true, true);
    }
    if (!ok || !padToBlock()) return false;
    // With one parameter block the provisional 3 and 1 are already right. Otherwise word 9, at
    // bytes 16 and 17 of the header, and the third byte of the parameter header are replaced. The
    // two lie next to each other in the file, so one seek serves both, and the last fseek returns
    // to where the points go.
    if (N != 1) {
        const uint16_t start = static_cast<uint16_t>(N + 2);
        header_[16] = static_cast<char>(start & 0xFF);
        header_[17] = static_cast<char>(start >> 8);
        paramHeader[2] = static_cast<char>(static_cast<uint8_t>(N));
        if (!seek(0) || !put(header_) || !put(paramHeader)) return false;
        if (std::fseek(file_.file(), 0, SEEK_END) != 0) return false;
    }
    return true;
}

// All checks on counts and pose sizes come before the first byte is written. A null pose is
// allowed: its frame is written with all dofs at zero.
bool C3DWriter::write(const std::vector<std::shared_ptr<const PoseBuffer>>& poses) {
    if (!file_.isOpen()) return false;
    if (!character_) {
        logWarning("C3DWriter: no character for '%s'", path_.c_str());
        file_.abandon();
        return false;
    }
    // A copy, because virtual markers may be added for this file while the character is const and
    // shared.
    std::vector<SkeletonMarker> markers = character_->markers;
    if (markers.empty()) makeVirtualMarkers(*character_, markers);
    const size_t pointCount = markers.size() + (jointAngles ? ANGLE_POINTS : 0);
    if (poses.size() > size_t(MAX_FRAMES) || pointCount > size_t(MAX_POINTS) || events_.size() > size_t(MAX_EVENTS)) {
        logWarning("C3DWriter: '%s' not written: %zu frames, %zu points and %zu events exceed the format's %d frames, "
                   "%d points and %d events",
                   path_.c_str(), poses.size(), pointCount, events_.size(), MAX_FRAMES, MAX_POINTS, MAX_EVENTS);
        file_.abandon();
        return false;
    }
    const size_t dofs = static_cast<size_t>(character_->getNumDofs());
    for (size_t i = 0; i < poses.size(); ++i)
        if (poses[i] && poses[i]->getPose().size() != dofs) {
            logWarning("C3DWriter: pose %zu of '%s' holds %zu values for %zu dofs", i, path_.c_str(),
                       poses[i]->getPose().size(), dofs);
            file_.abandon();
            return false;
        }
    if (!writeParameters(markers, int(poses.size()))) {
        file_.abandon();
        return false;
    }

    // Only the joints' frames are read: the markers are placed here, from the
    // writer's own list.
    JointTransforms state(character_);
    const std::vector<float> zero(dofs, 0.0f);
    state.pose(zero);
    const Eigen::Matrix3f M = Eigen::Map<const Eigen::Matrix3f>(output_.data());
    // Every frame has the same size: whole frames are stored in place in a
    // chunk that goes to the file at once when full.
    const size_t frameBytes = pointCount * 16;
    ChunkedFrames chunk(frameBytes, poses.size());
    std::vector<float> values;
    for (size_t i = 0; i < poses.size(); ++i) {
        state.pose(poses[i] ? poses[i]->getPose() : zero);
        char* const frame = chunk.nextFrame();
        char* out = frame;
        const auto& transforms = state.globalTransforms();
        for (const SkeletonMarker& m : markers) {
            // A marker without a valid parent joint stays at the origin, but is still written so
            // that the points keep matching their labels.
            Eigen::Vector3f q = Eigen::Vector3f::Zero();
            if (m.parentJoint >= 0 && size_t(m.parentJoint) < transforms.size()) {
                const Eigen::Map<const Eigen::Matrix4f> G(transforms[size_t(m.parentJoint)].data());
                q = (G * Eigen::Vector4f(m.offset[0], m.offset[1], m.offset[2], 1.0f)).head<3>();
            }
            const Eigen::Vector3f p = M * q;
            out = c3d::storeF32(out, p.x());
            out = c3d::storeF32(out, p.y());
            out = c3d::storeF32(out, p.z());
            out = c3d::storeF32(out, 3855.0f);
        }
        if (jointAngles) {
            for (const AnglePoint& a : kAnglePoints) {
                float v[3];
                bool have = true;
                for (int c = 0; c < 3 && have; ++c) {
                    if (a.angle[c] < 0) {
                        // Negative zero, the same result the negation below gives for a computed
                        // angle of 0.
                        v[c] = -0.0f * angleFactor;
                        continue;
                    }
                    values.clear();
                    have = poses[i] != nullptr && computePhysiologicalAngle(values, a.angle[c], *character_, nullptr, 0, poses[i].get(),
                                                     a.left, false) &&
                           !values.empty();
                    // Angles are stored with the opposite sign: 0.5 with the default factor
                    // becomes about -28.65.
                    if (have) v[c] = -values[0] * angleFactor;
                }
                // A triple is all or nothing: if one angle cannot be computed, the loop stops and
                // the two others are zeroed as well, including any not yet assigned.
                if (!have) v[0] = v[1] = v[2] = 0.0f;
                out = c3d::storeF32(out, v[0]);
                out = c3d::storeF32(out, v[1]);
                out = c3d::storeF32(out, v[2]);
                out = c3d::storeF32(out, 3855.0f);
            }
        }
        // storeF32 knows no bounds, so this catches a mismatch between the points written and the
        // size the frame was given.
        VELLIM_CHECK(out == frame + frameBytes);
        if ((chunk.full() || i + 1 == poses.size()) && !put(chunk.data(), chunk.take())) {
            file_.abandon();
            return false;
        }
    }

    if (segmentRotations) {
        // Taken before seeking back, since it marks the end of the point data. An end at byte 2000
        // gives 1999 / 512 + 2 = 5, and block 5 starts at byte 2048, just where padToBlock will
        // leave the file.
        const long pos = position();
        if (pos < 0) {
            file_.abandon();
            return false;
        }
        const int8_t rotationGroup = events_.empty() ? -6 : -8;
        // Overwrites the earlier record in place. Name, empty description and last flag must be
        // the same as in writeParameters, so that the record keeps its 20 bytes.
        if (!seek(rotationStartPosition_) ||
            !writeInt16Parameter("DATA_START", "", rotationGroup, int32_t((pos - 1) / 512 + 2), true, true) ||
            std::fseek(file_.file(), 0, SEEK_END) != 0 || !padToBlock()) {
            file_.abandon();
            return false;
        }
        // Joint names are resolved once, ahead of the frame loop. A slot whose index is out of
        // range gets an identity matrix, so each frame keeps its 21 records.
        int slots[ROTATION_SLOTS];
        for (int k = 0; k < ROTATION_SLOTS; ++k)
            slots[k] = kRotationSlots[k].joint ? character_->getJointIndex(kRotationSlots[k].joint) : -1;
        // Sixteen matrix floats and one trailing zero, so a frame takes 21 * 68 = 1428 bytes. The
        // matrices go out as the joints have them, without the output matrix M.
        constexpr size_t recordBytes = 17 * 4;
        ChunkedFrames rotations(ROTATION_SLOTS * recordBytes, poses.size());
        for (size_t i = 0; i < poses.size(); ++i) {
            state.pose(poses[i] ? poses[i]->getPose() : zero);
            const auto& transforms = state.globalTransforms();
            char* out = rotations.nextFrame();
            for (int k = 0; k < ROTATION_SLOTS; ++k) {
                Transform4f T = identityTransform();
                if (k == 0)
                    T[15] = 0.0f; // the world body: identity rotation, no homogeneous one
                else if (slots[k] >= 0 && size_t(slots[k]) < transforms.size())
                    T = transforms[size_t(slots[k])];
                for (float v : T) out = c3d::storeF32(out, v);
                out = c3d::storeF32(out, 0.0f);
            }
            if ((rotations.full() || i + 1 == poses.size()) && !put(rotations.data(), rotations.take())) {
                file_.abandon();
                raiseError("Failed to write rotations in c3d file");
            }
        }
    }
    // Fills the last block, then commits; true is returned only once both have succeeded.
    if (!padToBlock() || !file_.commit()) {
        logWarning("C3DWriter: could not write '%s'", path_.c_str());
        return false;
    }
    return true;
}
