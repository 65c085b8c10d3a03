#pragma once
// C3D files of one actor: the character's markers as 3-D points per frame,
// optionally thirteen clinical joint-angle triples as extra points, the shot's
// annotations as events and a block of segment rotations.
//
// Layout: 512-byte blocks numbered from 1; block 1 the header, from block 2 the
// parameter section (groups and parameters), from DATA_START the point data as
// little-endian IEEE floats (x, y, z, 3855.0 per point), then, with segment
// rotations, the rotation block on the next block boundary. Every field below
// is written with its byte width and little-endian order spelled out.
//
// Limits of the format's fields: the frame count is an unsigned 16-bit word
// (MAX_FRAMES), labelled points and events are counted in one byte
// (MAX_POINTS, MAX_EVENTS); texts are cut to 255 characters. A file that would
// exceed a count is refused with a warning rather than written with a wrong one.
//
// The file is written beside its target and renamed over it only after every
// write and the close succeeded; a failed write answers false and keeps the
// previous file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/misc/Rational.h"
#include "core/skeleton/SkeletonRecords.h"
#include "io/motion/MotionFileOutput.h"

class PoseBuffer;
class Skeleton;

// One annotation of the shot as the writer stores it.
struct C3DEvent {
    int32_t frame = 0;
    int32_t length = 0; // frames; not written
    std::string label;
    // The event's time in seconds from the first frame; negative: the time of
    // frame at the file's frame rate. An exported event keeps its own time
    // when it falls between two exported frames.
    double seconds = -1.0;
};

// "+X", "-X", "+Y", "-Y", "+Z", "-Z" for the axis codes +1, -1, +2, -2, +3, -3;
// any other code counts as +X.
const char* c3dAxisName(int32_t code);
// The unit vector of an axis code (negative zeros beside a negative axis).
std::array<float, 3> c3dAxisVector(int32_t code);

// Three markers per driven chain ("O%03d", "A%03d", "L%03d") for a character
// without markers; markers must be empty.
void makeVirtualMarkers(const Skeleton& character, std::vector<SkeletonMarker>& markers);

class C3DWriter {
public:
    static constexpr int MAX_FRAMES = 65535;
    static constexpr int MAX_POINTS = 255;
    static constexpr int MAX_EVENTS = 255;
    static constexpr int MAX_TEXT = 255;
    static constexpr int ANGLE_POINTS = 13;
    static constexpr int ROTATION_SLOTS = 21;

    // Creates the (temporary) file at once; write answers false when it could not.
    C3DWriter(const std::string& path, const Rational& frameRate, double scale, int32_t upCode, int32_t forwardCode);
    virtual ~C3DWriter();
    C3DWriter(const C3DWriter&) = delete;
    C3DWriter& operator=(const C3DWriter&) = delete;

    bool setEvents(const std::vector<C3DEvent>& events);
    bool setCharacter(std::shared_ptr<const Skeleton> character);
    // Writes the whole file, one pose per frame, and closes it.
    bool write(const std::vector<std::shared_ptr<const PoseBuffer>>& poses);

    bool writeParameters(const std::vector<SkeletonMarker>& points, int frameCount);
    bool writeGroup(const std::string& name, const std::string& description, int8_t groupId, bool last);
    bool writeInt16Parameter(const std::string& name, const std::string& description, int8_t groupId, int32_t value,
                             bool locked, bool last);
    bool writeFloatParameter(const std::string& name, const std::string& description, int8_t groupId, float value,
                             bool locked, bool last);
    bool writeStringParameter(const std::string& name, const std::string& description, int8_t groupId,
                              const std::string& text, bool locked, bool last);
    // Elements in 32-bit slots: types -1 and 1 take the low byte, 2 the low two
    // bytes, 4 all four (a float's bits).
    bool writeArrayParameter(const std::string& name, const std::string& description, int8_t groupId, int8_t type,
                             const std::vector<uint8_t>& dimensions, const std::vector<int32_t>& elements, bool locked,
                             bool last);
    bool padToBlock();

    // Options, set by the caller before write.
    int32_t maximumLabelLength = 4;
    bool degrees = true;
    float angleFactor = 57.29578f;
    bool jointAngles = false;
    bool segmentRotations = false;
    bool rotationLabels = false;
    std::string software;
    std::string versionLabel;

    // The labels written to POINT:LABELS by the last writeParameters.
    const std::vector<std::string>& pointLabels() const { return labels_; }

private:
    bool put(const std::string& bytes);
    bool put(const char* bytes, size_t count);
    long position() const;
    bool seek(long offset);

    std::string path_;
    MotionFileOutput file_;
    Rational frameRate_;
    std::shared_ptr<const Skeleton> character_;
    std::vector<C3DEvent> events_;
    AxisMatrix output_{};
    float c3dScale_ = -1.0f;
    int32_t rotationStartPosition_ = 0;
    std::string upName_ = "+Y";
    std::string forwardName_ = "+X";
    std::vector<std::string> labels_;
    std::string header_; // block 1, kept for patching DATA_START
};
