// Joint-name classification: one fixed sequence of passes over a list of names,
// each seeing what the earlier ones wrote (normalisation, sides, fingers, limbs,
// trunk along the hierarchy, numbering, side consistency). Tests are exact
// comparisons on lower-cased names; the first matching rule wins.
#include "core/bakeskeleton/JointNameClassification.h"

#include <cstring>
#include <initializer_list>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// Lies outside the valid sides -1, 0 and 1, so step 10 can tell an undecided joint from a centre
// one.
const int UNDECIDED = -10;

bool begins(const std::string& s, const char* head) { return s.compare(0, std::strlen(head), head) == 0; }
bool ends(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool isOneOf(const std::string& s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (s == w) return true;
    return false;
}
// The first of the endings that s has, or null.
const char* endingOf(const std::string& s, std::initializer_list<const char*> endings) {
    // List order decides when several endings fit, and the ending is returned so that the caller
    // can drop its exact length.
    for (const char* e : endings)
        if (ends(s, e)) return e;
    return nullptr;
}
bool beginsWithOneOf(const std::string& s, std::initializer_list<const char*> heads) {
    for (const char* h : heads)
        if (begins(s, h)) return true;
    return false;
}
// Dropping more characters than there are gives an empty string instead of wrapping the unsigned
// size.
void dropEnd(std::string& s, size_t n) { s.resize(s.size() > n ? s.size() - n : 0); }
void dropStart(std::string& s, size_t n) { s.erase(0, std::min(n, s.size())); }

const char* sideWord(int side) { return side == -1 ? "right" : (side == 1 ? "left" : "center"); }

// Step 10: the side of one joint from its name.
void detectSide(std::vector<std::string>& out, std::vector<int>& sides, size_t j) {
    std::string& n = out[j];
    int& side = sides[j];
    // Endings are tried before beginnings, and forms with a separator before the bare word, so the
    // separator goes too: "arm_left" loses five characters and becomes "arm", not "arm_". The
    // length varies here: "arm_l" loses two, "arm_l_dyn" six.
    if (const char* e = endingOf(n, {".l", "-l", "_l", " l", "_l_dyn"})) {
        side = 1;
        dropEnd(n, std::strlen(e));
    } else if (endingOf(n, {".left", "-left", "_left", " left"})) {
        side = 1;
        dropEnd(n, 5);
    } else if (ends(n, "left")) {
        side = 1;
        dropEnd(n, 4);
    } else if (beginsWithOneOf(n, {"l.", "l-", "l_", "l "})) {
        side = 1;
        dropStart(n, 2);
    } else if (beginsWithOneOf(n, {"left.", "left-", "left_", "left "})) {
        side = 1;
        dropStart(n, 5);
    } else if (begins(n, "left")) {
        side = 1;
        dropStart(n, 4);
    } else if (const char* e = endingOf(n, {".r", "-r", "_r", " r", "_r_dyn"})) {
        side = -1;
        dropEnd(n, std::strlen(e));
    } else if (endingOf(n, {".right", "-right", "_right", " right"})) {
        side = -1;
        dropEnd(n, 6);
    } else if (ends(n, "right")) {
        side = -1;
        dropEnd(n, 5);
    } else if (beginsWithOneOf(n, {"r.", "r-", "r_", "r "})) {
        side = -1;
        dropStart(n, 2);
    } else if (beginsWithOneOf(n, {"right.", "right-", "right_", "right "})) {
        side = -1;
        dropStart(n, 6);
    } else if (begins(n, "right")) {
        side = -1;
        dropStart(n, 5);
    } else if (endingOf(n, {".m", "-m", "_m", " m", ".c", "-c", "_c", " c"})) {
        side = 0;
        dropEnd(n, 2);
    } else if (beginsWithOneOf(n, {"c.", "c-", "c_", "c ", "m.", "m-", "m_", "m "})) {
        side = 0;
        dropStart(n, 2);
    } else if (has(n, "left")) {
        // A side word in the middle sets the side but stays in the name.
        side = 1;
    } else if (has(n, "right")) {
        side = -1;
    } else if (!n.empty() && (n[0] == 'l' || n[0] == 'r')) {
        // A partner whose name differs only in the leading l/r settles both.
        std::string mirrored = n;
        // For "larm" the partner is "rarm"; when it exists both become "arm", with sides 1 and -1.
        // Without a partner the letter is just part of the word, as in "root", and the joint stays
        // centre.
        mirrored[0] = n[0] == 'l' ? 'r' : 'l';
        side = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            if (out[k] != mirrored) continue;
            const int mine = n[0] == 'l' ? 1 : -1;
            side = mine;
            // Setting the partner's side here also keeps step 10 from examining its shortened name
            // again.
            sides[k] = -mine;
            const std::string stem = n.substr(1);
            out[k] = stem;
            n = stem;
            break;
        }
    } else {
        side = 0;
    }
}

// The side rule of the limb rows: a centre joint becomes left when its name
// begins with 'l', right otherwise.
void sideRule(const std::string& name, int& side) {
    if (side == 0) side = (!name.empty() && name[0] == 'l') ? 1 : -1;
}

} // namespace

// outNames and sides end up with one element per input name. With two or more names, prefix must
// come in empty and returns the common lower-cased prefix; with fewer it is left as passed.
// parents and groups may be shorter than names: missing parents count as none and missing groups
// add no number.
void classifyJointNames(const std::vector<std::string>& names, std::vector<std::string>& outNames,
                        std::vector<int>& sides, std::string& prefix, const std::vector<int>& parents,
                        const std::vector<int>& groups) {
    // 1-2.
    outNames = names;
    sides.assign(names.size(), UNDECIDED);
    if (names.empty()) return;
    for (std::string& n : outNames)
        for (char& c : n)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const size_t n = outNames.size();

    // 3-4.
    std::string suffix;
    // A lone name would be its own prefix and suffix in full, so the search needs at least two.
    if (n >= 2) {
        VELLIM_CHECK(prefix.empty());
        prefix = outNames[0];
        suffix = outNames[0];
    }
    bool biped = begins(outNames[0], "bip01") || begins(outNames[0], "bip001");

    // 5.
    for (std::string& s : outNames) {
        // This has to precede side detection: "arm_l_rx" shows its "_l" ending only once "_rx" is
        // gone.
        if (endingOf(s, {"_rx", "_ry", "_rz", "_tx", "_ty", "_tz", "_bs"}))
            dropEnd(s, 3);
        else if (ends(s, "_s"))
            dropEnd(s, 2);
    }

    // 6.
    for (size_t i = 1; i < n; ++i) {
        // Both candidates start as the whole first name and only shrink. "rig_hips" and
        // "rig_spine" leave the prefix "rig_"; "hips_jnt" and "spine_jnt" leave the suffix "_jnt".
        const std::string& s = outNames[i];
        // A name that is itself a beginning of the prefix does not shorten it, which is why step 7
        // compares lengths before erasing.
        const size_t common = std::min(prefix.size(), s.size());
        for (size_t k = 0; k < common; ++k)
            if (prefix[k] != s[k]) {
                prefix.resize(k);
                break;
            }
        size_t matched = 0;
        while (matched < suffix.size() && matched < s.size() &&
               suffix[suffix.size() - 1 - matched] == s[s.size() - 1 - matched])
            ++matched;
        if (matched < suffix.size()) suffix = suffix.substr(suffix.size() - matched);
        biped = biped || begins(s, "bip01") || begins(s, "bip001");
    }

    // 7.
    if (!prefix.empty() || biped) {
        for (std::string& s : outNames) {
            // A name no longer than the prefix stays whole, so a root named exactly like the
            // prefix is not emptied.
            if (prefix.size() < s.size() && begins(s, prefix.c_str())) s.erase(0, prefix.size());
            if (s.size() > 5 && begins(s, "bip01")) s.erase(0, 5);
            if (s.size() > 6 && begins(s, "bip001")) s.erase(0, 6);
            size_t lead = 0;
            while (lead < s.size() && (s[lead] == '_' || s[lead] == '-' || s[lead] == '.' || s[lead] == ' ')) ++lead;
            // Leading separators would hide the side marker: "bip01 l thigh" loses "bip01", then
            // the space, and step 10 can read "l " at the start.
            s.erase(0, lead);
        }
    }

    // 8. Prefix removal can leave a name shorter than the suffix.
    if (!suffix.empty()) {
        logNote("removing suffix %s", suffix.c_str());
        for (std::string& s : outNames) dropEnd(s, suffix.size());
    }

    // 9.
    for (std::string& s : outNames)
        if (endingOf(s, {".end", "-end", "_end", " end"})) s.clear();

    // 10.
    for (size_t j = 0; j < n; ++j)
        if (sides[j] == UNDECIDED) detectSide(outNames, sides, j);

    // 11.
    classifyFingerJoints(outNames, sides);

    // 12: limbs, first pass.
    bool upperLegSeen = false, lowerLegSeen = false, certainFootSeen = false, upperArmSeen = false,
         lowerArmSeen = false, clavicleSeen = false;
    // This pass settles the words with one meaning and records which ones occur. The flags cover
    // the whole list, so the ambiguous "leg", "arm", "shoulder" and "foot" have to wait for the
    // second pass.
    for (size_t j = 0; j < n; ++j) {
        std::string& s = outNames[j];
        int& side = sides[j];
        if (isOneOf(s, {"thigh", "thighbend", "leg_thigh", "upperleg", "upper-leg", "upper_leg", "upleg", "hip"}) ||
            begins(s, "legoffseta")) {
            if (side == 0) {
                if (!s.empty() && s[0] == 'l') {
                    side = 1;
                } else if (!s.empty() && s[0] == 'r') {
                    side = -1;
                } else {
                    // A centre "hip" is the trunk, not a leg. It skips upperLegSeen, which would
                    // otherwise turn a plain "leg" into a lower leg.
                    s = "root";
                    continue;
                }
            }
            s = "upperleg";
            upperLegSeen = true;
        } else if (isOneOf(s, {"shin", "calf", "leg_shin", "leg_calf", "lowerleg", "lower-leg", "lower_leg", "lowleg",
                               "knee"}) ||
                   begins(s, "legoffsetb")) {
            // The side has to be settled before the name is replaced: "lowerleg" itself begins
            // with 'l' and would make a centre "shin" left instead of right.
            sideRule(s, side);
            s = "lowerleg";
            lowerLegSeen = true;
        } else if (s == "ankle" || begins(s, "foota")) {
            // A temporary name that keeps this joint apart from a plain "foot" until the second
            // pass, where the plain one becomes the toe base and this one "foot".
            s = "foot-certain";
            certainFootSeen = true;
        } else if (isOneOf(s, {"toe", "toe0", "toes", "ball", "metatarsal", "groundball", "groundballpivot"}) ||
                   begins(s, "footb")) {
            sideRule(s, side);
            s = "toebase";
        } else if (isOneOf(s, {"upper_arm", "upper-arm", "upperarm", "uparm", "up-arm", "up_arm", "uarm"}) ||
                   begins(s, "armoffseta")) {
            s = "upperarm";
            upperArmSeen = true;
        } else if (isOneOf(s, {"lower_arm", "lowerarm", "lower-arm", "lowarm", "low-arm", "low_arm", "fore_arm",
                               "fore-arm", "forearm", "farm", "forearmbend", "elbow"}) ||
                   begins(s, "armoffsetb")) {
            sideRule(s, side);
            s = "forearm";
            lowerArmSeen = true;
        } else if (s == "wrist" || begins(s, "hand")) {
            // Finger names such as "handindex1" also begin with "hand"; they do not arrive here
            // because step 11 has already renamed them.
            sideRule(s, side);
            s = "hand";
        } else if (s == "clavicle" || has(s, "clavicula") || has(s, "collar") || s == "scapula" ||
                   has(s, "shoulderclav")) {
            sideRule(s, side);
            s = "clavicle";
            clavicleSeen = true;
        } else if (begins(s, "skullbase") || begins(s, "head")) {
            s = "head";
        }
    }

    // 13: limbs, second pass.
    bool upperArmFinal = upperArmSeen;
    // The flags tell which half of a limb a plain word means. "upleg", "leg" gives upper leg and
    // lower leg; "leg", "shin" makes the same word the upper leg. With neither half seen, "leg"
    // and "arm" stay as they are.
    for (size_t j = 0; j < n; ++j) {
        std::string& s = outNames[j];
        int& side = sides[j];
        if (s == "leg") {
            if (upperLegSeen)
                s = "lowerleg";
            else if (lowerLegSeen)
                s = "upperleg";
        } else if (s == "arm") {
            if (upperArmSeen) {
                s = "forearm";
            } else if (lowerArmSeen) {
                s = "upperarm";
                // Noted for step 14: in "shoulder", "arm", "forearm" the arm becomes the upper arm
                // here, so the shoulder has to end up as the clavicle.
                upperArmFinal = true;
            }
        } else if (isOneOf(s, {"shoulder", "shldr", "shldrbend"})) {
            sideRule(s, side);
            s = clavicleSeen ? "upperarm" : "shoulder";
        } else if (s == "foot") {
            sideRule(s, side);
            if (certainFootSeen) s = "toebase";
        } else if (s == "foot-certain") {
            s = "foot";
        }
    }

    // 14: a shoulder is the upper arm when a clavicle exists or no upper arm
    // does, and the clavicle otherwise.
    if (!upperArmFinal) {
        // For "shoulder", "elbow", "wrist" no upper arm was found, so the shoulder takes that
        // place.
        for (std::string& s : outNames)
            if (s == "shoulder") s = "upperarm";
        upperArmFinal = true;
    }
    if (!clavicleSeen && upperArmFinal)
        for (std::string& s : outNames)
            if (s == "shoulder") s = "clavicle";

    // 15: trunk along the hierarchy. Parent indices outside the list end a walk.
    auto parentOf = [&](int j) -> int {
        // Each step goes to a smaller index or to -1, so the walks below come to an end.
        if (j < 0 || static_cast<size_t>(j) >= parents.size()) return -1;
        const int p = parents[static_cast<size_t>(j)];
        // Parents precede their children; anything else would loop.
        return (p >= 0 && p < j) ? p : -1;
    };
    // For each entry, the number of upper arms or upper legs at or below it.
    std::vector<int> armCount(n, 0), legCount(n, 0);
    // Entry 0 doubles as the default: with fewer than two arms or legs, the split stays at the
    // first entry.
    int armsSplit = 0, legsSplit = 0;
    for (size_t j = 0; j < n; ++j) {
        const bool arm = outNames[j] == "upperarm", leg = outNames[j] == "upperleg";
        if (!arm && !leg) continue;
        std::vector<int>& count = arm ? armCount : legCount;
        int& split = arm ? armsSplit : legsSplit;
        for (int k = static_cast<int>(j); k >= 0; k = parentOf(k)) {
            // The first entry reached for a second time is the lowest one shared by two limbs.
            // With arms 2 and 3 both under 1, and 1 under 0, the walk from 2 sets entries 2, 1 and
            // 0 to 1; the walk from 3 raises entry 1 to 2, and armsSplit is 1. Entry 0 reaches 2
            // later but no longer changes it.
            if (++count[static_cast<size_t>(k)] == 2 && split == 0) {
                split = k;
                logNote(arm ? "Retargeting: armsSplit %s" : "Retargeting: legsSplit %s", names[static_cast<size_t>(k)].c_str());
            }
        }
    }
    for (size_t j = 0; j < n; ++j) {
        if (outNames[j] != "head") continue;
        // Everything between the first head and the arm split is neck, whatever it was called
        // before. Further heads are not walked.
        for (int k = parentOf(static_cast<int>(j)); k >= 0 && k != armsSplit; k = parentOf(k)) outNames[static_cast<size_t>(k)] = "neck";
        break;
    }
    // The first entry from the arm split upwards that also has a leg below it, where upper and
    // lower body meet; -1 when the walk finds none.
    int junction = -1;
    for (int k = armsSplit; k >= 0; k = parentOf(k)) {
        outNames[static_cast<size_t>(k)] = "spine";
        if (legCount[static_cast<size_t>(k)] != 0) {
            junction = k;
            break;
        }
    }
    if (junction < 0) {
        // The arm walk met no leg, so the chain above the legs is named as spine separately.
        for (int k = legsSplit; k >= 0; k = parentOf(k)) outNames[static_cast<size_t>(k)] = "spine";
    } else {
        // Legs that part below the junction hang on a pelvis of their own. With junction 1 and
        // legsSplit 2 under it, entry 2 becomes "pelvis" and entry 1 takes over as the hips.
        if (junction < legsSplit) {
            for (int k = legsSplit; k > junction && k >= 0; k = parentOf(k)) outNames[static_cast<size_t>(k)] = "pelvis";
            legsSplit = junction;
        }
        for (int k = parentOf(legsSplit); k >= 0; k = parentOf(k)) outNames[static_cast<size_t>(k)] = "root";
    }
    // Comes last because the walks above may have written "spine" on this entry. The early return
    // for an empty list guarantees that index 0 exists.
    outNames[static_cast<size_t>(legsSplit)] = "hips";

    // 16: one number per complex joint along the spine and the neck.
    int spineCount = 0, neckCount = 0, group = 0;
    for (size_t j = 0; j < n; ++j) {
        std::string& s = outNames[j];
        const bool spine = s == "spine", neck = s == "neck";
        if (!spine && !neck) continue;
        int& count = spine ? spineCount : neckCount;
        if (j < groups.size() && groups[j] != group) {
            group = groups[j];
            ++count;
        }
        if (count > 0) s += std::to_string(count);
    }

    // 17: sides agree with the parent's.
    for (size_t j = 0; j < n && j < parents.size(); ++j) {
        // With parents before their children, one pass carries a side down a whole chain: left,
        // right, centre along an arm becomes left, left, left. A centre parent changes nothing.
        const int p = parents[j];
        if (p < 0 || static_cast<size_t>(p) >= n) continue;
        const int ps = sides[static_cast<size_t>(p)];
        if (sides[j] == 0 && ps != 0) {
            sides[j] = ps;
        } else if (sides[j] != 0 && ps != 0 && sides[j] != ps) {
            logWarning("Retargeting: messed up sides for %s (%s) -> %s (%s). using parent's side.",
                       names[static_cast<size_t>(p)].c_str(), sideWord(ps), names[j].c_str(), sideWord(sides[j]));
            sides[j] = ps;
        }
    }
}

// Classifies runs of records as single entries and copies each result back to every record of its
// run, so outNames and sides are indexed by record. prefix follows the rules of
// classifyJointNames.
void classifySkeletonJoints(const Skeleton& skeleton, std::vector<std::string>& outNames, std::vector<int>& sides,
                            std::string& prefix) {
    // Our skeletons hold several records per joint ("LeftArm_rx", "_ry", "_rz",
    // a "LeftForeArmRoll" or "LeftFootScale" after them). Each run of
    // consecutive records of one joint name, each the child of the one before,
    // is classified as one entry, named by its first record: otherwise every
    // record of an arm counts as an arm of its own and the trunk walk splits
    // the arms inside the shoulder.
    const size_t n = skeleton.joints.size();
    // Maps each record to its entry; filled in record order, so only records before the current
    // one can be looked up.
    std::vector<int> entryOf(n, -1);
    std::vector<std::string> names;
    std::vector<int> parents, firstRecords;
    std::string runName;
    for (size_t k = 0; k < n; ++k) {
        const Joint& j = skeleton.joints[k];
        const std::string base = dofNameToJointName(j.name);
        // A scale record without an offset of its own ("GlobalScale" amid the
        // root's records) is no joint either: it stays in the run it is in.
        const bool closingScale = j.type == 's' && j.offset[0] == 0.0f && j.offset[1] == 0.0f && j.offset[2] == 0.0f;
        // A matching name is not enough: the record must also hang directly on the one before it,
        // so a separate branch with the same name starts a new entry.
        const bool continues = k > 0 && !names.empty() && (base == runName || closingScale) &&
                               j.parent == static_cast<int>(k) - 1;
        if (continues) {
            entryOf[k] = entryOf[k - 1];
            continue;
        }
        entryOf[k] = static_cast<int>(names.size());
        names.push_back(j.name);
        // Parents are translated from record to entry indices. One that does not come earlier has
        // no entry yet and is treated as missing.
        const bool parentKnown = j.parent >= 0 && static_cast<size_t>(j.parent) < k;
        parents.push_back(parentKnown ? entryOf[static_cast<size_t>(j.parent)] : -1);
        // Kept as a record index and translated after the loop, when every record has its entry.
        firstRecords.push_back(j.complexJointIndex);
        // Not updated by records that continue a run, so after a scale record the run can go on
        // under its own name.
        runName = base;
    }
    // The group of an entry: the entry holding its complex joint's first record.
    std::vector<int> groups;
    for (int first : firstRecords)
        groups.push_back(first >= 0 && static_cast<size_t>(first) < n ? entryOf[static_cast<size_t>(first)] : -1);
    if (names.size() < n) logNote("compressing joint hierarchy");

    std::vector<std::string> entryNames;
    std::vector<int> entrySides;
    classifyJointNames(names, entryNames, entrySides, prefix, parents, groups);
    outNames.assign(n, std::string());
    sides.assign(n, 0);
    // With entryOf {0, 0, 0, 1}, records 0 to 2 all receive the name and side of entry 0.
    for (size_t k = 0; k < n; ++k) {
        const size_t e = static_cast<size_t>(entryOf[k]);
        if (e < entryNames.size()) outNames[k] = entryNames[e];
        if (e < entrySides.size()) sides[k] = entrySides[e];
    }
}
