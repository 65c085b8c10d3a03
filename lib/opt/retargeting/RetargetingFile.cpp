// Saving and loading mapping files.
#include "opt/retargeting/RetargetingFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/stream/CNumericLocale.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

namespace {
// Saves the joint pairs of a mapping as text and loads them back. Saving prints the constraint
// list in its current order. Loading opens the file, bakes the skeletons, fills the resulting
// mapping line by line and then rebakes the actor. A line becomes a pair only after its column
// count, its joints and its numbers have been checked in that order. Writer and reader agree on
// the column order only by convention, so a change to one needs the same change in the other.
const char* const HEADER_TOKENS[3] = {"ov", "retargetingMapping", "v0.2"};

// The line break counts as a separator because lines arrive from gets with it still attached; "\r"
// covers files with Windows line ends.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The longest leading number of the token; false when the token does not
// begin with one or the number is not finite (a NaN or an overflow would
// become a pose nobody can see).
bool parseNumber(const std::string& token, float& value) {
    const char* begin = token.c_str();
    char* end = nullptr;
    const float v = std::strtof(begin, &end);
    // "0.5abc" is accepted as 0.5, while "abc" and "1e99" fail, the latter because it overflows to
    // infinity. On failure value is left untouched.
    if (end == begin || !std::isfinite(v)) return false;
    value = v;
    return true;
}
// A joint name that a mapping line cannot carry: the reader cuts columns at
// white space and takes "#" and "//" for the start of a comment.
bool unreadableJointName(const std::string& name) {
    // An empty name would leave the line one column short. "#" and "//" matter only at the start,
    // so "arm#2" is a readable name.
    if (name.empty() || name[0] == '#' || name.compare(0, 2, "//") == 0) return true;
    for (char c : name)
        if (isSeparator(c)) return true;
    return false;
}

// A line of more than the columns whose last ones are all numbers: a pair
// whose joint names hold white space, as a mapping of such names is saved.
bool looksLikeSpacedNames(const std::vector<std::string>& tokens) {
    if (tokens.size() <= static_cast<size_t>(RETARGETING_MAPPING_COLUMNS)) return false;
    float v = 0;
    // "Left Arm" paired with "L_Arm" gives 14 tokens; the check starts at 14 - 11 = 3, just behind
    // the three pieces of the names.
    for (size_t k = tokens.size() - size_t(RETARGETING_MAPPING_COLUMNS - 2); k < tokens.size(); ++k)
        if (!parseNumber(tokens[k], v)) return false;
    return true;
}
} // namespace

std::vector<std::string> tokenizeRetargetingMappingLine(const char* line) {
    std::vector<std::string> tokens;
    const char* p = line;
    while (*p) {
        while (*p && isSeparator(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !isSeparator(*p)) ++p;
        // Tested on the start of a token only, so a "#" inside a word does not cut the line.
        // Looking at start[1] stays within the string, since after a "/" there is at least the
        // terminating null.
        if (start[0] == '#' || (start[0] == '/' && start[1] == '/')) break;
        tokens.emplace_back(start, static_cast<size_t>(p - start));
    }
    return tokens;
}

void writeRetargetingMapping(VellimOStream& out, const std::vector<RetargetingConstraint>& constraints,
                             const std::string& fileLabel) {
    // Has to match HEADER_TOKENS word for word, or the reader rejects the file.
    out.printf("ov retargetingMapping v0.2\n");
    for (const RetargetingConstraint& c : constraints) {
        for (const std::string* name : {&c.sourceJoint, &c.targetJoint})
            if (unreadableJointName(*name))
                logWarning("Retargeting mapping %s: the joint name \"%s\" holds white space or begins a comment; "
                           "its pair (%s -> %s) is saved but cannot be read back",
                           fileLabel.c_str(), name->c_str(), c.sourceJoint.c_str(), c.targetJoint.c_str());
        // The widths are minimums: a longer name pushes the columns out of line, but the space
        // after it still separates them.
        out.printf("%-23s %-23s ", c.sourceJoint.c_str(), c.targetJoint.c_str());
        // Values are rounded on the way out, weights to two decimals and the rest to four, so a
        // weight of 0.333 comes back as 0.33. The blend joint and its weight have no column.
        out.printf("% 5.2f % 7.4f % 7.4f % 7.4f ", double(c.rotationWeight), double(c.rotationOffset[0]),
                   double(c.rotationOffset[1]), double(c.rotationOffset[2]));
        out.printf("% 5.2f % 7.4f % 7.4f % 7.4f % 7.4f % 7.4f % 7.4f\n", double(c.positionWeight),
                   double(c.positionOffset[0]), double(c.positionOffset[1]), double(c.positionOffset[2]),
                   double(c.positionFactor[0]), double(c.positionFactor[1]), double(c.positionFactor[2]));
    }
}

// Pairs go straight into out, so those accepted before an exception remain there for the caller.
void readRetargetingMapping(VellimIStream& in, const std::string& fileLabel, const Skeleton& sourceSkel,
                            const Skeleton& targetSkel, std::vector<RetargetingConstraint>& out,
                            std::vector<int>* mappedTargets) {
    std::vector<char> buffer(static_cast<size_t>(RETARGETING_MAPPING_MAX_LINE_BYTES));
    char* line = buffer.data();

    if (!in.gets(line, RETARGETING_MAPPING_MAX_LINE_BYTES)) raiseError("Invalid header");
    {
        const std::vector<std::string> tokens = tokenizeRetargetingMappingLine(line);
        // The size test comes first because it guards the three accesses after it. Further words
        // behind the version are ignored.
        if (tokens.size() < 3 || tokens[0] != HEADER_TOKENS[0] || tokens[1] != HEADER_TOKENS[1] ||
            tokens[2] != HEADER_TOKENS[2])
            raiseError("Invalid header: %s", line);
    }
    // Line numbers count physical lines; a piece of an over-long line shares its number.
    int lineNumber = 1;
    bool previousEndedLine = std::strchr(line, '\n') != nullptr;

    // strtof follows the numeric locale; under one with a decimal comma "0.5" would stop at the
    // point and read as 0. This has to stand before the first parseNumber call.
    ScopedCNumericLocale cLocale;
    while (!in.eof()) {
        if (!in.gets(line, RETARGETING_MAPPING_MAX_LINE_BYTES)) continue;
        if (previousEndedLine) ++lineNumber;
        previousEndedLine = std::strchr(line, '\n') != nullptr;

        const std::vector<std::string> tokens = tokenizeRetargetingMappingLine(line);
        // Blank lines and pure comments give no tokens and end here silently, like other lines
        // with a wrong column count; only names with white space earn a warning.
        if (tokens.size() != static_cast<size_t>(RETARGETING_MAPPING_COLUMNS)) {
            if (looksLikeSpacedNames(tokens)) {
                std::string names;
                // Collects all tokens ahead of the last 11. They are reported as one string
                // because nothing tells where the source name ends and the target name begins.
                for (size_t k = 0; k + size_t(RETARGETING_MAPPING_COLUMNS - 2) < tokens.size(); ++k)
                    names += (k ? " " : "") + tokens[k];
                logWarning("Retargeting mapping %s, line %d: the joint names \"%s\" hold white space, which "
                           "separates the columns; line dropped",
                           fileLabel.c_str(), lineNumber, names.c_str());
            }
            continue;
        }

        RetargetingConstraint c;
        c.sourceJoint = tokens[0];
        c.targetJoint = tokens[1];
        const int sourceIndex = sourceSkel.getJointIndex(c.sourceJoint);
        const int targetIndex = targetSkel.getJointIndex(c.targetJoint);
        if (sourceIndex < 0 || targetIndex < 0) {
            logWarning("Retargeting mapping is not compatible with source and target skeleton! (%s -> %s) not in the "
                       "source and target skeleton!",
                       tokens[0].c_str(), tokens[1].c_str());
            continue;
        }

        float values[RETARGETING_MAPPING_COLUMNS - 2];
        int bad = -1;
        // Stops at the first bad token, so the entries of values behind it stay unset; they are
        // read only when bad is still -1.
        for (int k = 0; k < RETARGETING_MAPPING_COLUMNS - 2 && bad < 0; ++k)
            if (!parseNumber(tokens[static_cast<size_t>(k) + 2], values[k])) bad = k;
        if (bad >= 0) {
            // The index starts at 0 behind the two names, while the message counts columns from 1:
            // bad = 4 is tokens[6], reported as column 7, the position weight.
            logWarning("Retargeting mapping %s, line %d: column %d (\"%.40s\") is not a number; line dropped",
                       fileLabel.c_str(), lineNumber, bad + 3, tokens[static_cast<size_t>(bad) + 2].c_str());
            continue;
        }

        // The file holds only full record names; the joint names by which pairs are edited are
        // derived here.
        c.sourceJointName = dofNameToJointName(sourceSkel.getJoint(sourceIndex)->getName());
        c.targetJointName = dofNameToJointName(targetSkel.getJoint(targetIndex)->getName());
        c.rotationWeight = values[0];
        c.rotationOffset = {values[1], values[2], values[3]};
        c.positionWeight = values[4];
        c.positionOffset = {values[5], values[6], values[7]};
        c.positionFactor = {values[8], values[9], values[10]};
        out.push_back(std::move(c));
        if (mappedTargets) mappedTargets->push_back(targetIndex);
    }
}

// For an unknown mapping it returns before the stream is constructed, so the path is not touched.
void Retargeting::saveMapping(int32_t sourceActorId, const std::string& path) {
    const RetargetingMapping* m = findMapping(sourceActorId);
    if (!m) {
        logWarning("Retargeting::saveMapping: mapping for actor %x not found!", sourceActorId);
        return;
    }
    VellimOFileStream out(path);
    writeRetargetingMapping(out, m->constraints, path);
    out.close();
}

// Turns every standard exception into false. That does not mean nothing has changed: a mapping
// created before the failure remains, with the pairs read so far.
bool Retargeting::loadMapping(int32_t sourceActorId, int32_t targetActorId, std::shared_ptr<Skeleton> sourceSkel,
                              std::shared_ptr<Skeleton> targetSkel, const std::string& path) {
    std::vector<int> mappedTargets;
    RetargetingMapping* m = nullptr;
    // Pairs read before a failure stay in the new mapping with their mapped joints.
    auto publishMapped = [&]() {
        // m stays null until the mapping has been looked up, so a failure before that has nothing
        // to publish. Clearing the list afterwards makes a second call from the catch block
        // harmless when the rebake throws.
        if (!m || mappedTargets.empty()) return;
        std::unique_lock<VellimMutex> guard(lock);
        m->mappedTargetJoints.insert(mappedTargets.begin(), mappedTargets.end());
        mappedTargets.clear();
    };
    try {
        // Opened ahead of the bake, so an exception from opening leaves the existing mappings
        // alone.
        VellimIFileStream in(path);
        bakeRetargetingSkeletons(sourceActorId, targetActorId, sourceSkel, targetSkel);
        m = findMapping(sourceActorId);
        VELLIM_CHECK(m != nullptr);
        m->bakedTargetSkel.reset();
        // Target indices are gathered in a local list and inserted in one go later, so the lock is
        // not held while the file is read.
        readRetargetingMapping(in, path, *sourceSkel, *targetSkel, m->constraints, &mappedTargets);
        publishMapped();
        rebakeActor(*m);
        notifyActorChanged(targetActorId);
        in.close();
        return true;
    } catch (const std::exception&) {
        publishMapped();
        return false;
    }
}
