#include "io/readc3d/ReadC3D.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include <opencv2/core/utility.hpp>

#include "core/misc/SanitizerHandOver.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "platform/PlatformFiles.h"

namespace {

constexpr size_t BLOCK = 512;
// More output frames than this from one file means a frame step that makes no
// sense for motion capture (a file of 65535 frames onto 1 MHz would be less).
constexpr double MAX_OUTPUT_FRAMES = 1.0e7;
// And no more markers over all output frames than about a gigabyte holds.
constexpr double MAX_OUTPUT_MARKERS = 1.0e7;
// The size the reader accepts; no capture of a few hours comes near it.
constexpr int64_t MAX_FILE_BYTES = int64_t(1) << 32;
// The header and parameters are read through a window of this many bytes (or
// one record, when that is larger), without holding the whole file.
constexpr size_t WINDOW_BYTES = size_t(1) << 18;
// Frames become marker buffers this many at a time, by OpenCV's threads once
// there are at least PARALLEL_FRAMES of them; each thread reads the point
// records of its frames itself, neighbouring frames together in reads of up to
// SPAN_BYTES (or one frame's records, when those are larger).
constexpr size_t CHUNK_FRAMES = 1024;
constexpr size_t PARALLEL_FRAMES = 32;
constexpr size_t SPAN_BYTES = size_t(1) << 16;

// A loop body for cv::parallel_for_ that is made before the loop begins (the
// lambda overload builds its wrapper inside the call). OpenCV's pool passes
// the work over by locks of its own: the caller hands the body over
// (handOverRelease before the loop, handOverAcquire after it) and each part of
// the loop takes it and gives it back.
template <class F>
class LoopBody : public cv::ParallelLoopBody {
public:
    explicit LoopBody(const F& f) : f_(f) {}
    void operator()(const cv::Range& r) const override {
        handOverAcquire(this);
        f_(r);
        handOverRelease(this);
    }

private:
    const F& f_;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
float leFloat(const uint8_t* p) {
    const uint32_t u = le32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

const char* typeName(int8_t type) {
    switch (type) {
    case C3DParameter::CHAR: return "char";
    case C3DParameter::BYTE: return "byte";
    case C3DParameter::INT16: return "int16";
    case C3DParameter::FLOAT: return "float";
    default: return "";
    }
}

// Trailing blanks, tabs and line ends go; the file pads its texts with spaces.
std::string trimRight(std::string s) {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
    s.resize(n);
    return s;
}

struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

// Bytes of a file by position, read on demand through a window that moves
// forwards with the reads.
class FileWindow {
public:
    explicit FileWindow(FILE* f) : f_(f) {}
    // The file's size; false when it cannot be told or is larger than MAX_FILE_BYTES.
    bool open(int64_t& size) {
        if (fseeko(f_, 0, SEEK_END) != 0) return false;
        size_ = static_cast<int64_t>(ftello(f_));
        size = size_;
        return size_ >= 0 && size_ <= MAX_FILE_BYTES;
    }
    // Bytes [at, at + n) of the file, valid until the next call, or null when
    // they are not all there (or cannot be read).
    const uint8_t* at(int64_t at, size_t n) {
        if (at < 0 || at > size_ || static_cast<uint64_t>(size_ - at) < n) return nullptr;
        static const uint8_t nothing = 0;
        if (n == 0) return &nothing;
        if (at >= start_ && at - start_ <= filled_ && static_cast<uint64_t>(start_ + filled_ - at) >= n)
            return buffer_.get() + (at - start_);
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(std::max(n, WINDOW_BYTES), static_cast<uint64_t>(size_ - at)));
        if (want > capacity_) {
            buffer_.reset(new uint8_t[want]); // no zero fill: every byte handed out is read first
            capacity_ = want;
        }
        start_ = at;
        filled_ = 0;
        if (fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) return nullptr;
        filled_ = static_cast<int64_t>(std::fread(buffer_.get(), 1, want, f_));
        return static_cast<size_t>(filled_) >= n ? buffer_.get() : nullptr;
    }

private:
    FILE* f_;
    int64_t size_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
    int64_t start_ = 0, filled_ = 0;
};

} // namespace

size_t C3DParameter::elementCount() const {
    size_t n = 1;
    for (int d = 0; d < std::min<int>(dimensionCount, MAX_DIMENSIONS); ++d) n *= dimensions[d];
    return n;
}

int8_t C3DParameter::charAt(size_t i) const { return i < data.size() ? static_cast<int8_t>(data[i] & 0xFF) : 0; }
uint8_t C3DParameter::byteAt(size_t i) const { return i < data.size() ? static_cast<uint8_t>(data[i] & 0xFF) : 0; }
int16_t C3DParameter::int16At(size_t i) const {
    return i < data.size() ? static_cast<int16_t>(static_cast<uint16_t>(data[i] & 0xFFFF)) : 0;
}
float C3DParameter::floatAt(size_t i) const {
    if (i >= data.size()) return 0.0f;
    float f;
    std::memcpy(&f, &data[i], sizeof f);
    return f;
}

std::string C3DParameter::charRow(size_t r) const {
    if (type != CHAR || dimensionCount < 1 || dimensionCount > 2) return std::string();
    const size_t w = dimensions[0];
    const size_t begin = r * w;
    if (begin >= data.size()) return std::string();
    const size_t end = std::min(begin + w, data.size());
    size_t n = 0;
    while (begin + n < end && (data[begin + n] & 0xFF) != 0) ++n;
    std::string row(n, '\0');
    for (size_t i = 0; i < n; ++i) row[i] = static_cast<char>(data[begin + i] & 0xFF);
    return row;
}

bool C3DHeaderBlock::parse(const uint8_t* bytes) {
    firstParameterBlock = bytes[0];
    magic = bytes[1];
    pointCount = le16(bytes + 2);
    return magic == MAGIC;
}

bool C3DParameterSection::parse(const std::vector<uint8_t>& records, std::string& error) {
    const size_t size = records.size();
    // Offsets below are of the whole file's parameter section, whose first four
    // bytes are the section header.
    auto fail = [&](size_t at, const char* what) {
        error = formatString("%s at offset %lld", what, static_cast<long long>(fileOffset + 4 + static_cast<int64_t>(at)));
        return false;
    };
    std::vector<C3DParameter> listed;
    size_t s = 0;
    while (true) {
        if (s + 2 > size) return fail(s, "record header past the end of the parameter section");
        const int8_t nameLength = static_cast<int8_t>(records[s]);
        const int8_t id = static_cast<int8_t>(records[s + 1]);
        if (nameLength == -128) return fail(s, "name length -128");
        const size_t L = static_cast<size_t>(std::abs(static_cast<int>(nameLength)));
        const bool locked = nameLength < 0;
        const size_t o = s + 2 + L;
        if (o + 2 > size) return fail(s, "record name past the end of the parameter section");
        const std::string name(reinterpret_cast<const char*>(&records[s + 2]), L);
        const int16_t D = static_cast<int16_t>(le16(&records[o]));
        if (id < 0) {
            C3DGroup g;
            g.id = static_cast<int8_t>(-id);
            g.name = name;
            g.locked = locked;
            if (o + 3 > size) return fail(s, "group description past the end of the parameter section");
            // Read as unsigned: a description longer than 127 characters is not
            // a reason to refuse the file.
            const size_t dl = records[o + 2];
            if (o + 3 + dl > size) return fail(s, "group description past the end of the parameter section");
            g.description.assign(reinterpret_cast<const char*>(&records[o + 3]), dl);
            if (groups.count(g.id)) {
                logWarning("C3D: group with ID %d already exists", g.id);
            } else {
                groups.emplace(g.id, std::move(g));
            }
        } else {
            logNote("processing c3d parameter %s", name.c_str());
            if (id == 0) break;
            if (o + 4 > size) return fail(s, "parameter header past the end of the parameter section");
            C3DParameter p;
            p.name = name;
            p.groupId = id;
            p.locked = locked;
            p.type = static_cast<int8_t>(records[o + 2]);
            p.dimensionCount = records[o + 3];
            if (p.dimensionCount > C3DParameter::MAX_DIMENSIONS)
                logWarning("c3d param: %s - %u params", name.c_str(), static_cast<unsigned>(p.dimensionCount));
            const size_t nd = std::min<size_t>(p.dimensionCount, C3DParameter::MAX_DIMENSIONS);
            if (o + 4 + nd > size) return fail(s, "parameter dimensions past the end of the parameter section");
            for (size_t d = 0; d < nd; ++d) p.dimensions[d] = records[o + 4 + d];
            // At most 255^6 elements: check against the section before multiplying on.
            size_t count = 1;
            for (size_t d = 0; d < nd; ++d) {
                count *= p.dimensions[d];
                if (count > size) return fail(s, "parameter with more elements than the parameter section holds");
            }
            size_t width = 0;
            if (p.type == C3DParameter::CHAR || p.type == C3DParameter::BYTE) width = 1;
            else if (p.type == C3DParameter::INT16) width = 2;
            else if (p.type == C3DParameter::FLOAT) width = 4;
            const size_t at = o + 4 + nd;
            if (at + count * width > size) return fail(s, "parameter data past the end of the parameter section");
            p.data.assign(count, 0u);
            logNote("param.data.size: %u", static_cast<unsigned>(count));
            for (size_t e = 0; e < count && width > 0; ++e) {
                const uint8_t* q = &records[at + e * width];
                p.data[e] = width == 1 ? q[0] : width == 2 ? le16(q) : le32(q);
            }
            listed.push_back(std::move(p));
        }
        if (D == 0) break;
        // A record pointing back (or at itself) would make the walk go round forever.
        if (D < 0) return fail(s, "record pointing backwards");
        s = o + static_cast<size_t>(D);
    }
    for (C3DParameter& p : listed) {
        auto g = groups.find(p.groupId);
        if (g == groups.end()) {
            logWarning("C3D: group with ID %d does not exist, when trying to insert parameter '%s'\n", p.groupId,
                       p.name.c_str());
            continue;
        }
        g->second.parameters.push_back(std::move(p));
        logParameter(g->second, g->second.parameters.back());
    }
    return true;
}

void C3DParameterSection::logParameter(const C3DGroup& group, const C3DParameter& p) const {
    if (logLevel.load() < LOG_NOTE) return; // the value texts cost more than the parse
    const char* tn = typeName(p.type);
    const char* gn = group.name.c_str();
    const char* pn = p.name.c_str();
    auto element = [&](size_t i) -> std::string {
        if (p.type == C3DParameter::BYTE) return formatString("%d ", static_cast<int>(p.byteAt(i)));
        if (p.type == C3DParameter::INT16) return formatString("%d ", static_cast<int>(p.int16At(i)));
        if (p.type == C3DParameter::FLOAT) return formatString("%g ", static_cast<double>(p.floatAt(i)));
        return std::string();
    };
    if (p.dimensionCount == 0) {
        if (p.type == C3DParameter::CHAR) logNote("C3D: adding scalar %s '%s:%s'\t%c", tn, gn, pn, p.charAt(0));
        else if (p.type == C3DParameter::BYTE) logNote("C3D: adding scalar %s '%s:%s'\t%d", tn, gn, pn, p.byteAt(0));
        else if (p.type == C3DParameter::INT16) logNote("C3D: adding scalar %s '%s:%s'\t%d", tn, gn, pn, p.int16At(0));
        else if (p.type == C3DParameter::FLOAT)
            logNote("C3D: adding scalar %s '%s:%s'\t%g", tn, gn, pn, static_cast<double>(p.floatAt(0)));
    } else if (p.dimensionCount == 1) {
        std::string values;
        if (p.type == C3DParameter::CHAR) values = p.charRow(0);
        else
            for (size_t i = 0; i < p.data.size(); ++i) values += element(i);
        logNote("C3D: adding %d-vector %s '%s:%s'\t%s", p.dimensions[0], tn, gn, pn, values.c_str());
    } else if (p.dimensionCount == 2) {
        std::string values = p.dimensions[1] == 1 ? "\t" : "\n";
        for (size_t j = 0; j < p.dimensions[1]; ++j) {
            if (p.type == C3DParameter::CHAR) values += p.charRow(j);
            else
                for (size_t i = 0; i < p.dimensions[0]; ++i) values += element(j * p.dimensions[0] + i);
            values += "\n";
        }
        logNote("C3D: adding %dx%d matrix %s '%s:%s'%s", p.dimensions[0], p.dimensions[1], tn, gn, pn,
                values.c_str());
    } else {
        logNote("C3D: adding %d tensor %s '%s:%s'", p.dimensionCount, tn, gn, pn);
    }
}

const C3DParameter* C3DParameterSection::find(const std::string& group, const std::string& name) const {
    for (const auto& g : groups) {
        if (g.second.name != group) continue;
        for (const C3DParameter& p : g.second.parameters)
            if (p.name == name) return &p;
        return nullptr;
    }
    return nullptr;
}

void readC3DCurves(const std::string& path, std::vector<std::vector<float>>& rows) {
    int error = 0;
    if (!platform::isRegularFile(path, error) && error < 0)
        raiseError("unable to open %s: %s", path.c_str(), platform::fileErrorText(error).c_str());
    std::ifstream ifs(path, std::ios::binary);
    VELLIM_CHECK(ifs.is_open());
    unsigned nCurves = 0;
    std::string line;
    // Plain lines: a comment line is an empty row, one frame like any other.
    while (std::getline(ifs, line)) {
        const std::vector<std::string> tokens = splitString(line, " \t\n\r", true);
        if (nCurves == 0 && tokens.size() >= 2) nCurves = static_cast<unsigned>(tokens.size() - 1);
        std::printf("curvesData: %u, tokens: %u, nCurves: %u\n", static_cast<unsigned>(rows.size()),
                    static_cast<unsigned>(tokens.size()), nCurves);
        std::vector<float> row;
        for (size_t t = 1; t < tokens.size(); ++t) {
            const char* text = tokens[t].c_str();
            char* end = nullptr;
            errno = 0;
            const float v = std::strtof(text, &end);
            row.push_back(end == text ? std::numeric_limits<float>::max() : v);
        }
        rows.push_back(std::move(row));
        VELLIM_CHECK(tokens.size() - 1 == nCurves || tokens.size() <= 1);
    }
}

bool readC3D(std::shared_ptr<Skeleton> skeleton, const std::string& path, int64_t startTime, double frameStep,
             const std::vector<std::string>& markerNames, std::vector<std::shared_ptr<MarkerBuffer>>& markerBuffers,
             std::vector<std::string>& labels, const std::string& curvesPath,
             std::vector<std::vector<float>>* curves) {
    const char* file_name = path.c_str();
    int64_t fileSize = 0;
    int openError = 0;
    FileCloser file{platform::openRegularStream(path, openError)};
    if (!file.f && openError < 0)
        raiseError("unable to open %s: %s", path.c_str(), platform::fileErrorText(openError).c_str());
    if (!file.f) raiseError("unable to open %s", path.c_str());
    FileWindow window(file.f);
    if (!window.open(fileSize)) {
        logWarning("C3D: %s cannot be read whole (%lld bytes; at most %lld are read)", file_name,
                   static_cast<long long>(fileSize), static_cast<long long>(MAX_FILE_BYTES));
        return false;
    }
    // Bytes [at, at + n) of the file, or null when they are not all there;
    // valid until the next call.
    auto bytesAt = [&](int64_t at, size_t n) -> const uint8_t* { return window.at(at, n); };

    const uint8_t* headerBytes = bytesAt(0, C3DHeaderBlock::SIZE);
    if (!headerBytes) {
        logWarning("C3D: %s is shorter than its 512-byte header", file_name);
        return false;
    }
    C3DHeaderBlock header;
    if (!header.parse(headerBytes)) raiseError("magic number is %x and not 0x50\n", header.magic);

    std::vector<std::vector<float>> curveRows;
    const bool withCurves = !curvesPath.empty() && curves;
    if (withCurves) readC3DCurves(curvesPath, curveRows);

    if (header.firstParameterBlock == 0) {
        logWarning("C3D: %s names parameter block 0 at offset 0", file_name);
        return false;
    }
    const int64_t sectionStart = (static_cast<int64_t>(header.firstParameterBlock) - 1) * BLOCK;
    const uint8_t* sectionHeader = bytesAt(sectionStart, 4);
    if (!sectionHeader) {
        logWarning("C3D: %s ends before its parameter section at offset %lld", file_name,
                   static_cast<long long>(sectionStart));
        return false;
    }
    const uint8_t blockCount = sectionHeader[2];
    const uint8_t processor = sectionHeader[3];
    if (processor == C3DParameterSection::DEC || processor == C3DParameterSection::MIPS) {
        logWarning("C3D: file format is not intel, is %s\n", processor == C3DParameterSection::DEC ? "DEC" : "MIPS");
        return false;
    }
    if (processor != C3DParameterSection::INTEL) raiseError("unknown file format %d %d\n", processor, blockCount);
    if (blockCount == 0) {
        logWarning("C3D: %s has a parameter section of 0 blocks at offset %lld", file_name,
                   static_cast<long long>(sectionStart + 2));
        return false;
    }
    const uint8_t* sectionBytes = bytesAt(sectionStart + 4, blockCount * BLOCK - 4);
    std::vector<uint8_t> records;
    if (sectionBytes) records.assign(sectionBytes, sectionBytes + (blockCount * BLOCK - 4));
    if (!sectionBytes) {
        logWarning("C3D: %s ends inside its parameter section (offset %lld, %u blocks)", file_name,
                   static_cast<long long>(sectionStart), static_cast<unsigned>(blockCount));
        return false;
    }
    C3DParameterSection section;
    section.fileOffset = sectionStart;
    std::string error;
    if (!section.parse(records, error)) {
        logWarning("C3D: %s refused: %s", file_name, error.c_str());
        return false;
    }

    auto int16Of = [&](const char* g, const char* n, int fallback) {
        const C3DParameter* p = section.find(g, n);
        return p ? static_cast<int>(p->int16At(0)) : fallback;
    };
    auto floatOf = [&](const char* g, const char* n, float fallback) {
        const C3DParameter* p = section.find(g, n);
        return p ? p->floatAt(0) : fallback;
    };

    // Points.
    const int used = int16Of("POINT", "USED", 0);
    unsigned P = header.pointCount;
    if (used != header.pointCount) {
        logWarning("C3D: POINT:USED = %d while the header says it is %d", used, header.pointCount);
        P = std::max<unsigned>(static_cast<uint16_t>(used), header.pointCount);
    }
    const float scale = floatOf("POINT", "SCALE", 1.0f);
    const bool floatForm = scale < 0.0f;
    const C3DParameter* unitsParam = section.find("POINT", "UNITS");
    // Without UNITS the coordinates are taken as millimetres, the usual unit.
    const std::string units = unitsParam ? unitsParam->charRow(0) : std::string("mm");
    float unitFactor;
    if (units == "mm" || units == "mm  ") unitFactor = 1.0f;
    else if (units == "cm") unitFactor = 10.0f;
    else if (units == "m") unitFactor = 1000.0f;
    else if (units == "inch") unitFactor = 25.4f;
    else unitFactor = static_cast<float>(1.0 / std::fabs(static_cast<double>(scale)));
    const float rate = floatOf("POINT", "RATE", 1.0f);
    if (!(rate > 0.0f) || !std::isfinite(rate)) {
        logWarning("C3D: %s refused: POINT:RATE %g is not a positive frame rate", file_name, static_cast<double>(rate));
        return false;
    }
    const double fileStep = 1000000.0 / static_cast<double>(rate);
    if (frameStep < 0.0) frameStep = fileStep;
    if (!(frameStep > 0.0) || !std::isfinite(frameStep)) {
        logWarning("C3D: %s: frame step %g is not a positive time", file_name, frameStep);
        return false;
    }
    logNote("C3D: frameStep %g", frameStep);
    const C3DParameter* framesParam = section.find("POINT", "FRAMES");
    const unsigned frames = framesParam ? static_cast<uint16_t>(framesParam->int16At(0)) : 0u;
    logNote("C3D: numPoints: %d, units: '%s' (%u), scale %g, frame rate: %g, frames: %d", P, units.c_str(),
            static_cast<unsigned>(units.size()), static_cast<double>(unitFactor), static_cast<double>(rate), frames);
    // Times must stay inside int64 and the output inside a sane count.
    const double lastTime = static_cast<double>(startTime) + static_cast<double>(frames) * fileStep;
    if (std::fabs(lastTime) > 9.0e18 || static_cast<double>(frames) * fileStep / frameStep > MAX_OUTPUT_FRAMES) {
        logWarning("C3D: %s refused: %u frames at %g us onto %g us exceed the time range", file_name, frames, fileStep,
                   frameStep);
        return false;
    }

    labels.assign(P, std::string());
    std::vector<std::string> descriptions(P);
    if (const C3DParameter* p = section.find("POINT", "LABELS"))
        for (size_t i = 0; i < std::min<size_t>(P, p->dimensions[1]); ++i) labels[i] = trimRight(p->charRow(i));
    // The descriptions only go into the log.
    const bool notes = logLevel.load() >= LOG_NOTE;
    if (const C3DParameter* p = notes || skeleton ? section.find("POINT", "DESCRIPTIONS") : nullptr)
        for (size_t i = 0; i < std::min<size_t>(P, p->dimensions[1]); ++i)
            descriptions[i] = trimRight(p->charRow(i));

    // Up axis onto +Y; -Y (left open by the format) turns by pi about X.
    int upAxis = 1, upSign = 1;
    const C3DParameter* yScreen = section.find("POINT", "Y_SCREEN");
    if (yScreen && yScreen->type == C3DParameter::CHAR && yScreen->dimensionCount == 1 &&
        yScreen->dimensions[0] == 2) {
        const char sign = static_cast<char>(yScreen->charAt(0));
        const char axis = static_cast<char>(yScreen->charAt(1));
        const int a = (axis == 'X' || axis == 'x') ? 0 : (axis == 'Y' || axis == 'y') ? 1 : (axis == 'Z' || axis == 'z') ? 2 : -1;
        if (a < 0 || (sign != '+' && sign != '-')) {
            logWarning("C3D: unrecognized up-axis. assuming +Y.");
        } else {
            logNote("C3D: up is %c%c", sign, axis);
            upAxis = a;
            upSign = sign == '-' ? -1 : 1;
        }
    }
    auto rotate = [&](float x, float y, float z) -> Float3 {
        if (upAxis == 0) return upSign > 0 ? Float3{-y, x, z} : Float3{y, -x, z};
        if (upAxis == 2) return upSign > 0 ? Float3{x, z, -y} : Float3{x, -z, y};
        if (upSign < 0) return Float3{x, -y, -z};
        return Float3{x, y, z};
    };
    for (unsigned i = 0; i < P; ++i) logNote("C3D: point %s %s", labels[i].c_str(), descriptions[i].c_str());

    // Rotations are read past.
    const int Q = std::max(0, int16Of("ROTATION", "USED", 0));
    if (notes) {
        std::vector<std::string> rl(static_cast<size_t>(Q)), rd(static_cast<size_t>(Q));
        if (const C3DParameter* p = section.find("ROTATION", "LABELS"))
            for (size_t i = 0; i < std::min<size_t>(rl.size(), p->dimensions[1]); ++i) rl[i] = trimRight(p->charRow(i));
        if (const C3DParameter* p = section.find("ROTATION", "DESCRIPTIONS"))
            for (size_t i = 0; i < std::min<size_t>(rd.size(), p->dimensions[1]); ++i) rd[i] = trimRight(p->charRow(i));
        for (size_t i = 0; i < rl.size(); ++i) logNote("C3D: rotations %s %s", rl[i].c_str(), rd[i].c_str());
    }

    // Which points become markers.
    std::vector<int> attach(P, -1);
    const int skeletonMarkers = skeleton ? skeleton->getNumMarkers() : 0;
    // Where each label's part after its last ':' begins, found once.
    std::vector<size_t> tails(P);
    for (unsigned i = 0; i < P; ++i) {
        const size_t colon = labels[i].rfind(':');
        tails[i] = colon == std::string::npos ? std::string::npos : colon + 1;
    }
    // Every name is tried against every label, and labels often share a long
    // first part ("Marker_1" ... "Marker_54"): the name's last character is
    // compared before the whole.
    auto beginsWith = [](const char* text, size_t length, const std::string& name) {
        const size_t n = name.size();
        return length >= n && (n == 0 || (text[n - 1] == name[n - 1] && std::memcmp(text, name.data(), n) == 0));
    };
    auto labelMatches = [&](unsigned i, const std::string& name) {
        const std::string& l = labels[i];
        if (beginsWith(l.data(), l.size(), name)) return true;
        const size_t t = tails[i];
        return t != std::string::npos && beginsWith(l.data() + t, l.size() - t, name);
    };
    for (int m = 0; m < skeletonMarkers && m < 10000; ++m) {
        const std::string& name = skeleton->markers[static_cast<size_t>(m)].name;
        for (unsigned i = 0; i < P; ++i)
            if (labelMatches(i, name)) {
                attach[i] = m;
                break;
            }
    }
    for (size_t k = 0; k < markerNames.size(); ++k)
        for (unsigned i = 0; i < P; ++i)
            if (labelMatches(i, markerNames[k])) {
                attach[i] = 10000 + static_cast<int>(k);
                break;
            }
    for (unsigned i = 0; i < P; ++i) {
        if (!skeleton) {
            logNote("C3D: selected marker '%s'", labels[i].c_str());
        } else if (attach[i] == -1) {
            logWarning("C3D: there is no attachment point for marker '%s' %s on the skeleton", labels[i].c_str(),
                       descriptions[i].c_str());
        } else if (attach[i] < skeletonMarkers) {
            logNote("C3D: attached marker '%s' from C3D file to marker %d (%s) on skeleton", labels[i].c_str(),
                    attach[i], skeleton->markers[static_cast<size_t>(attach[i])].name.c_str());
        } else {
            logNote("C3D: weird marker '%s' to %d", labels[i].c_str(), attach[i]);
        }
    }

    // Every output frame copies the markers of its file frame: a frame step far
    // below the file's would ask for more memory than any real use needs.
    const size_t selected = static_cast<size_t>(std::count_if(attach.begin(), attach.end(), [](int a) { return a != -1; }));
    const double outputs = frames ? std::floor(static_cast<double>(frames - 1) * fileStep / frameStep) + 1.0 : 0.0;
    if (outputs * static_cast<double>(std::max<size_t>(selected, 1)) > MAX_OUTPUT_MARKERS) {
        logWarning("C3D: %s refused: %g output frames of %zu markers are too many", file_name, outputs, selected);
        return false;
    }

    // Analog values per frame, read past.
    int64_t analogValues = 0;
    const int analogUsed = int16Of("ANALOG", "USED", 0);
    if (analogUsed != 0) {
        const float analogRate = floatOf("ANALOG", "RATE", rate);
        const float a = std::trunc(analogRate / rate * static_cast<float>(analogUsed));
        if (!(a >= 0.0f) || a > 16777216.0f) {
            logWarning("C3D: %s refused: %g analog values per frame", file_name, static_cast<double>(a));
            return false;
        }
        analogValues = static_cast<int64_t>(a);
    }

    const C3DParameter* dataStart = section.find("POINT", "DATA_START");
    if (!dataStart) {
        logWarning("C3D: %s has no POINT:DATA_START", file_name);
        return false;
    }
    const int64_t dataAt = (static_cast<int64_t>(static_cast<uint16_t>(dataStart->int16At(0))) - 1) * BLOCK;
    if (dataAt < 0) {
        logWarning("C3D: %s: point data offset %lld is not in the file", file_name, static_cast<long long>(dataAt));
        return false;
    }
    logNoteColored(2, "C3D: reading point data at offset %d", static_cast<int>(dataAt));
    if (withCurves) curves->clear();

    const size_t recordBytes = floatForm ? 16 : 8;
    const size_t pointsBytes = static_cast<size_t>(P) * recordBytes;
    const int64_t analogBytes = analogValues * (floatForm ? 4 : 2);
    // A frame's analog values longer than the whole file cannot be there: the
    // first frame is then cut short.
    const size_t frameBytes =
        pointsBytes + static_cast<size_t>(std::min<int64_t>(analogBytes, fileSize + 1));
    int64_t k = 0;
    auto outputTime = [&](int64_t n) {
        return static_cast<int64_t>(std::trunc(static_cast<double>(startTime) + static_cast<double>(n) * frameStep));
    };
    // The selected points in file order, with what each marker carries.
    struct Selected {
        size_t byteOffset;
        Marker marker;
        bool skeletonMarker;
    };
    std::vector<Selected> chosen;
    chosen.reserve(selected);
    for (unsigned i = 0; i < P; ++i) {
        if (attach[i] == -1) continue;
        Selected c;
        c.byteOffset = i * recordBytes;
        c.skeletonMarker = attach[i] < 10000;
        if (attach[i] >= 10000) {
            c.marker.joint = 0;
            c.marker.pointId = attach[i] - 10000;
        } else {
            const SkeletonMarker& sm = skeleton->markers[static_cast<size_t>(attach[i])];
            c.marker.joint = sm.parentJoint;
            c.marker.offset = sm.offset;
            c.marker.pointId = attach[i];
            c.marker.weight = sm.weight;
        }
        chosen.push_back(c);
    }
    const bool noteSkeletonMarkers = skeleton && notes;
    // The target of the point record at r; false for a point marked missing.
    auto decodePoint = [&](const uint8_t* r, Float3& target) {
        float x, y, z;
        if (floatForm) {
            x = leFloat(r), y = leFloat(r + 4), z = leFloat(r + 8);
            // The fourth word truncated to 32 bits with its upper half all
            // ones: w in (-65537, -1], looked at only for a point at the origin.
            if (x == 0.0f && y == 0.0f && z == 0.0f) {
                const float w = leFloat(r + 12);
                if (w <= -1.0f && w > -65537.0f) return false;
            }
        } else {
            const int16_t ix = static_cast<int16_t>(le16(r)), iy = static_cast<int16_t>(le16(r + 2)),
                          iz = static_cast<int16_t>(le16(r + 4));
            if (ix == 0 && iy == 0 && iz == 0 && r[6] == 0xFF && r[7] == 0xFF) return false;
            x = ix, y = iy, z = iz;
        }
        target = rotate(unitFactor * x, unitFactor * y, unitFactor * z);
        return true;
    };
    // Frames wait here, a chunk at a time, to be read and decoded into marker
    // buffers: the buffers' fresh memory and the copy out of the file are most
    // of a read's time, so a chunk of them is made by OpenCV's threads at once,
    // each thread reading its frames' point records by position.
    struct Pending {
        int64_t fileOffset;  // of its point records
        unsigned fileFrame;  // b, for the warning when it cannot be read
        size_t curvesBefore; // the curve rows of the frames before it
        int64_t firstOutput; // k of its first output frame
        int64_t outputs;     // 1 + the copies that later output frames on it take
    };
    // Output frames are consecutive: pending frame j's first one lands at slot
    // firstOutput - pending[0].firstOutput past the list's size at the flush.
    std::vector<Pending> pending;
    pending.reserve(CHUNK_FRAMES);
    const int fd = ::fileno(file.f);
    const size_t spanBytes = std::max(SPAN_BYTES, pointsBytes);
    // Bytes [at, at + n) of the file into to; false when they are not all there.
    auto readAt = [fd](int64_t at, size_t n, uint8_t* to) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(at + static_cast<int64_t>(got)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };
    // Makes the pending frames' marker buffers; false (with the warning given)
    // when a frame's records could not be read, the frames before it kept.
    auto flush = [&]() -> bool {
        if (pending.empty()) return true;
        const size_t base = markerBuffers.size();
        const int64_t first = pending.front().firstOutput;
        markerBuffers.resize(base + static_cast<size_t>(k - first));
        std::mutex failedMutex;
        std::exception_ptr failed;
        size_t failedAt = pending.size(), unreadAt = pending.size(); // the first frame of each failure
        auto make = [&](const cv::Range& r) {
            int j = r.start;
            try {
                std::unique_ptr<uint8_t[]> span;
                int spanFirst = r.start, spanEnd = r.start; // the pending frames span holds
                for (; j < r.end; ++j) {
                    const Pending& p = pending[static_cast<size_t>(j)];
                    if (j >= spanEnd) {
                        // The frames from j whose records lie within one span's bytes.
                        spanFirst = j;
                        spanEnd = j + 1;
                        while (spanEnd < r.end &&
                               static_cast<uint64_t>(pending[static_cast<size_t>(spanEnd)].fileOffset - p.fileOffset) <=
                                   spanBytes - pointsBytes)
                            ++spanEnd;
                        const int64_t last = pending[static_cast<size_t>(spanEnd - 1)].fileOffset;
                        if (!span) span.reset(new uint8_t[spanBytes]); // no zero fill: read before use
                        if (!readAt(p.fileOffset, static_cast<size_t>(last - p.fileOffset) + pointsBytes, span.get())) {
                            std::lock_guard<std::mutex> lock(failedMutex);
                            unreadAt = std::min(unreadAt, static_cast<size_t>(j));
                            return;
                        }
                    }
                    const uint8_t* records =
                        span.get() + (p.fileOffset - pending[static_cast<size_t>(spanFirst)].fileOffset);
                    auto out = std::make_shared<MarkerBuffer>(nullptr, chosen.size(), outputTime(p.firstOutput));
                    for (const Selected& c : chosen) {
                        Float3 target;
                        if (!decodePoint(records + c.byteOffset, target)) continue;
                        out->markers.push_back(c.marker);
                        out->markers.back().target = target;
                    }
                    const size_t at = base + static_cast<size_t>(p.firstOutput - first);
                    for (int64_t c = 1; c < p.outputs; ++c)
                        markerBuffers[at + static_cast<size_t>(c)] =
                            std::make_shared<MarkerBuffer>(out->markers, outputTime(p.firstOutput + c));
                    markerBuffers[at] = std::move(out);
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failedMutex);
                if (static_cast<size_t>(j) < failedAt) {
                    failedAt = static_cast<size_t>(j);
                    failed = std::current_exception();
                }
            }
        };
        const cv::Range all(0, static_cast<int>(pending.size()));
        if (pending.size() >= PARALLEL_FRAMES) {
            const LoopBody<decltype(make)> body(make);
            handOverRelease(&body);
            cv::parallel_for_(all, body);
            handOverAcquire(&body);
        } else {
            make(all);
        }
        const bool unread = unreadAt < pending.size();
        const unsigned unreadFrame = unread ? pending[unreadAt].fileFrame : 0u;
        const size_t unreadCurves = unread ? pending[unreadAt].curvesBefore : 0u;
        pending.clear();
        if (failed || unread) {
            // What was made in order before the first failed frame stays, as a
            // read cut short leaves the frames before it.
            const auto gap = std::find(markerBuffers.begin() + static_cast<std::ptrdiff_t>(base), markerBuffers.end(),
                                       nullptr);
            markerBuffers.erase(gap, markerBuffers.end());
            if (failed && failedAt < unreadAt) std::rethrow_exception(failed);
            if (withCurves) curves->resize(std::min(curves->size(), unreadCurves));
            logWarning("C3D: %s could not be read in the point data of frame %u", file_name, unreadFrame);
            return false;
        }
        return true;
    };
    for (unsigned b = 0; b < frames; ++b) {
        const int64_t at = dataAt + static_cast<int64_t>(b) * static_cast<int64_t>(frameBytes);
        const int64_t left = at < fileSize ? fileSize - at : 0;
        if (left < static_cast<int64_t>(pointsBytes)) {
            if (!flush()) return false;
            if (floatForm) raiseError("Failed to parse c3d file, unexpected eof...");
            logWarning("C3D: %s ends in the point data of frame %u", file_name, b);
            return false;
        }
        if (left < static_cast<int64_t>(frameBytes) || analogBytes > fileSize) {
            if (!flush()) return false;
            logWarning("C3D: %s ends in the analog data of frame %u", file_name, b);
            return false;
        }
        const int64_t frameTime =
            static_cast<int64_t>(std::trunc(static_cast<double>(startTime) + static_cast<double>(b) * fileStep));
        // A file frame that no output frame takes is not decoded.
        if (frameTime < outputTime(k)) continue;
        if (noteSkeletonMarkers) {
            const uint8_t* frameData = bytesAt(at, pointsBytes);
            if (!frameData) {
                if (!flush()) return false;
                logWarning("C3D: %s could not be read in the point data of frame %u", file_name, b);
                return false;
            }
            for (const Selected& c : chosen) {
                Float3 unused;
                if (c.skeletonMarker && decodePoint(frameData + c.byteOffset, unused)) {
                    const Joint* j = skeleton->getJoint(c.marker.joint);
                    logNote("marker at %s ~ %g", j ? j->name.c_str() : "", static_cast<double>(c.marker.weight));
                }
            }
        }
        Pending p{at, b, withCurves ? curves->size() : 0u, k, 0};
        if (withCurves && b < curveRows.size()) curves->push_back(curveRows[b]);
        ++k;
        ++p.outputs;
        // Further output frames on the same file frame carry copies.
        while (frameTime >= outputTime(k)) {
            if (withCurves && b < curveRows.size()) curves->push_back(curveRows[b]);
            ++k;
            ++p.outputs;
        }
        pending.push_back(p);
        if ((pending.size() >= CHUNK_FRAMES || k - pending.front().firstOutput >= static_cast<int64_t>(CHUNK_FRAMES)) &&
            !flush())
            return false;
    }
    if (!flush()) return false;
    logNote("C3D: c3dFrames: %u, markerBuffers: %zu (c3dFramestep: %g, framestep: %g)", frames, markerBuffers.size(),
            fileStep, frameStep);

    if (const C3DParameter* rotStart = section.find("ROTATION", "DATA_START")) {
        const int64_t rotAt = (static_cast<int64_t>(static_cast<uint16_t>(rotStart->int16At(0))) - 1) * BLOCK;
        logNoteColored(2, "C3D: reading rotation data at offset %d", static_cast<int>(rotAt));
        // Dropped records: only their presence is checked.
        const int64_t need = static_cast<int64_t>(Q) * 68 * frames;
        if (rotAt < 0 || fileSize - rotAt < need)
            raiseError("Failed to parse c3d file, unexpected eof...");
    }
    return true;
}
