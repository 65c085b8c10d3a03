// Marker-set files: markers given by name, carrying joint and position in a
// reference pose, turned into offsets from the carrying joint.
#include <cstring>
#include <string>
#include <vector>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/stream/VellimIStream.h"

namespace {

// Tokens of one line; a token beginning with "#" or "//" ends the line.
std::vector<std::string> markersetTokens(const char* line) {
    std::vector<std::string> tokens;
    const char* p = line;
    while (*p) {
        while (*p && std::strchr(" \t\r\n", *p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !std::strchr(" \t\r\n", *p)) ++p;
        std::string token(start, static_cast<size_t>(p - start));
        if (token[0] == '#' || token.compare(0, 2, "//") == 0) break;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace

// Reads lines of the form "name joint reference x y z", with an optional seventh token, and
// appends one marker per usable line. Entries already in markerList are kept, and markers appended
// before a read error stay there even though the result is false. A line that names an unknown
// joint is skipped with a warning and does not make the load fail.
bool Skeleton::loadMarkerset(const std::string& path, std::vector<SkeletonMarker>& markerList,
                             const std::vector<float>* pose) const {
    try {
        VellimIFileStream in(path);
        // Room for the 20 characters the format admits plus the terminator; the widths and the
        // array sizes must change together.
        char first[21] = {0};
        char second[21] = {0};
        if (!in.scanf(2, "%20s %20s\n", first, second)) {
            // Emptied so that a half-read header cannot match, and the warning prints blanks in
            // place of leftovers.
            first[0] = 0;
            second[0] = 0;
        }
        if (std::strcmp(first, "Markerset") != 0) {
            logWarning("loadMarkerset: Invalid header, expecting: Markerset v0.x, found %s %s", first, second);
            in.close();
            return false;
        }
        if (std::strcmp(second, "v0.1") != 0) {
            logWarning("loadMarkerSet: Invalid header version: found %s %s", first, second);
            in.close();
            return false;
        }

        SkeletonState state(this);
        state.resetPose();
        // A pose of the wrong length is refused by the state with a warning; the
        // zero pose then stays the reference.
        if (pose) state.update(*pose);
        // Taken after the optional pose has been applied, since both the reference positions and
        // the offsets are measured in that pose.
        const std::vector<Float3>& P = state.jointPositions().jointPositions;

        bool inSection = false;
        bool global = false;
        char line[500];
        while (!in.eof()) {
            if (!in.gets(line, sizeof(line))) {
                if (in.eof()) break;
                continue;
            }
            const std::vector<std::string> tok = markersetTokens(line);
            if (tok.empty()) continue;
            if (!inSection) {
                // Everything before this line is ignored. Nothing closes the section again: a
                // later line such as "END" has too few tokens and falls out at the count check.
                if (tok.size() >= 2 && tok[0] == "BEGIN" && tok[1] == "markers") {
                    inSection = true;
                    global = tok.size() == 3 && tok[2] == "global";
                }
                continue;
            }
            if (tok.size() != 6 && tok.size() != 7) continue;

            const int j = getJointIndex(tok[1]);
            // The index is also checked against the computed positions, because it subscripts P
            // below.
            if (j < 0 || j >= static_cast<int>(P.size())) {
                logWarning("cannot load marker %s: no joint %s found on skeleton %s.", tok[0].c_str(), tok[1].c_str(),
                           name.c_str());
                continue;
            }
            Float3 M{parseFloat(tok[3]), parseFloat(tok[4]), parseFloat(tok[5])};
            // In a global section x y z is already a position and the third token is not looked
            // up, though it must be present to keep the columns aligned.
            if (!global) {
                const int r = getJointIndex(tok[2]);
                if (r < 0 || r >= static_cast<int>(P.size())) {
                    logWarning("cannot load marker %s: no reference joint %s found on skeleton %s.", tok[0].c_str(),
                               tok[2].c_str(), name.c_str());
                    continue;
                }
                M = skelmath::add(M, P[static_cast<size_t>(r)]);
            }
            SkeletonMarker m;
            m.name = tok[0];
            // A reference joint at (0, 90, 0) and values 5 15 0 give M = (5, 105, 0). With the
            // carrying joint at (0, 100, 0) the offset is (5, 5, 0). Just positions are
            // subtracted; no joint rotation is undone.
            m.offset = skelmath::sub(M, P[static_cast<size_t>(j)]);
            m.parentJoint = j;
            // The seventh token is either the word "locked" or a weight: "0.5" gives an unlocked
            // marker of weight 0.5, "locked" a locked one of weight 1.
            m.locked = tok.size() == 7 && tok[6] == "locked";
            m.weight = (tok.size() == 7 && !m.locked) ? parseFloat(tok[6]) : 1.0f;
            m.color = Float3{0, 0, 0};
            markerList.push_back(m);
        }
        in.close();
        return true;
    } catch (const VellimException& e) {
        logWarning("cannot load marker set from %s: %s", path.c_str(), e.what());
        return false;
    } catch (...) {
        logWarning("cannot load marker set from %s", path.c_str());
        return false;
    }
}
