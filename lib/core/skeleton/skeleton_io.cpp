// Reading and writing the skeleton file.
#include "core/skeleton/skeleton_io.h"
#include "core/stream/CNumericLocale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/TextLines.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

using textlines::is;

namespace {

// Size of the single line buffer. The reader's tokens are pointers into it, so reading another
// line ends the life of the tokens of the line before.
constexpr int LINE_BUFFER = 33000;
constexpr int COMPACT_GRID = 8;
// 8 x 8 x 8 cells. The number also serves as the mark of an outside cell in the compact form,
// because cell indices end at 511.
constexpr int COMPACT_GRID_CELLS = 512;
// Proxy levels a file may declare; the writer numbers them from 0 without gaps.
constexpr int MAX_PROXY_LEVELS = 256;

// The section that the following data lines belong to. Textures are consumed as soon as their
// header is met, so later lines in that state are skipped. Rejected is final: header() does not
// leave it, and the rest of the file is ignored.
enum class Section {
    None,
    Joints,
    Limits,
    Markers,
    Proxies,
    Textures,
    Handles,
    PreRotations,
    PostRotations,
    BindRotations,
    StreamJointNames,
    StreamJointOrientations,
    Rejected
};

bool endsWith(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// The test for an empty token is needed because strchr also finds the terminating zero of the
// allowed set.
bool oneCharOf(const char* token, const char* allowed) {
    return token[0] != 0 && token[1] == 0 && std::strchr(allowed, token[0]) != nullptr;
}

// Returns the fallback if the token does not start with a number; trailing text is ignored, so
// "12abc" gives 12. Callers choose a fallback that their own range check refuses or that has a
// meaning there.
int scanInt(const char* token, int fallback) {
    int v = fallback;
    std::sscanf(token, "%d", &v);
    return v;
}

// The pair values of one marker line, kept as read. They become matrix cells only in
// buildMarkerPairs, when the number of markers is known.
struct MarkerPairRow {
    std::vector<float> values; // first, second, first, second ...
};

// Line-driven reader: run() sends "BEGIN" lines to header(), which changes the section, and other
// lines to dataLine(), which hands them to the parser of that section. Joints come first because
// the later sections refer to them by name. What needs the complete file is left to finish().
class SkeletonReader {
public:
    SkeletonReader(Skeleton& s, VellimIStream& in, float scale) : skel(s), in(in), scale(scale) {}

    void run();

private:
    Skeleton& skel;
    VellimIStream& in;
    float scale;

    // The minor number of the file version, 7 to 13; it decides which sections and columns are
    // accepted.
    int version = 13;
    Section state = Section::None;
    // Whether positions in the current section are absolute or relative to their joint. Each
    // section header may change it, and some header forms leave the former value in place.
    bool global = true;
    int level = 0;
    int bodyPartCounter = 0;
    bool exportRootRead = false;
    // Rest position of each joint, in joint order. It turns absolute positions into offsets, so it
    // must grow by exactly one entry per joint.
    std::vector<Float3> jointWorld;
    // Positions in skel.limits of the limits that carry a grid. They are checked in finish(),
    // since a grid also needs the two limits after its own, which are read later.
    std::vector<size_t> gridLimits;
    // Number of proxies at the time of the last texture section, compared with the final number in
    // finish().
    size_t textureCount = 0;
    std::vector<MarkerPairRow> pairRows;
    bool anyPairs = false;
    std::vector<char> buffer = std::vector<char>(LINE_BUFFER);
    std::vector<char*> tok;

    void readHeader();
    void header();
    void dataLine();
    void jointLine();
    void limitLine();
    void markerLine();
    void proxyLine();
    void handleLine();
    void textures(const char* kind);
    void rotationLine(bool pre);
    void finish();
    void buildMarkerPairs();

    Float3 readPosition(size_t first) const {
        // The scale applies to lengths. With a scale of 10 the text "1.5" becomes 15; axes and
        // rotations are read without it.
        return Float3{parseFloat(tok[first]) * scale, parseFloat(tok[first + 1]) * scale,
                      parseFloat(tok[first + 2]) * scale};
    }
    // Local offset of a point given on a line, relative to joint j.
    Float3 toLocal(const Float3& p, int j) const {
        // Subtracts the joint's rest position without any rotation. In local mode the point is
        // already an offset and is returned as it is.
        if (!global || j < 0 || static_cast<size_t>(j) >= jointWorld.size()) return p;
        return skelmath::sub(p, jointWorld[static_cast<size_t>(j)]);
    }
};

void SkeletonReader::readHeader() {
    char word[21] = {0}, ver[21] = {0};
    // The width 20 leaves room for the terminating zero in the 21-character arrays.
    if (!in.scanf(2, "%20s %20s\n", word, ver))
        raiseError("loadSkeleton: Invalid header, expecting: Skeleton v0.x, found %s %s", word, ver);
    if (std::strcmp(word, "Skeleton") != 0)
        raiseError("loadSkeleton: Invalid header, expecting: Skeleton v0.x, found %s %s", word, ver);
    static const char* const tooOld[] = {"v0.1", "v0.2", "v0.3", "v0.4", "v0.5", "v0.6"};
    for (const char* v : tooOld)
        if (is(ver, v)) raiseError("loadSkeleton: Too old skeleton version: found %s %s", word, ver);
    static const char* const known[] = {"v0.7", "v0.8", "v0.9", "v0.10", "v0.11", "v0.12", "v0.13"};
    for (int k = 0; k < 7; ++k)
        if (is(ver, known[k])) {
            // The table starts at v0.7, so its index plus 7 is the minor number: "v0.12" is entry
            // 5 and gives 12.
            version = 7 + k;
            return;
        }
    // A version that is neither known nor too old is read with the rules of v0.13 instead of being
    // refused.
    logWarning("loadSkeleton: Unknown header version: found %s %s, trying to continue as v0.13", word, ver);
    version = 13;
}

void SkeletonReader::run() {
    skel.joints.clear();
    skel.markers.clear();
    skel.proxies.clear();
    skel.hierarchy.clear();
    skel.virtualDofs.clear();
    skel.handles.clear();
    // The pair matrices belong to the markers, which are read anew.
    skel.markerPairFirst = FloatMatrix();
    skel.markerPairSecond = FloatMatrix();

    readHeader();
    while (!in.eof()) {
        if (!in.gets(buffer.data(), LINE_BUFFER)) break;
        // Comments starting with "//" are cut off here, but "#" is kept as a token because the
        // version line begins with it.
        textlines::split(buffer.data(), tok, true, false);
        if (tok.empty()) continue;
        // Only a "#" standing alone marks such a line. "#text" without a space is one token and
        // goes to the current section as data.
        if (is(tok[0], "#")) {
            if (tok.size() >= 3 && is(tok[1], "version")) {
                skel.version = tok[2];
                logNote("skeleton version set: %s", tok[2]);
            }
            continue;
        }
        if (is(tok[0], "BEGIN"))
            header();
        else
            dataLine();
    }
    finish();
}

// Enforces the order of sections: joints first, limits directly after joints, textures directly
// after proxies; markers, handles and proxies may follow any accepted section. writeSkeleton has
// to emit them in an order that passes here.
void SkeletonReader::header() {
    const size_t n = tok.size();
    auto token = [&](size_t i) { return i < n ? tok[i] : ""; };
    if (state == Section::None && n >= 2 && is(tok[1], "joints")) {
        state = Section::Joints;
        // A joints header without a mode means global, whereas markers and handles without a mode
        // are taken as local.
        global = n == 3 ? is(tok[2], "global") : true;
        return;
    }
    if (state == Section::Rejected) {
        logWarning("loadSkeleton: found invalid skeleton header:\n %s", tok[0]);
        return;
    }
    if (state == Section::Joints && version >= 8 && n == 2 && is(tok[1], "limits")) {
        state = Section::Limits;
        return;
    }
    if (state != Section::None && n >= 2 && is(tok[1], "markers")) {
        if (version < 9) raiseError("loadSkeleton: found marker section in old file version, this should not happen\n");
        state = Section::Markers;
        // A second marker section replaces the first. The pair rows are cleared with the markers,
        // because row i belongs to marker i.
        skel.markers.clear();
        pairRows.clear();
        anyPairs = false;
        global = n == 3 && is(tok[2], "global");
        return;
    }
    if (state != Section::None && n >= 2 && is(tok[1], "handles")) {
        if (version < 10) raiseError("loadSkeleton: found marker section in old file version, this should not happen\n");
        state = Section::Handles;
        skel.handles.clear();
        global = is(token(2), "global");
        return;
    }
    if (state != Section::None && n >= 2 && is(tok[1], "proxies")) {
        state = Section::Proxies;
        // Each proxy section starts new lists. The proxies of the level before survive because
        // textures() has already copied them into the hierarchy.
        skel.proxies.clear();
        skel.origProxies.clear();
        // Version 7 has no levels. Later versions take mode and level from the five-word form
        // only; any other form keeps the values from before.
        if (version == 7) {
            if (n == 3) global = is(tok[2], "global");
        } else if (n == 5 && is(tok[3], "level")) {
            global = is(tok[2], "global");
            level = parseInt(tok[4]);
        }
        return;
    }
    if (state == Section::Proxies && n >= 3 && is(tok[1], "textures")) {
        state = Section::Textures;
        if (version >= 8 && n == 5 && is(tok[3], "level")) level = parseInt(tok[4]);
        // tok points into the line buffer, which the texture reads reuse.
        const std::string kind = tok[2];
        textures(kind.c_str());
        return;
    }
    if (n >= 2) {
        // These sections hold no positions and need no particular place in the file, so the
        // section reached so far is not tested.
        static const struct {
            const char* word;
            Section section;
        } tables[] = {{"preRotations", Section::PreRotations},
                      {"postRotations", Section::PostRotations},
                      {"bindRotations", Section::BindRotations},
                      {"streamJointNames", Section::StreamJointNames},
                      {"streamJointOrientations", Section::StreamJointOrientations}};
        for (const auto& t : tables)
            if (is(tok[1], t.word)) {
                state = t.section;
                return;
            }
    }
    // An unknown header gives up on the remainder: the lines after it could not be assigned to any
    // section. What has been read so far is still completed by finish().
    logWarning("loadSkeleton: found invalid skeleton header:\n %s", tok[0]);
    state = Section::Rejected;
}

void SkeletonReader::dataLine() {
    switch (state) {
    case Section::None:
        logWarning("loadSkeleton: expected BEGIN joints, found:\n %s", tok[0]);
        return;
    case Section::Textures:
    case Section::Rejected:
        return;
    case Section::Joints:
        jointLine();
        return;
    case Section::Limits:
        limitLine();
        return;
    case Section::Markers:
        markerLine();
        return;
    case Section::Proxies:
        proxyLine();
        return;
    case Section::Handles:
        handleLine();
        return;
    case Section::PreRotations:
        rotationLine(true);
        return;
    case Section::PostRotations:
        rotationLine(false);
        return;
    case Section::BindRotations: {
        if (tok.size() != 4) raiseError("loadSkeleton: found invalid bind-rotation description:\n %s", tok[0]);
        skel.bindRotations.push_back(Float4{parseFloat(tok[0]), parseFloat(tok[1]), parseFloat(tok[2]), parseFloat(tok[3])});
        return;
    }
    case Section::StreamJointNames:
        if (tok.size() != 2) raiseError("loadSkeleton: found invalid joint streaming name:\n %s", tok[0]);
        skel.streamJointNames[tok[0]] = tok[1];
        return;
    case Section::StreamJointOrientations:
        if (tok.size() != 5) raiseError("loadSkeleton: found invalid joint streaming orientation:\n %s", tok[0]);
        skel.streamJointOrientations[tok[0]] =
            Float4{parseFloat(tok[1]), parseFloat(tok[2]), parseFloat(tok[3]), parseFloat(tok[4])};
        return;
    }
}

void SkeletonReader::jointLine() {
    const size_t n = tok.size();
    // Nine columns are required: name, parent, type, three for the position and three for the
    // axis. The axis type and the keywords may follow.
    if (n < 9) raiseError("loadSkeleton: found invalid joint description:\n %s", tok[0]);
    Joint j;
    j.setName(tok[0]);
    if (is(tok[1], "-1")) {
        j.parent = -1;
    } else {
        // The lookup sees the joints read so far, so a parent must stand before its children in
        // the file and has the smaller index.
        j.parent = skel.getJointIndex(tok[1]);
        if (j.parent < 0) raiseError("loadSkeleton: joint does not have a valid parent:\n %s", tok[0]);
    }
    if (!oneCharOf(tok[2], "rtsav")) raiseError("loadSkeleton: joint does not have a valid type:\n %s", tok[0]);
    j.type = tok[2][0];
    const Float3 position = readPosition(3);
    j.setAxis(Float3{parseFloat(tok[6]), parseFloat(tok[7]), parseFloat(tok[8])});
    if (n > 9) {
        if (!oneCharOf(tok[9], "-xyzd")) raiseError("loadSkeleton: joint axis does not have a valid type:\n %s", tok[0]);
        j.axisType = tok[9][0];
    }
    bool bodyPart = false;
    // Taken before the joint is added, so it is the index the joint is about to get.
    const int index = skel.getNumJoints();
    // Keywords start after the axis type. A line that has keywords must therefore give the axis
    // type as well.
    for (size_t k = 10; k < n; ++k) {
        if (is(tok[k], "exportRoot")) {
            if (exportRootRead) raiseError("loadSkeleton: exportRoot set more than once:\n%s\nalready set to ", tok[0]);
            exportRootRead = true;
            skel.exportRoot = index;
        } else if (is(tok[k], "bodyPart")) {
            bodyPart = true;
        } else {
            raiseError("loadSkeleton: found invalid keyword:\n%s", tok[0]);
        }
    }
    // A marked joint opens a new body part and its descendants inherit the number until another
    // marked joint. The first mark gives 1 and the next 2; a root without a mark gets 0.
    if (bodyPart)
        j.bodyPart = ++bodyPartCounter;
    else
        j.bodyPart = j.parent >= 0 ? skel.joints[static_cast<size_t>(j.parent)].bodyPart : 0;

    const Float3 parentWorld = j.parent >= 0 ? jointWorld[static_cast<size_t>(j.parent)] : Float3{0, 0, 0};
    // With the parent at (0, 10, 0), the global position (0, 14, 0) gives the offset (0, 4, 0). In
    // local mode the file holds (0, 4, 0) and the world position is the sum, (0, 14, 0). Both ways
    // store one of each.
    if (global) {
        j.offset = skelmath::sub(position, parentWorld);
        jointWorld.push_back(position);
    } else {
        j.offset = position;
        jointWorld.push_back(skelmath::add(position, parentWorld));
    }
    skel.addJoint(j);
}

void SkeletonReader::limitLine() {
    const size_t n = tok.size();
    if (n < 4) raiseError("loadSkeleton: found invalid limit description:\n %s", tok[0]);
    JointLimit limit;
    limit.enabled = true;
    // "L-0.5" is a linear limit with weight 0.5, while a plain "0.5" is quadratic. A negative
    // weight such as "-0.5" does not begin with "L" and is read as a number.
    if (tok[1][0] == 'L' && tok[1][1] == '-') {
        limit.weight = parseFloat(tok[1] + 2);
        limit.limitLossFunction = JointLimit::LINEAR;
    } else {
        limit.weight = parseFloat(tok[1]);
        limit.limitLossFunction = JointLimit::QUADRATIC;
    }
    limit.lower = parseFloat(tok[2]);
    limit.upper = parseFloat(tok[3]);

    bool hasGrid = false;
    if (n > 4 && (is(tok[4], "gridLimits") || is(tok[4], "rvLimits"))) {
        hasGrid = true;
        limit.rvLimits = is(tok[4], "rvLimits");
        // The sign of the first number tells the two grid forms apart. The compact form starts
        // with a cell number, which the writer makes 0 or 512 for the first cell, while the
        // run-length form starts with the negated first dimension.
        const int first = n > 5 ? scanInt(tok[5], 0) : 0;
        if (n > 5 && first < 0) {
            // Run-length form of a grid of any size: -N0 N1 N2, then runs of
            // alternating admissible and outside cells, the admissible first.
            if (n < 8) raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
            // Negated in 64 bits, because the smallest int has no positive counterpart in 32 bits.
            const int64_t dims[3] = {-static_cast<int64_t>(first), scanInt(tok[6], 0), scanInt(tok[7], 0)};
            int64_t total = 1;
            for (int64_t d : dims) {
                if (d < 1 || d > MAX_GRID_DIMENSION)
                    raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
                total *= d;
            }
            // The size is limited before the cells are allocated, so a wrong number in the file
            // cannot ask for a huge block.
            if (total > MAX_GRID_CELLS) raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
            limit.gridSize = Int3{static_cast<int32_t>(dims[0]), static_cast<int32_t>(dims[1]), static_cast<int32_t>(dims[2])};
            limit.gridCells.assign(static_cast<size_t>(total), GridCell{0, 0});
            size_t k = 8;
            int64_t filled = 0;
            bool admissible = true;
            // For 8 cells the runs "3 5" make cells 0 to 2 admissible, each referring to itself,
            // and cells 3 to 7 outside with the reference 8, one past the last cell. A grid that
            // begins outside has a first run of 0.
            while (filled < total) {
                if (k >= n) raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
                const int run = scanInt(tok[k++], -1);
                // A token that is no number comes back as -1 and is refused here like a negative
                // run or one that passes the end of the grid. A run of 0 is valid and just
                // switches the kind of cell.
                if (run < 0 || run > total - filled)
                    raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
                for (int r = 0; r < run; ++r, ++filled) {
                    GridCell& c = limit.gridCells[static_cast<size_t>(filled)];
                    c.type = admissible ? GRID_INSIDE : GRID_OUTSIDE;
                    c.ref = admissible ? static_cast<int32_t>(filled) : static_cast<int32_t>(total);
                }
                admissible = !admissible;
            }
            // Three scale values may follow the last run. If fewer than three tokens are left,
            // none is read.
            if (k + 3 <= n)
                for (int a = 0; a < 3; ++a) std::sscanf(tok[k + static_cast<size_t>(a)], "%g", &limit.gridScale[static_cast<size_t>(a)]);
        } else {
            // Five leading columns and 512 cells make at least 517 tokens; with the three scale
            // values there are 520.
            if (n < 5 + COMPACT_GRID_CELLS)
                raiseError("loadSkeleton: invalid grid limits for joint %s", tok[0]);
            limit.gridSize = Int3{COMPACT_GRID, COMPACT_GRID, COMPACT_GRID};
            limit.gridCells.resize(COMPACT_GRID_CELLS);
            for (int k = 0; k < COMPACT_GRID_CELLS; ++k) {
                const int v = scanInt(tok[5 + static_cast<size_t>(k)], -1);
                // A cell is admissible exactly when it names itself: the value 5 at cell 5 is
                // inside, 512 at cell 5 is outside. The value is kept as the cell's reference in
                // both cases.
                limit.gridCells[static_cast<size_t>(k)] = GridCell{v == k ? GRID_INSIDE : GRID_OUTSIDE, v};
            }
            if (n >= 5 + COMPACT_GRID_CELLS + 3)
                for (int a = 0; a < 3; ++a)
                    std::sscanf(tok[5 + COMPACT_GRID_CELLS + static_cast<size_t>(a)], "%g", &limit.gridScale[static_cast<size_t>(a)]);
        }
    } else if (n > 4 && (is(tok[4], "polyLower") || is(tok[4], "polyUpper")) && (n == 10 || n == 16)) {
        // A group has six tokens: keyword, joint, minimum, maximum, offset and slope. One group
        // ends at token 10 and two at token 16, the two lengths accepted above.
        for (size_t g = 4; g + 6 <= n; g += 6) {
            const int joint = skel.getJointIndex(tok[g + 1]);
            const float v[4] = {parseFloat(tok[g + 2]), parseFloat(tok[g + 3]), parseFloat(tok[g + 4]), parseFloat(tok[g + 5])};
            if (is(tok[g], "polyLower")) {
                limit.polyLowerJoint = joint;
                limit.polyLowerMin = v[0];
                limit.polyLowerMax = v[1];
                limit.polyLowerOffset = v[2];
                limit.polyLowerSlope = v[3];
            } else {
                limit.polyUpperJoint = joint;
                limit.polyUpperMin = v[0];
                limit.polyUpperMax = v[1];
                limit.polyUpperOffset = v[2];
                limit.polyUpperSlope = v[3];
            }
        }
    }
    // A limit without a grid gets a neutral scale of 1.
    if (!hasGrid) limit.gridScale = Float3{1, 1, 1};

    limit.jointIndex = skel.getJointIndex(tok[0]);
    // An unknown joint is not an error here. A translation name is kept under "__proxy" plus the
    // name, without its grid; any other limit is dropped with a warning.
    if (limit.jointIndex < 0) {
        if (endsWith(tok[0], "_tx") || endsWith(tok[0], "_ty") || endsWith(tok[0], "_tz")) {
            // Translation joints of proxies are inserted later; their limits wait by name.
            limit.gridCells.clear();
            limit.gridSize = Int3{0, 0, 0};
            skel.proxyLimits[std::string("__proxy") + tok[0]] = limit;
        } else {
            logWarning("loadSkeleton: unrecognized limit target:\n %s", tok[0]);
        }
        return;
    }
    // Noted before the push, so the stored number is the position the limit is about to take.
    if (hasGrid) gridLimits.push_back(skel.limits.size());
    skel.limits.push_back(limit);
}

void SkeletonReader::markerLine() {
    const size_t n = tok.size();
    // Up to version 11 a marker line ends after the optional "locked"; the pair values came with
    // version 12 and lengthen it.
    if (n < 5 || (version < 12 && n > 6)) raiseError("loadSkeleton: found invalid marker description:\n %s", tok[0]);
    SkeletonMarker mk;
    std::string name = tok[0];
    // "Color3-10,20,30" becomes the marker "Color3" with the colour (10, 20, 30). The suffix
    // counts only with a single dash and exactly two commas; otherwise the name stays whole and
    // the colour is the default set here.
    if (name.compare(0, 5, "Color") == 0) {
        mk.color = Float3{14, 153, 255};
        const size_t dash = name.find('-');
        if (dash != std::string::npos && name.find('-', dash + 1) == std::string::npos) {
            const std::string rest = name.substr(dash + 1);
            const size_t c1 = rest.find(',');
            const size_t c2 = c1 == std::string::npos ? std::string::npos : rest.find(',', c1 + 1);
            if (c2 != std::string::npos && rest.find(',', c2 + 1) == std::string::npos) {
                mk.color = Float3{static_cast<float>(parseInt(rest.substr(0, c1))),
                                  static_cast<float>(parseInt(rest.substr(c1 + 1, c2 - c1 - 1))),
                                  static_cast<float>(parseInt(rest.substr(c2 + 1)))};
                name = name.substr(0, dash);
            }
        }
    }
    mk.name = name;
    mk.parentJoint = skel.getJointIndex(tok[1]);
    if (mk.parentJoint < 0) raiseError("loadSkeleton: marker does not have a valid parent:\n %s", tok[0]);
    mk.offset = toLocal(readPosition(2), mk.parentJoint);
    mk.locked = n > 5 && is(tok[5], "locked");
    MarkerPairRow row;
    if (version >= 12) {
        // The pair values begin one column later when "locked" is present.
        for (size_t k = mk.locked ? 6 : 5; k < n; ++k) row.values.push_back(parseFloat(tok[k]));
        if (!row.values.empty()) anyPairs = true;
    }
    // A row is stored even if it is empty, so that rows and markers share their index.
    pairRows.push_back(std::move(row));
    skel.markers.push_back(mk);
}

void SkeletonReader::buildMarkerPairs() {
    // Without a single pair value the matrices stay empty, which the writer takes as a sign to
    // write none.
    if (!anyPairs) return;
    // The matrices follow the marker count; a line with another number of
    // pairs fills what fits, a missing value is 0.
    const int count = static_cast<int>(pairRows.size());
    FloatMatrix first(count, count), second(count, count);
    bool mismatch = false;
    for (int i = 0; i < count; ++i) {
        const std::vector<float>& v = pairRows[static_cast<size_t>(i)].values;
        // Rounds up, so that a last value without a partner still counts as a pair; its second
        // half is then 0.
        const size_t pairs = (v.size() + 1) / 2;
        if (pairs != static_cast<size_t>(count - 1)) mismatch = true;
        size_t p = 0;
        // The diagonal is skipped in the file. With 3 markers, the values a b c d on the line of
        // marker 1 fill column 0 with (a, b) and column 2 with (c, d).
        for (int j = 0; j < count; ++j) {
            if (j == i) continue;
            if (p < pairs) {
                first(i, j) = v[2 * p];
                second(i, j) = 2 * p + 1 < v.size() ? v[2 * p + 1] : 0.0f;
            }
            ++p;
        }
    }
    if (mismatch) logWarning("loadSkeleton: marker pair values do not match the %d markers", count);
    skel.markerPairFirst = first;
    skel.markerPairSecond = second;
}

void SkeletonReader::proxyLine() {
    const size_t n = tok.size();
    if (n < 5) raiseError("loadSkeleton: found invalid proxy description:\n %s", tok[0]);
    Proxy p;
    size_t at = 0;
    // Five tokens are the form without a name: joint, position and size. From six tokens on the
    // first one is the name, and the other columns move by one.
    if (n >= 6) p.name = tok[at++];
    p.jointIndex = skel.getJointIndex(tok[at]);
    if (p.jointIndex < 0) raiseError("loadSkeleton: proxy does not have a valid parent:\n %s", tok[0]);
    const Float3 position = readPosition(at + 1);
    p.size = parseFloat(tok[at + 4]) * scale;
    Float3 initial = position;
    float initialSize = p.size;
    // Ten tokens add the original position and size. In shorter lines the current values also
    // serve as the original ones.
    if (n >= 10) {
        initial = readPosition(at + 5);
        initialSize = parseFloat(tok[at + 8]) * scale;
    }
    p.locked = is(tok[n - 1], "locked");
    p.position = toLocal(position, p.jointIndex);
    // The original position is made relative to the same joint, so both positions can be compared
    // directly when the proxy is written again.
    const Float3 init = toLocal(initial, p.jointIndex);
    skel.proxies.push_back(p);
    skel.origProxies.push_back(Float4{init[0], init[1], init[2], initialSize});
}

void SkeletonReader::handleLine() {
    if (tok.size() != 9) raiseError("loadSkeleton: found invalid handle description:\n %s", tok[0]);
    Handle h;
    h.jointIndex = skel.getJointIndex(tok[0]);
    if (h.jointIndex < 0) raiseError("loadSkeleton: handle does not have a valid parent:\n %s", tok[0]);
    h.position = toLocal(readPosition(1), h.jointIndex);
    h.orientation = Float4{parseFloat(tok[4]), parseFloat(tok[5]), parseFloat(tok[6]), parseFloat(tok[7])};
    h.tag = parseInt(tok[8]);
    skel.handles.push_back(h);
}

void SkeletonReader::rotationLine(bool pre) {
    // Three rows of four numbers; the fourth row of the matrix is not in the file.
    if (tok.size() != 12) {
        if (pre) raiseError("loadSkeleton: found invalid pre-rotation description:\n %s", tok[0]);
        raiseError("loadSkeleton: found invalid post-rotation description:\n %s", tok[0]);
    }
    Transform4f m = identityTransform();
    // The file goes row by row while the matrix is stored column by column. The fourth number of a
    // line (r = 0, c = 3) therefore lands in m[12], the x part of the translation.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[static_cast<size_t>(c * 4 + r)] = parseFloat(tok[static_cast<size_t>(r * 4 + c)]);
    m[3] = m[7] = m[11] = 0.0f;
    m[15] = 1.0f;
    (pre ? skel.preRotations : skel.postRotations).push_back(m);
}

void SkeletonReader::textures(const char* kind) {
    textureCount = skel.proxies.size();
    const bool histogramNew = is(kind, "histogramNew");
    if (histogramNew || is(kind, "histogram")) {
        auto classifiers = std::make_shared<HistogramClassifiers>(skel.proxies.size(), Int3{16, 16, 16}, histogramNew);
        skel.classifiers = classifiers;
        // The histograms come in proxy order without names, followed by the background. The proxy
        // list must therefore be complete before this section is read.
        for (size_t i = 0; i < skel.proxies.size(); ++i) classifiers->readHistogram(i, in);
        classifiers->readBackground(in);
    } else {
        std::vector<char*> colour;
        for (size_t i = 0; i < skel.proxies.size(); ++i) {
            // One line is consumed for each proxy, but only the last is checked. The comparison is
            // on the text, so "0.0" is refused although it has the same value as "0.0000".
            const bool got = in.gets(buffer.data(), LINE_BUFFER) != nullptr;
            if (i + 1 < skel.proxies.size()) continue;
            if (got) textlines::split(buffer.data(), colour, true, false);
            if (!got || colour.size() != 3 || !is(colour[0], "0.0000") || !is(colour[1], "0.0000") ||
                !is(colour[2], "1.0000"))
                raiseError("invalid file format while reading proxy texture");
        }
    }
    // This is where a level enters the hierarchy, which is why the writer puts a texture section
    // after each proxy section, even without histograms.
    if (version >= 8) {
        if (level < 0 || level >= MAX_PROXY_LEVELS) raiseError("loadSkeleton: invalid proxy level %d", level);
        // The list grows to the level's number and does not shrink, so levels may come in any
        // order. A number left out stays as an empty level.
        if (skel.hierarchy.size() < static_cast<size_t>(level) + 1) skel.hierarchy.resize(static_cast<size_t>(level) + 1);
        ProxyLevel& l = skel.hierarchy[static_cast<size_t>(level)];
        l.proxies = skel.proxies;
        l.classifiers = skel.classifiers;
        l.origProxies = skel.origProxies;
    }
}

void SkeletonReader::finish() {
    for (size_t g : gridLimits) {
        // A grid needs its own limit and the next two. Of 5 limits, a grid may sit at index 2 at
        // the latest; at index 3 it is refused.
        if (g + 2 >= skel.limits.size())
            raiseError("loadSkeleton: invalid grid limits for joint %s",
                       skel.getJoint(skel.limits[g].jointIndex) ? skel.getJoint(skel.limits[g].jointIndex)->name.c_str() : "");
        JointLimitGrid::validate(skel.limits, g);
    }
    buildMarkerPairs();
    if (skel.classifiers) {
        // The number of texture descriptors must match the proxies left at the end, as histograms
        // are addressed by proxy index.
        if (textureCount != 0 && textureCount != skel.proxies.size())
            raiseError("loadSkeleton: skeleton did not have sufficient texture descriptors, some may be uninitialized");
    } else {
        // Without histograms in the file the skeleton still gets a classifier object with one
        // place per proxy.
        skel.classifiers = std::make_shared<HistogramClassifiers>(skel.proxies.size(), Int3{16, 16, 16}, true);
    }
    skel.finalize();
    skel.buildLeftRightMap();
    // No texture section filled the hierarchy, as in a version 7 file, so the proxies read become
    // its single level.
    if (skel.hierarchy.empty()) {
        ProxyLevel l;
        l.proxies = skel.proxies;
        l.classifiers = skel.classifiers;
        l.origProxies = skel.origProxies;
        skel.hierarchy.push_back(l);
    }
    // The highest level becomes the current one. For the current level the writer uses the
    // skeleton's own lists instead of the copy in the hierarchy.
    skel.currentLevel = static_cast<uint32_t>(skel.hierarchy.size() - 1);
    {
        // Rest positions are computed after finalize(), with the pose reset. The state is confined
        // to this block, so it is gone before markers are added to the skeleton it refers to.
        SkeletonState state(&skel);
        state.resetPose();
        const std::vector<Float3>& world = state.jointPositions().jointPositions;
        for (size_t j = 0; j < skel.joints.size(); ++j) skel.joints[j].restPosition = world[j];
    }
    const int markersBefore = skel.getNumMarkers();
    skel.addKeypointMarkers();
    skel.addFootMarkers();
    // Pair values stay with their markers when standard markers are appended.
    const int markersAfter = skel.getNumMarkers();
    // The new markers stand at the end, so the old values move unchanged into the top-left block:
    // growing from 10 to 14 markers fills rows and columns 0 to 9. Without this the sizes would
    // differ and writeMarkers would leave out the pair values.
    if (markersAfter != markersBefore && skel.markerPairFirst.rows == markersBefore && markersBefore > 0) {
        FloatMatrix first(markersAfter, markersAfter), second(markersAfter, markersAfter);
        for (int i = 0; i < markersBefore; ++i)
            for (int j = 0; j < markersBefore; ++j) {
                first(i, j) = skel.markerPairFirst(i, j);
                second(i, j) = skel.markerPairSecond(i, j);
            }
        skel.markerPairFirst = first;
        skel.markerPairSecond = second;
    }
}

// ------------------------------------------------------------------ writer

const char* jointName(const Skeleton& s, int index) {
    // A missing joint is written as "-1", the word that the joint reader takes as no parent.
    const Joint* j = s.getJoint(index);
    return j ? j->name.c_str() : "-1";
}

void writeLimits(const Skeleton& s, VellimOStream& out) {
    out.printf("BEGIN limits\n");
    bool any = false;
    for (const JointLimit& l : s.limits) {
        // Disabled limits are not saved. The file has no column for the state, and the reader
        // enables each limit it finds.
        if (!l.enabled) continue;
        const Joint* j = s.getJoint(l.jointIndex);
        if (!j) {
            logWarning("writeSkeleton: limit of joint %d without such a joint is not saved", l.jointIndex);
            continue;
        }
        any = true;
        if (l.limitLossFunction == JointLimit::LINEAR) {
            const std::string w = formatString("L-%.5f", static_cast<double>(l.weight));
            out.printf("  %-23s    %-10s% 10.5f % 10.5f", j->name.c_str(), w.c_str(), static_cast<double>(l.lower),
                       static_cast<double>(l.upper));
        } else {
            out.printf("  %-23s   % 10.5f % 10.5f % 10.5f", j->name.c_str(), static_cast<double>(l.weight),
                       static_cast<double>(l.lower), static_cast<double>(l.upper));
        }
        if (!l.gridCells.empty()) {
            out.printf(l.rvLimits ? "   rvLimits" : "   gridLimits");
            const Int3& n = l.gridSize;
            // The compact form applies only to an 8 x 8 x 8 grid that really has 512 cells; any
            // other grid is written as runs.
            const bool compact = n[0] == COMPACT_GRID && n[1] == COMPACT_GRID && n[2] == COMPACT_GRID &&
                                 l.gridCells.size() == COMPACT_GRID_CELLS;
            std::string cells;
            if (compact) {
                cells.reserve(COMPACT_GRID_CELLS * 4);
                // An admissible cell writes its own index and any other cell 512, which no index
                // equals. References between cells are reduced to this one mark.
                for (int k = 0; k < COMPACT_GRID_CELLS; ++k)
                    appendFormat(cells, " %d", l.gridCells[static_cast<size_t>(k)].type == GRID_INSIDE ? k : COMPACT_GRID_CELLS);
            } else {
                // The negated first dimension announces the run-length form to the reader.
                appendFormat(cells, "   %d %d %d  ", -n[0], n[1], n[2]);
                bool admissible = true;
                int run = 0;
                // Counts start with admissible cells, as the reader expects. Two inside cells
                // followed by three outside give "2 3"; a grid that starts outside gives a leading
                // 0.
                for (const GridCell& c : l.gridCells) {
                    if ((c.type == GRID_INSIDE) != admissible) {
                        appendFormat(cells, " %d", run);
                        admissible = !admissible;
                        run = 0;
                    }
                    ++run;
                }
                // The last run has no change of kind after it and must be written separately, or
                // the runs would fall short of the number of cells.
                appendFormat(cells, " %d", run);
            }
            out.printf("%s", cells.c_str());
            // The scale is written as a whole if any part differs from 1, because the reader takes
            // three values or none.
            if (l.gridScale[0] != 1.0f || l.gridScale[1] != 1.0f || l.gridScale[2] != 1.0f)
                out.printf("  %g %g %g", static_cast<double>(l.gridScale[0]), static_cast<double>(l.gridScale[1]),
                           static_cast<double>(l.gridScale[2]));
        } else {
            // A line with a grid is read without its polynomial part, so that
            // part is written only for limits without a grid.
            if (l.polyLowerJoint != -1)
                out.printf("   polyLower %s % 8.4f % 8.4f % 8.4f % 8.4f", jointName(s, l.polyLowerJoint),
                           static_cast<double>(l.polyLowerMin), static_cast<double>(l.polyLowerMax),
                           static_cast<double>(l.polyLowerOffset), static_cast<double>(l.polyLowerSlope));
            if (l.polyUpperJoint != -1)
                out.printf("   polyUpper %s % 8.4f % 8.4f % 8.4f % 8.4f", jointName(s, l.polyUpperJoint),
                           static_cast<double>(l.polyUpperMin), static_cast<double>(l.polyUpperMax),
                           static_cast<double>(l.polyUpperOffset), static_cast<double>(l.polyUpperSlope));
        }
        out.printf("\n");
    }
    if (any) out.printf("\n");
    for (const auto& entry : s.proxyLimits) {
        // Cuts the seven characters of "__proxy" that limitLine() puts in front, so the file shows
        // the plain joint name and the limit finds its way back on the next load.
        if (entry.first.compare(0, 7, "__proxy") != 0) continue;
        out.printf("  %-23s   % 10.5f % 10.5f % 10.5f\n", entry.first.c_str() + 7, static_cast<double>(entry.second.weight),
                   static_cast<double>(entry.second.lower), static_cast<double>(entry.second.upper));
    }
}

void writeMarkers(const Skeleton& s, const SkeletonState& state, bool global, VellimOStream& out) {
    out.printf("BEGIN markers %s\n", global ? "global" : "local");
    const int count = s.getNumMarkers();
    // Pair values are written only if both matrices are square and match the marker count;
    // otherwise the lines end after the position or "locked".
    const bool pairs = count == s.markerPairFirst.rows && s.markerPairFirst.cols == count &&
                       s.markerPairSecond.rows == count && s.markerPairSecond.cols == count;
    const std::vector<Float3>& world = state.getMarkerPositions();
    for (int i = 0; i < count; ++i) {
        const SkeletonMarker& mk = s.markers[static_cast<size_t>(i)];
        std::string name = mk.name;
        // A black marker gets no colour suffix. Other colours are cut to whole numbers, so 14.9 is
        // written as 14.
        if (mk.color[0] != 0.0f || mk.color[1] != 0.0f || mk.color[2] != 0.0f)
            appendFormat(name, "-%d,%d,%d", static_cast<int>(mk.color[0]), static_cast<int>(mk.color[1]),
                         static_cast<int>(mk.color[2]));
        const Float3& p = global ? world[static_cast<size_t>(i)] : mk.offset;
        out.printf("  %-35s  %-23s   % 10.5f % 10.5f % 10.5f%s", name.c_str(), jointName(s, mk.parentJoint),
                   static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                   mk.locked ? " locked" : "");
        if (pairs) {
            std::string text = "  ";
            // Leaves out the marker itself, in the column order that buildMarkerPairs() counts on:
            // marker 1 of 3 lists its pairs with 0 and 2.
            for (int j = 0; j < count; ++j)
                if (j != i)
                    appendFormat(text, " % 10.5f % 10.5f", static_cast<double>(s.markerPairFirst(i, j)),
                                 static_cast<double>(s.markerPairSecond(i, j)));
            out.printf("%s", text.c_str());
        }
        out.printf("\n");
    }
}

void writeProxyLevels(const Skeleton& s, const SkeletonState& state, bool global, VellimOStream& out) {
    const char* mode = global ? "global" : "local";
    const std::vector<Transform4f>& G = state.jointPositions().globalTransforms;
    for (size_t L = 0; L < s.hierarchy.size(); ++L) {
        // The current level's data live in the skeleton's own members.
        const bool current = L == s.currentLevel;
        const std::vector<Proxy>& proxies = current ? s.proxies : s.hierarchy[L].proxies;
        const std::shared_ptr<HistogramClassifiers>& classifiers = current ? s.classifiers : s.hierarchy[L].classifiers;
        // A copy, because a list of the wrong length is emptied below without touching the
        // skeleton.
        std::vector<Float4> orig = current ? s.origProxies : s.hierarchy[L].origProxies;
        out.printf("BEGIN proxies %s level %d\n", mode, static_cast<int>(L));
        if (!orig.empty() && orig.size() != proxies.size()) {
            logWarning("origProxies are not the right size. removing all origProxies.");
            orig.clear();
        }
        VELLIM_CHECK(proxies.size() == orig.size() || orig.empty());
        for (size_t k = 0; k < proxies.size(); ++k) {
            const Proxy& p = proxies[k];
            // Without original values the current ones take their place, so the difference is 0
            // and the short form is chosen.
            const Float4 init = orig.empty() ? Float4{p.position[0], p.position[1], p.position[2], p.size} : orig[k];
            const Float3 initPos{init[0], init[1], init[2]};
            // The original values are written only if the proxy has moved by more than 1 or its
            // size has changed by more than 1. After a smaller change, say 0.4, the original is
            // not saved, and the next load takes the current values as original.
            const bool longForm = std::sqrt(skelmath::squaredNorm(skelmath::sub(p.position, initPos))) > 1.0f ||
                                  std::fabs(p.size - init[3]) > 1.0f;
            Float3 pos = p.position, ipos = initPos;
            // Both positions go through the joint's transform in the reset pose. A proxy whose
            // joint index is out of range keeps its local position.
            if (global && p.jointIndex >= 0 && static_cast<size_t>(p.jointIndex) < G.size()) {
                pos = skelmath::transformPoint(G[static_cast<size_t>(p.jointIndex)], p.position);
                ipos = skelmath::transformPoint(G[static_cast<size_t>(p.jointIndex)], initPos);
            }
            const char* lock = p.locked ? " locked" : "";
            if (longForm)
                out.printf("  %-15s  %-23s   % 10.5f % 10.5f % 10.5f % 10.5f % 10.5f % 10.5f % 10.5f % 10.5f%s\n",
                           p.name.c_str(), jointName(s, p.jointIndex), static_cast<double>(pos[0]),
                           static_cast<double>(pos[1]), static_cast<double>(pos[2]), static_cast<double>(p.size),
                           static_cast<double>(ipos[0]), static_cast<double>(ipos[1]), static_cast<double>(ipos[2]),
                           static_cast<double>(init[3]), lock);
            else
                out.printf("  %-15s  %-23s   % 10.5f % 10.5f % 10.5f % 10.5f%s\n", p.name.c_str(),
                           jointName(s, p.jointIndex), static_cast<double>(pos[0]), static_cast<double>(pos[1]),
                           static_cast<double>(pos[2]), static_cast<double>(p.size), lock);
        }
        if (classifiers && classifiers->isInitialized) {
            out.printf("BEGIN textures %s level %d\n", classifiers->isNewFormat ? "histogramNew" : "histogram",
                       static_cast<int>(L));
            for (size_t k = 0; k < proxies.size(); ++k) classifiers->writeHistogram(k, out);
            classifiers->writeBackground(out);
        } else {
            out.printf("BEGIN textures color level %d\n", static_cast<int>(L));
            // Must stay exactly this text, since the reader compares it word for word.
            for (size_t k = 0; k < proxies.size(); ++k) out.printf("   0.0000  0.0000  1.0000\n");
        }
    }
}

template <typename Map>
std::vector<typename Map::const_iterator> sortedEntries(const Map& m) {
    // Collects iterators instead of copying entries, so the result is usable only as long as the
    // map is not changed.
    std::vector<typename Map::const_iterator> v;
    for (auto it = m.begin(); it != m.end(); ++it) v.push_back(it);
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
    return v;
}

} // namespace

void loadSkeleton(Skeleton& skeleton, VellimIStream& in, float scale) {
    ScopedCNumericLocale cNumbers; // the grid scales are read with sscanf
    SkeletonReader reader(skeleton, in, scale);
    // Reading works directly on the given skeleton. An error raised on the way leaves it with what
    // had been read up to then.
    reader.run();
}

void Skeleton::loadSkeletonFile(const std::string& path, float scale) {
    VellimIFileStream in(path);
    loadSkeleton(*this, in, scale);
    in.close();
    // Set after the load has succeeded, so a failed load keeps the former file name.
    fileName = path;
}

// Writes the current format, with the sections in an order that header() accepts. The text keeps 5
// decimals for positions and weights, so a loaded skeleton can differ slightly from the one saved.
void Skeleton::writeSkeleton(VellimOStream& out, bool global) const {
    const char* mode = global ? "global" : "local";
    out.printf("Skeleton v0.13\n\n");
    out.printf("BEGIN joints %s\n", mode);
    if (!version.empty()) out.printf("# version %s\n", version.c_str());

    // World positions come from the reset pose, because the reader recovers offsets by plain
    // subtraction of rest positions.
    SkeletonState state(this);
    state.resetPose();
    VELLIM_CHECK(state.valid);
    const std::vector<Float3>& world = state.jointPositions().jointPositions;
    for (size_t i = 0; i < joints.size(); ++i) {
        const Joint& j = joints[i];
        const Float3& p = global ? world[i] : j.offset;
        out.printf("  %-23s %-23s  %c  % 10.5f % 10.5f % 10.5f   % 10.5f % 10.5f % 10.5f   %c", j.name.c_str(),
                   j.parent < 0 ? "-1" : jointName(*this, j.parent), static_cast<char>(j.type),
                   static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                   static_cast<double>(j.axis[0]), static_cast<double>(j.axis[1]), static_cast<double>(j.axis[2]),
                   static_cast<char>(j.axisType));
        if (static_cast<int>(i) == exportRoot) out.printf(" exportRoot");
        const Joint* parent = getJoint(j.parent);
        // The number of the body part is not saved, only the places where it changes from parent
        // to child. The reader counts these marks anew in joint order.
        if (parent && parent->bodyPart != j.bodyPart) out.printf(" bodyPart");
        out.printf("\n");
    }
    if (!limits.empty() || !proxyLimits.empty()) writeLimits(*this, out);
    if (!markers.empty()) writeMarkers(*this, state, global, out);

    bool anyProxies = !proxies.empty();
    // Proxies on any level are enough to write the section, even if the current level has none.
    for (const ProxyLevel& l : hierarchy) anyProxies = anyProxies || !l.proxies.empty();
    if (anyProxies) writeProxyLevels(*this, state, global, out);

    if (!handles.empty()) {
        out.printf("BEGIN handles %s\n", mode);
        const SkeletonState::HandleState& hs = state.getHandleState();
        for (size_t k = 0; k < handles.size(); ++k) {
            const Handle& h = handles[k];
            const Float3& p = global ? hs.positions[k] : h.position;
            // Global mode writes position and orientation as the state has them in the reset pose;
            // local mode writes the values stored in the handle.
            const Float4& q = global ? hs.orientations[k] : h.orientation;
            out.printf("  %-23s   % 10.5f % 10.5f % 10.5f  % 10.5f % 10.5f % 10.5f % 10.5f  %d\n",
                       jointName(*this, h.jointIndex), static_cast<double>(p[0]), static_cast<double>(p[1]),
                       static_cast<double>(p[2]), static_cast<double>(q[0]), static_cast<double>(q[1]),
                       static_cast<double>(q[2]), static_cast<double>(q[3]), h.tag);
        }
    }
    auto writeMatrices = [&](const char* title, const std::vector<Transform4f>& list) {
        if (list.empty()) return;
        out.printf("BEGIN %s\n", title);
        // The indices 0, 4, 8, 12 walk along a row of the column-wise stored matrix, which mirrors
        // rotationLine(). The fourth row is left out and is set to 0 0 0 1 on reading.
        for (const Transform4f& m : list)
            out.printf("  %g %g %g %g  %g %g %g %g  %g %g %g %g\n", static_cast<double>(m[0]), static_cast<double>(m[4]),
                       static_cast<double>(m[8]), static_cast<double>(m[12]), static_cast<double>(m[1]),
                       static_cast<double>(m[5]), static_cast<double>(m[9]), static_cast<double>(m[13]),
                       static_cast<double>(m[2]), static_cast<double>(m[6]), static_cast<double>(m[10]),
                       static_cast<double>(m[14]));
    };
    writeMatrices("preRotations", preRotations);
    writeMatrices("postRotations", postRotations);
    if (!bindRotations.empty()) {
        out.printf("BEGIN bindRotations\n");
        for (const Float4& q : bindRotations)
            out.printf("  %g %g %g %g\n", static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2]),
                       static_cast<double>(q[3]));
    }
    // Written in name order, so that the same skeleton always gives the same text.
    if (!streamJointNames.empty()) {
        out.printf("BEGIN streamJointNames\n");
        // The map itself has no order to rely on here, so the entries are sorted by key first.
        for (const auto& it : sortedEntries(streamJointNames)) out.printf("  %s %s\n", it->first.c_str(), it->second.c_str());
    }
    if (!streamJointOrientations.empty()) {
        out.printf("BEGIN streamJointOrientations\n");
        for (const auto& it : sortedEntries(streamJointOrientations))
            out.printf("  %s %g %g %g %g\n", it->first.c_str(), static_cast<double>(it->second[0]),
                       static_cast<double>(it->second[1]), static_cast<double>(it->second[2]),
                       static_cast<double>(it->second[3]));
    }
}

// Turns a failure into a warning and false, whereas loadSkeletonFile lets its errors through.
// Closing inside the try block means that an error raised there also counts as a failed write.
bool Skeleton::writeSkeletonFile(const std::string& path, bool global) const {
    try {
        VellimOFileStream out(path);
        writeSkeleton(out, global);
        out.close();
        return true;
    } catch (const std::exception& e) {
        logWarning("writeSkeletonFile: could not write %s: %s", path.c_str(), e.what());
        return false;
    }
}
