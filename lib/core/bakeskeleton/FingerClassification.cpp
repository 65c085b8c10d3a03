// The finger stage of the joint-name classification: finger and segment from
// the words or digits in a name, then one canonical name per segment group.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/bakeskeleton/JointNameClassification.h"

namespace {

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool begins(const std::string& s, const char* head) { return s.compare(0, std::strlen(head), head) == 0; }
bool ends(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The value of the last character of s between '0' and maxDigit; -1 when none.
int lastDigit(const std::string& s, char maxDigit) {
    // The scan runs backwards and passes over digits above maxDigit instead of stopping at them:
    // with maxDigit '3', "finger21" gives 1 and "index04" gives 0.
    for (size_t k = s.size(); k > 0; --k)
        if (s[k - 1] >= '0' && s[k - 1] <= maxDigit) return s[k - 1] - '0';
    return -1;
}

// Indexed by finger slot, 0 to 4; the order must match the finger numbers classifyFingerJoints
// assigns.
const char* const FINGER_WORDS[] = {"thumb", "index", "middle", "ring", "pinky"};
const char* const SEGMENT_WORDS[] = {"proximal", "medial", "distal"};

} // namespace

// Joints with the same finger, segment and side share one group, and one digit-derived member
// marks the whole group as digit-derived. The counts rise only when a group is created, so they
// hold the number of distinct segments per finger, not the number of joints.
void addFingerJoint(std::vector<FingerSegmentGroup>& groups, FingerGroupCounts& counts, int finger, int segment,
                    int joint, int side, bool fromDigit) {
    for (FingerSegmentGroup& g : groups) {
        if (g.finger == finger && g.segment == segment && g.side == side) {
            g.joints.push_back(joint);
            g.fromDigit = g.fromDigit || fromDigit;
            return;
        }
    }
    // Names that number their fingers use 5 for the thumb, which shares slot 0 with finger 0. Left
    // and centre joints are counted together in counts.other.
    const int slot = finger == 5 ? 0 : finger;
    if (slot >= 0 && slot < 5) ++(side == -1 ? counts.right : counts.other)[slot];
    FingerSegmentGroup g;
    g.finger = finger;
    g.segment = segment;
    g.joints.push_back(joint);
    g.side = side;
    g.fromDigit = fromDigit;
    groups.push_back(std::move(g));
}

// Expects lower-cased names with side markers already removed. Segments are only collected in the
// first loop, because the digit base and the segment counts are known once every name has been
// read; the second loop then writes the names. A joint without an entry in sides counts as centre.
void classifyFingerJoints(std::vector<std::string>& names, const std::vector<int>& sides) {
    std::vector<FingerSegmentGroup> groups;
    FingerGroupCounts counts;
    // The smallest segment digit over all fingers and both sides; INT_MAX means none was found. A
    // -1 passes through digitSegment without touching it.
    int base = INT_MAX;
    auto digitSegment = [&base](int d) {
        if (d >= 0) base = std::min(base, d);
        return d;
    };

    for (size_t j = 0; j < names.size(); ++j) {
        const std::string& name = names[j];
        const int side = j < sides.size() ? sides[j] : 0;
        const int joint = static_cast<int>(j);
        if (has(name, "toe") || has(name, "_bulge") || has(name, "_palm") || has(name, "_side") || has(name, "_half"))
            continue;

        // "finger0" is left to the word rules below, where it means the thumb.
        if ((begins(name, "fing") || begins(name, "phalanx")) && !begins(name, "finger0")) {
            std::string w = name;
            // Keeps just the finger character and the one after it, so that later text cannot
            // decide the segment: "fing23_01" becomes "fing23", finger 2 and segment digit 3,
            // where the full name would give 1.
            if (begins(w, "fing1") || begins(w, "fing2") || begins(w, "fing3") || begins(w, "fing4")) w.resize(std::min<size_t>(w.size(), 6));
            int segment;
            bool fromDigit = false;
            if (has(w, "upper") || ends(w, "pp") || has(w, "proximal") || ends(w, "a"))
                segment = 0;
            else if (has(w, "medial") || has(w, "intermediate") || ends(w, "mp") || ends(w, "b") || has(w, "middle"))
                segment = 1;
            else if (has(w, "lower") || ends(w, "dp") || has(w, "distal") || ends(w, "c"))
                segment = 2;
            else if (ends(w, "tip") || ends(w, "end"))
                segment = -1;
            else {
                segment = digitSegment(lastDigit(w, '3'));
                fromDigit = segment >= 0;
            }
            // The first digit from 1 to 5 is the finger, while the segment came from the last
            // digit: "finger21" is finger 2, segment 1. Without such a digit the joint keeps its
            // name.
            int finger = -1;
            for (char c : w)
                if (c >= '1' && c <= '5') {
                    finger = c - '0';
                    break;
                }
            if (finger >= 0) addFingerJoint(groups, counts, finger, segment, joint, side, fromDigit);
            continue;
        }

        std::string w = name;
        // Cutting after the letter lets the endings "a", "b" and "c" be seen in names such as
        // "thumba_x".
        if (begins(w, "thumba") || begins(w, "thumbb") || begins(w, "thumbc")) w.resize(6);
        int finger = -1;
        // Position of the "middle" that names the finger itself. Another "middle" means the
        // segment: in "middle1" the last one is at 0 and is ignored, in "index_middle" it is at 6
        // and selects segment 1.
        size_t ownWord = 0;
        if (has(w, "thumb") || begins(w, "first") || begins(w, "finger0")) {
            finger = 0;
        } else if (begins(w, "index") || begins(w, "f_index") || begins(w, "handindex") || begins(w, "pointer") ||
                   begins(w, "handpointer") || begins(w, "second")) {
            finger = 1;
        } else if (begins(w, "mid") || begins(w, "third")) {
            finger = 2;
        } else if (begins(w, "f_middle")) {
            finger = 2;
            ownWord = 2;
        } else if (begins(w, "handmiddle")) {
            finger = 2;
            ownWord = 4;
        } else if (begins(w, "ring") || begins(w, "f_ring") || begins(w, "handring") || begins(w, "fourth")) {
            finger = 3;
        } else if (begins(w, "pinky") || begins(w, "f_pinky") || begins(w, "handpinky") || begins(w, "little") ||
                   begins(w, "handlittle") || begins(w, "fifth")) {
            finger = 4;
        }
        if (finger < 0) continue;

        int segment = -1;
        bool fromDigit = false;
        if (finger == 0) {
            if (ends(w, "tip") || ends(w, "end") || ends(w, "carpal")) {
                names[j] = "thumb_ee";
                continue;
            }
            if (ends(w, "mc") || has(w, "metacarpal") || ends(w, "a"))
                segment = 0;
            else if (ends(w, "pp") || has(w, "proximal") || ends(w, "b"))
                segment = 1;
            else if (ends(w, "dp") || has(w, "distal") || ends(w, "c"))
                segment = 2;
            else {
                // The thumb accepts digits up to 4, the other fingers up to 3.
                segment = digitSegment(lastDigit(w, '4'));
                fromDigit = true;
                if (segment < 0) continue;
            }
        } else {
            const size_t middle = w.rfind("middle");
            if (ends(w, "tip") || ends(w, "end") || ends(w, "meta")) {
                names[j] = std::string(FINGER_WORDS[finger]) + "_ee";
                continue;
            }
            if (has(w, "upper") || ends(w, "pp") || has(w, "proximal") || ends(w, "a"))
                segment = 0;
            else if (has(w, "medial") || has(w, "intermediate") || ends(w, "mp") || ends(w, "b") ||
                     (middle != std::string::npos && middle != ownWord))
                segment = 1;
            else if (has(w, "lower") || ends(w, "dp") || has(w, "distal") || ends(w, "c"))
                segment = 2;
            else if (has(w, "carpal")) {
                // Written at once and not grouped, so a named metacarpal does not raise the
                // segment count used for the shift below.
                names[j] = std::string(FINGER_WORDS[finger]) + "_metacarpal";
                continue;
            } else {
                segment = digitSegment(lastDigit(w, '3'));
                fromDigit = true;
                if (segment < 0) continue;
            }
        }
        addFingerJoint(groups, counts, finger, segment, joint, side, fromDigit);
    }

    // Without any digit there is nothing to count from: the base is 0.
    if (base == INT_MAX) base = 0;
    for (FingerSegmentGroup& g : groups) {
        const int slot = g.finger == 5 ? 0 : g.finger;
        if (slot < 0 || slot > 4) continue;
        const char* word = FINGER_WORDS[slot];
        // Digits count from the smallest one found; words name their segment.
        int position = g.fromDigit ? g.segment - base : g.segment;
        // More than three segments on a sided finger means the first is the metacarpal. "index0"
        // to "index3" on the left give base 0 and a count of 4, so positions 0 to 3 become -1 to
        // 2: metacarpal, proximal, medial, distal. With "index1" to "index3" the base is 1, the
        // count 3, and positions 0 to 2 stay.
        if ((g.side == -1 && counts.right[slot] > 3) || (g.side == 1 && counts.other[slot] > 3)) --position;
        std::string renamed;
        if (position >= 3)
            renamed = std::string(word) + "_segment" + std::to_string(position);
        else if (position >= 0)
            renamed = std::string(word) + "_" + SEGMENT_WORDS[position];
        else
            renamed = std::string(word) + "_metacarpal";
        std::sort(g.joints.begin(), g.joints.end());
        // Must be a copy: the loop overwrites the first joint's name, and a reference would then
        // no longer match the rest of the group. Renaming stops at the first joint whose name
        // differs from it.
        const std::string remembered = names[static_cast<size_t>(g.joints.front())];
        for (int j : g.joints) {
            if (names[static_cast<size_t>(j)] != remembered) break;
            names[static_cast<size_t>(j)] = renamed;
        }
    }
}
