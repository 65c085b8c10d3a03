// The joint tree of FBX characters: what we write reads back with the written
// parent of every joint, a read-back posed from the file's own take follows
// the source's forward kinematics, and the external files get the parents of
// their node tree as assimp prints it.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "../motion/MotionTestUtil.h"
#include "FbxFixture.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/fbx/FBXReader.h"
#include "io/fbx/WriteFBX.h"
#include "io/mesh/CharacterFiles.h"
#include "io/motion/BVHWriter.h"
#include "platform/fbx/FbxScene.h"
#include "testpaths.h"

namespace {

using motiontest::Poses;
using motiontest::TempDir;

// Runs the command through the shell and returns its standard output line by line, with line ends
// stripped. The exit status is dropped: a command that cannot start or prints nothing gives an
// empty list, so the caller has to test what it parsed from the lines.
std::vector<std::string> commandLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buf[4096];
    // fgets stops at a newline or after 4095 characters, so a longer line would arrive as several
    // entries.
    while (std::fgets(buf, sizeof(buf), p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

// `command -v` is answered by the shell itself and returns 0 just when the name resolves, so the
// tool is looked up without being run.
bool haveAssimp() { return std::system("command -v assimp >/dev/null 2>&1") == 0; }

std::string external(const std::string& name) { return std::string(ORVANTI_EXTERNAL_DATA) + "/fbx/" + name; }

// Parent joint name per joint name of a skeleton, one entry per chain of
// records ("" for a chain without parent); names as given per chain head.
std::map<std::string, std::string> chainParents(const Skeleton& s, const std::vector<std::string>& headNames) {
    std::map<std::string, std::string> out;
    std::vector<std::string> chainOf(s.joints.size());
    std::string current;
    // The first pass gives every record the name of its chain: a record with an empty head name
    // belongs to the last head before it. headNames needs one entry per joint. With "Hips" at 0
    // and "Spine" at 6, records 0 to 5 all map to "Hips".
    for (size_t j = 0; j < s.joints.size(); ++j) {
        if (!headNames[j].empty()) current = headNames[j];
        chainOf[j] = current;
    }
    // The second pass looks at heads alone. A head's parent is usually the last record of another
    // chain, which has no head name itself, hence the lookup through chainOf: a Spine record at 6
    // with parent 5 gives "Hips". A name that heads two chains keeps the later one's parent.
    for (size_t j = 0; j < s.joints.size(); ++j) {
        if (headNames[j].empty()) continue;
        const int p = s.joints[j].parent;
        out[headNames[j]] = p >= 0 ? chainOf[size_t(p)] : std::string();
    }
    return out;
}

// The read-back's chains: a node's records share its name before the suffix.
std::vector<std::string> readBackHeads(const Skeleton& s) {
    std::vector<std::string> heads(s.joints.size());
    std::string previous;
    // A chain starts wherever the stripped name changes, so Hips_tx to Hips_rz form one chain
    // headed at 0 and Spine_rx opens the next at 6. Two neighbouring nodes with the same stripped
    // name would merge into one chain.
    for (size_t j = 0; j < s.joints.size(); ++j) {
        const std::string name = dofNameToJointName(s.joints[j].name);
        if (j == 0 || name != previous) heads[j] = name;
        previous = name;
    }
    return heads;
}

// Records that begin a chain of the source, as the export names their nodes
// (root mode 0 keeps the root chain's own name).
std::vector<std::string> sourceHeads(const Skeleton& s) {
    std::vector<std::string> heads = bvhJointNames(s);
    // The root's entry is replaced by the stripped name of its first record, so that the key
    // matches the node in the written file whatever name bvhJointNames gives the root.
    if (!heads.empty()) heads[0] = dofNameToJointName(s.joints[0].name);
    return heads;
}

// One round-trip case. `what` labels the trace, the recorded property and the file name, so it has
// to differ between cases that write into the same directory.
struct Source {
    const char* what;
    std::shared_ptr<Skeleton> skeleton;
    Poses poses;
    float frameRate;
};

std::shared_ptr<Skeleton> branchySkeleton() {
    // Three children of one spine joint, each with a chain below it: a later
    // sibling must not hang from the previous sibling's last descendant.
    auto s = std::make_shared<Skeleton>();
    // The three translation records share the Hips name with the ball joint below them, so
    // together they form one node. Each add call takes the index returned by the one before it as
    // parent.
    int j = skeltest::addJoint(*s, "Hips_tx", -1, 't', 'x', {0, 900, 0});
    j = skeltest::addJoint(*s, "Hips_ty", j, 't', 'y');
    j = skeltest::addJoint(*s, "Hips_tz", j, 't', 'z');
    const int hips = skeltest::addBallJoint(*s, "Hips", j, {0, 0, 0});
    const int spine = skeltest::addBallJoint(*s, "Spine", hips, {0, 300, 0});
    const int neck = skeltest::addBallJoint(*s, "Neck", spine, {0, 250, 0});
    skeltest::addBallJoint(*s, "Head", neck, {0, 120, 0});
    // The left arm is complete before the right one starts, so RightShoulder is added straight
    // after LeftHand. A parent taken from the preceding record and not from the tree would be
    // LeftHand instead of Spine. The sign of side mirrors the offsets in x.
    for (int side : {-1, 1}) {
        const std::string n = side < 0 ? "Left" : "Right";
        const int sh = skeltest::addBallJoint(*s, n + "Shoulder", spine, {side * 150.0f, 200, 0});
        const int arm = skeltest::addBallJoint(*s, n + "Arm", sh, {side * 120.0f, 0, 0});
        skeltest::addBallJoint(*s, n + "Hand", arm, {side * 280.0f, 0, 0});
    }
    s->name = "Branchy";
    s->finalize();
    return s;
}

// Builds a smooth motion in which each free dof follows a sine with its own phase, so neighbouring
// joints never share a curve. At frame 0 dof 0 is at zero while the other free dofs are already
// off their rest value, so the first frame tests a real pose too.
Poses wavingPoses(const Skeleton& s, int frames) {
    Poses out;
    // Translation dofs move their records in millimetres whatever their unit;
    // the body's shape (shared dofs) stays at rest.
    std::vector<float> perMillimetre(size_t(s.getNumDofs()), 0.0f);
    // Stores the dof value that moves a record by 1 mm: a weight of 1000 gives 0.001. Zero weights
    // are passed over to avoid dividing by zero, and an entry left at 0 marks the dof as no
    // translation for the loop below.
    for (const Joint& j : s.joints)
        for (const Influence& inf : j.influences)
            if (j.type == 't' && inf.weight != 0.0f) perMillimetre[size_t(inf.dof)] = 1.0f / inf.weight;
    for (int f = 0; f < frames; ++f) {
        std::vector<float> v(size_t(s.getNumDofs()), 0.0f);
        for (int d = 0; d < s.getNumDofs(); ++d) {
            if (s.dofs[size_t(d)].isShared()) continue;
            const float mm = perMillimetre[size_t(d)];
            // A translation with weight 1000 swings by 20 * 0.001 = 0.02, which is 20 mm at the
            // joint; the other dofs swing by 0.4.
            v[size_t(d)] = mm != 0.0f ? 20.0f * std::sin(0.3f * float(f + d)) * mm
                                      : 0.4f * std::sin(0.2f * float(f) + 0.7f * float(d));
        }
        out.push_back(std::make_shared<PoseBuffer>(v, int64_t(f) * 40000, 0));
    }
    return out;
}

// Collects the cases in order of growing dependence on files: a skeleton built in code, one from
// the source tree, one from external data. A failed load of the default character is reported with
// ADD_FAILURE, as a fatal assertion cannot be used in a function that returns a value, and the
// remaining cases still run.
std::vector<Source> sources() {
    std::vector<Source> out;
    auto branchy = branchySkeleton();
    out.push_back({"branchy", branchy, wavingPoses(*branchy, 12), 25.0f});
    std::vector<float> dofs;
    auto live = loadCharacter(orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive.skel", dofs, 1.0f);
    if (live && live->skeleton)
        out.push_back({"default character", live->skeleton, wavingPoses(*live->skeleton, 12), 25.0f});
    else
        ADD_FAILURE() << "the default character of the source tree did not load";
    // The CMU walk where the external files are; a case that goes without it
    // ends skipped (a failure under CI) naming the file once its other rows ran.
    motiontest::CmuMotion cmu = motiontest::loadCmuBaked(97);
    if (cmu.skeleton) out.push_back({"CMU walk", cmu.skeleton, cmu.poses, cmu.frameRate});
    return out;
}

// Writes the poses as one actor and returns the path, or an empty string when adding the actor or
// saving fails; callers assert on that. The encoding is part of the file name, so the binary and
// ASCII files of one case do not overwrite each other.
std::string writeFbx(const TempDir& dir, const Source& src, bool ascii) {
    SkeletonState state(src.skeleton);
    Character character(nullptr, src.skeleton, src.skeleton->name);
    FbxSceneWriter w;
    // Root mode 0: the root chain is the first node, which alone carries translations.
    w.createScene(src.frameRate, 1.0, 1.0, 0.0, 2, -3, 0);
    w.setAscii(ascii);
    w.setUseSkeletonName(false);
    bool cancel = false;
    if (!w.addActor(character, state, {}, "", src.poses, "", false, false, true, &cancel)) return {};
    const std::string path = dir.file(std::string(src.what) + (ascii ? "_ascii" : "_binary") + ".fbx");
    return w.save(path) ? path : std::string();
}

// The last record of each chain, by the chain's name given at its head.
std::map<std::string, int> lastRecords(const std::vector<std::string>& heads) {
    std::map<std::string, int> out;
    std::string current;
    // Each record overwrites its chain's entry, which leaves the highest index. Positions are read
    // there because the chain's translations are complete at that record, whereas Hips_tx alone
    // has moved in x only.
    for (size_t j = 0; j < heads.size(); ++j) {
        if (!heads[j].empty()) current = heads[j];
        out[current] = int(j);
    }
    return out;
}

// Reads the upper 3 x 3 part of a matrix stored column by column and normalises its columns, so
// that node scaling drops out and the transpose can serve as the inverse. It relies on columns
// that are perpendicular and not zero.
Eigen::Matrix3d rotationOf(const fbx::Matrix& m) {
    Eigen::Matrix3d r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r(row, c) = m.m[4 * c + row];
    for (int c = 0; c < 3; ++c) r.col(c).normalize();
    return r;
}

// (a, b, c) with M = Rx(a) Ry(b) Rz(c).
Eigen::Vector3d xyzAngles(const Eigen::Matrix3d& m) {
    // m(0, 2) is sin(b). Rounding can push it just past 1, where asin would return NaN, hence the
    // clamp. b lies within 90 degrees either way; at the ends cos(b) vanishes and a and c can no
    // longer be told apart.
    const double b = std::asin(std::max(-1.0, std::min(1.0, m(0, 2))));
    return Eigen::Vector3d(std::atan2(-m(1, 2), m(2, 2)), b, std::atan2(-m(0, 1), m(0, 0)));
}

} // namespace

// Compares two maps from joint name to parent name, one of the source and one of the file read
// back, in both encodings. Names are the key because the two skeletons may split a node into
// different numbers of records.
TEST(FbxHierarchy, WrittenSkeletonsReadBackWithTheirParents) {
    TempDir dir;
    for (const Source& src : sources()) {
        const std::map<std::string, std::string> written = chainParents(*src.skeleton, sourceHeads(*src.skeleton));
        for (bool ascii : {false, true}) {
            SCOPED_TRACE(std::string(src.what) + (ascii ? " ascii" : " binary"));
            const std::string path = writeFbx(dir, src, ascii);
            ASSERT_FALSE(path.empty());
            std::shared_ptr<Character> back;
            {
                // The reader lives in its own scope so that the FBX lock it holds is given up
                // before the next file is opened; the character stays alive through its shared
                // pointer.
                auto reader = loadFbxFile(path, false);
                ASSERT_GE(reader->getNumCharacters(), 1);
                back = reader->getMesh(0, false);
            }
            ASSERT_TRUE(back && back->skeleton);
            const std::map<std::string, std::string> read = chainParents(*back->skeleton, readBackHeads(*back->skeleton));
            int compared = 0;
            for (const auto& [name, parent] : written) {
                const auto it = read.find(name);
                ASSERT_NE(it, read.end()) << name << " is missing from the read-back";
                EXPECT_EQ(it->second, parent) << "parent of " << name;
                ++compared;
            }
            EXPECT_EQ(compared, int(written.size()));
            // The loop above finds joints that got lost; equal sizes also rule out joints that the
            // file has and the source lacks.
            EXPECT_EQ(read.size(), written.size());
        }
    }
    ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
}

// Turns the file's take back into dofs of the read-back skeleton and compares joint positions with
// the source's own. For each node the world rotation at rest and in the take gives a change, the
// parent's change is taken out, and the remainder is split into angles about the node's rest axes.
TEST(FbxHierarchy, PosedReadBackFollowsTheSourcesForwardKinematics) {
    TempDir dir;
    for (const Source& src : sources()) {
        SCOPED_TRACE(src.what);
        const std::string path = writeFbx(dir, src, false);
        ASSERT_FALSE(path.empty());
        auto reader = loadFbxFile(path, false);
        ASSERT_GE(reader->getNumCharacters(), 1);
        std::shared_ptr<Character> back = reader->getMesh(0, false);
        ASSERT_TRUE(back && back->skeleton);
        float c9[9];
        reader->getAxisConversion(c9);
        // File axes to the read-back's: the layer's conversion, then the reader's.
        Eigen::Matrix3d layer;
        const fbx::Matrix& lc = reader->scene()->axisConversion();
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row) layer(row, c) = lc.m[4 * c + row];
        const Eigen::Matrix3d C =
            Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>>(c9).cast<double>() * layer;
        const double scale = reader->getScale();
        // The scale and both conversions are copied by now, which matters because lc refers into
        // the reader's scene. Dropping the reader also gives up the FBX lock.
        reader.reset();

        // The file's own rest and take, in the file's axes.
        const std::vector<uint8_t> bytes = fbxfixture::readBytes(path);
        fbx::Scene rest, take;
        std::string error;
        // Set before load, so that this scene yields the stored node transforms while `take`
        // follows the curves.
        rest.useAnimation = false;
        ASSERT_TRUE(rest.load(bytes.data(), bytes.size(), error)) << error;
        ASSERT_TRUE(take.load(bytes.data(), bytes.size(), error)) << error;
        const int64_t oneFrame = fbx::oneFrameTicks(take.timeMode, take.customFrameRate);
        ASSERT_GT(oneFrame, 0);

        const Skeleton& sk = *back->skeleton;
        const std::vector<std::string> heads = readBackHeads(sk);
        std::set<std::string> nodes;
        for (const std::string& h : heads)
            if (!h.empty()) nodes.insert(h);
        // Joint names carry no namespace, so the part of the node name up to the last colon is
        // ignored: "Branchy:Hips" is found as "Hips". The first match wins, and an unknown name
        // gives null.
        auto findNode = [&](const fbx::Scene& s, const std::string& name) -> const fbx::Node* {
            for (const auto& n : s.nodes()) {
                const size_t colon = n->name.find_last_of(':');
                if ((colon == std::string::npos ? n->name : n->name.substr(colon + 1)) == name) return n.get();
            }
            return nullptr;
        };
        const std::map<std::string, int> last = lastRecords(heads);
        const std::map<std::string, int> sourceLast = lastRecords(sourceHeads(*src.skeleton));

        SkeletonState source(src.skeleton);
        SkeletonState posed(back->skeleton);
        const size_t n = src.poses.size();
        double worst = 0;
        int compared = 0;
        // With 12 poses these are frames 0, 3, 6, 9 and 11. The list needs at least one pose, as n
        // - 1 would wrap around for none.
        for (size_t frame : {size_t(0), n / 4, n / 2, (3 * n) / 4, n - 1}) {
            // The first pose lies one frame after time zero in the file, so pose 3 is sampled at
            // four frames.
            const int64_t t = int64_t(frame + 1) * oneFrame;
            std::vector<float> dofs(size_t(sk.getNumDofs()), 0.0f);
            // World rotation from rest to pose, by node of the take. Heads must come with parents
            // before children, or the ancestor search below would miss the parent's entry.
            std::map<const fbx::Node*, Eigen::Matrix3d> delta;
            bool first = true;
            for (size_t j = 0; j < heads.size(); ++j) {
                if (heads[j].empty()) continue;
                const fbx::Node* r = findNode(rest, heads[j]);
                const fbx::Node* a = findNode(take, heads[j]);
                ASSERT_TRUE(r && a) << heads[j];
                const fbx::Matrix w0 = rest.globalTransform(*r, 0);
                const fbx::Matrix wt = take.globalTransform(*a, t);
                const Eigen::Matrix3d B = rotationOf(w0);
                const Eigen::Matrix3d d = rotationOf(wt) * B.transpose();
                delta[a] = d;
                // The parent from the file's node tree: the nearest ancestor that is a joint.
                Eigen::Matrix3d parentDelta = Eigen::Matrix3d::Identity();
                for (const fbx::Node* p = a->parent; p; p = p->parent)
                    if (delta.count(p)) {
                        parentDelta = delta[p];
                        break;
                    }
                // Taking out the parent's change leaves the joint's own turn, and B carries it
                // into the node's rest axes, about which the x, y and z records turn. A child that
                // merely follows its parent gets the identity and three zero angles.
                const Eigen::Vector3d angles = xyzAngles(B.transpose() * (parentDelta.transpose() * d) * B);
                // The first node has three translation records ahead of its rotations, the others
                // start with rotations. Its rotation records also weigh 3, so an angle of 0.6
                // needs a dof of 0.2.
                const int base = first ? 3 : 0;
                const float coefficient = first ? 3.0f : 1.0f;
                for (int k = 0; k < 3; ++k) {
                    const Joint& rec = sk.joints[j + size_t(base + k)];
                    ASSERT_EQ(rec.type, 'r') << rec.name;
                    dofs[size_t(rec.influences[0].dof)] = static_cast<float>(angles[k] / coefficient);
                }
                if (first) {
                    const Eigen::Vector3d p0(w0.m[12], w0.m[13], w0.m[14]), pt(wt.m[12], wt.m[13], wt.m[14]);
                    // Root displacement from rest, turned into the read-back's axes and scaled to
                    // millimetres. Translation records weigh 1000, so 20 mm becomes a dof of 0.02.
                    const Eigen::Vector3d tr = C * (pt - p0) * scale;
                    for (int k = 0; k < 3; ++k) dofs[size_t(sk.joints[j + size_t(k)].influences[0].dof)] = float(tr[k] / 1000.0);
                }
                first = false;
            }
            posed.update(dofs);
            source.update(src.poses[frame]->getPose());
            for (const auto& [name, rec] : last) {
                const auto s = sourceLast.find(name);
                if (s == sourceLast.end()) continue;
                const Float3 q = source.jointPositions().jointPositions[size_t(s->second)];
                const Float3 b = posed.jointPositions().jointPositions[size_t(rec)];
                // Both skeletons are in millimetres, so the source position needs the axis
                // conversion but no scale.
                const Eigen::Vector3d expected = C * Eigen::Vector3d(q[0], q[1], q[2]);
                const double err = (expected - Eigen::Vector3d(b[0], b[1], b[2])).norm();
                worst = std::max(worst, err);
                EXPECT_LT(err, 0.01) << name << " at frame " << frame;
                ++compared;
            }
        }
        // A joint that is missing from the source is skipped above, and this count then falls
        // short. Ten nodes at five frames make 50 comparisons.
        EXPECT_EQ(compared, 5 * int(nodes.size()));
        RecordProperty(std::string("worst_mm_") + src.what, std::to_string(worst));
    }
    ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
}

// Maya's and Blender's files keep their bone counts, and every bone's parent
// is the one of assimp's node tree (assimp's pivot helper nodes skipped).
TEST(FbxHierarchy, ExternalFilesGetTheParentsOfTheirNodeTree) {
    ORVANTI_REQUIRE_EXTERNAL(external("maya_game_sausage_7500_binary_wiggle.fbx"));
    if (!haveAssimp()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no assimp";
    const struct {
        const char* file;
        int bones;
    } cases[] = {{"maya_game_sausage_7500_binary_wiggle.fbx", 4},
                 {"maya_game_sausage_7500_ascii_wiggle.fbx", 4},
                 {"blender_279_bone_radius_7400_binary.fbx", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::shared_ptr<Character> back;
        {
            auto reader = loadFbxFile(external(c.file), true);
            ASSERT_GE(reader->getNumCharacters(), 1);
            back = reader->getMesh(0, false);
        }
        ASSERT_TRUE(back && back->skeleton);
        const std::map<std::string, std::string> read = chainParents(*back->skeleton, readBackHeads(*back->skeleton));

        // assimp's tree: "├╴name" lines, two columns of prefix per level.
        std::map<std::string, std::string> assimpParent;
        // The path from the root to the current line: stack[i] is the last name seen at depth i.
        std::vector<std::string> stack;
        bool inTree = false;
        for (const std::string& l : commandLines("assimp info '" + external(c.file) + "' 2>/dev/null")) {
            if (l == "Node hierarchy:") {
                inTree = true;
                continue;
            }
            if (!inTree || l.empty()) continue;
            // Each level is one of "├╴", "└╴", "│ ", "  " (UTF-8 box drawing is 3 bytes).
            size_t pos = 0;
            int depth = 0;
            // Strips one prefix per level and counts them. For "│ ├╴Spine" that is 4 + 6 = 10
            // bytes and depth 2; the root line has no prefix and depth 0.
            while (pos < l.size()) {
                if (l.compare(pos, 2, "  ") == 0) {
                    pos += 2;
                } else if (l.compare(pos, 4, "\u2502 ") == 0) {
                    pos += 4;
                } else if (l.compare(pos, 6, "\u251c\u2574") == 0 || l.compare(pos, 6, "\u2514\u2574") == 0) {
                    pos += 6;
                } else {
                    break;
                }
                ++depth;
            }
            std::string name = l.substr(pos);
            const size_t paren = name.find(" (");
            if (paren != std::string::npos) name.resize(paren);
            // Cuts the path back to the ancestors of this line. Going from depth 3 to depth 1
            // leaves the root alone, so earlier siblings and their descendants cannot become
            // parents.
            stack.resize(size_t(depth));
            std::string parent;
            for (auto it = stack.rbegin(); it != stack.rend(); ++it)
                if (it->find("$AssimpFbx$") == std::string::npos) {
                    parent = *it;
                    break;
                }
            // A pivot helper gets no entry of its own but is still pushed, since the depth of the
            // nodes below it counts it.
            if (name.find("$AssimpFbx$") == std::string::npos) assimpParent[name] = parent;
            stack.push_back(name);
        }
        ASSERT_FALSE(assimpParent.empty()) << "no node tree from assimp info";
        EXPECT_EQ(int(read.size()), c.bones);
        for (const auto& [name, parent] : read) {
            ASSERT_EQ(assimpParent.count(name), 1u) << name;
            // A root of the skeleton can hang below a node that is no joint in assimp's tree, so
            // there is no joint parent to compare.
            if (parent.empty()) continue;
            EXPECT_EQ(parent, assimpParent[name]) << "parent of " << name;
        }
    }
}
