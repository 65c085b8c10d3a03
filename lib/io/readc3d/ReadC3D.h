#pragma once
// Import of 3-D marker trajectories from C3D files (little-endian files only),
// resampled onto the caller's frame times, and of an optional text file of
// curves with one row per C3D frame.
//
// The file is outside input: every count and size it states is checked against
// the bytes actually present before anything is allocated, and a file that
// would make the reader leave the parameter section it read, or loop, is
// refused with a warning naming the file and the byte offset.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MarkerBuffer;
class Skeleton;

struct C3DParameter {
    enum Type : int8_t { CHAR = -1, BYTE = 1, INT16 = 2, FLOAT = 4 };
    static constexpr int MAX_DIMENSIONS = 6;

    std::string name;
    std::string description; // the file's parameter descriptions are not read
    int8_t groupId = 0;
    bool locked = false;
    int8_t type = 0;
    uint8_t dimensionCount = 0;
    uint8_t dimensions[7] = {0, 0, 0, 0, 0, 0, 0};
    // One 4-byte slot per element, the element in its first bytes, the rest zero.
    std::vector<uint32_t> data;

    size_t elementCount() const;
    int8_t charAt(size_t i) const;
    uint8_t byteAt(size_t i) const;
    int16_t int16At(size_t i) const;
    float floatAt(size_t i) const;
    // Row r of a char parameter of one or two dimensions, cut at the first NUL;
    // empty for any other parameter or a row past the data.
    std::string charRow(size_t r) const;
};

struct C3DGroup {
    int8_t id = 0;
    std::string name;
    std::string description;
    bool locked = false;
    std::vector<C3DParameter> parameters;
};

// The 512-byte first block.
class C3DHeaderBlock {
public:
    static constexpr size_t SIZE = 512;
    static constexpr uint8_t MAGIC = 0x50;

    bool parse(const uint8_t* bytes); // false when the bytes are not a header

    uint8_t firstParameterBlock = 0; // byte 0
    uint8_t magic = 0;               // byte 1
    uint16_t pointCount = 0;         // bytes 2-3
};

// The parameter section: groups ordered by id, parameters in file order.
class C3DParameterSection {
public:
    static constexpr uint8_t INTEL = 84, DEC = 85, MIPS = 86;

    // Walks the records of the section (without its 4-byte header); false with
    // the reason in error when a record would reach past the section.
    bool parse(const std::vector<uint8_t>& records, std::string& error);
    const C3DParameter* find(const std::string& group, const std::string& name) const;

    std::map<int8_t, C3DGroup> groups;
    // Byte position of the section in its file, for the messages.
    int64_t fileOffset = 0;

private:
    void logParameter(const C3DGroup& group, const C3DParameter& p) const;
};

// Reads the file at path; see the description of the format and of the
// resampling with the implementation. Returns false for a file that is cut
// short or refused, throws VellimException for the hard failures.
bool readC3D(std::shared_ptr<Skeleton> skeleton, const std::string& path, int64_t startTime, double frameStep,
             const std::vector<std::string>& markerNames, std::vector<std::shared_ptr<MarkerBuffer>>& markerBuffers,
             std::vector<std::string>& labels, const std::string& curvesPath,
             std::vector<std::vector<float>>* curves);

// The curves file alone: one row per line (its first column skipped).
void readC3DCurves(const std::string& path, std::vector<std::vector<float>>& rows);
