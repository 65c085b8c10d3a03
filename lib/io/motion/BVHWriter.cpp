/*
 * Turns a skeleton and a list of poses into BVH text, in two recursive walks over the same joint
 * records. The hierarchy walk groups consecutive one-dof records into chains, writes a block for
 * each and notes in channelMap which records feed which channels. The motion walk then runs once
 * per frame and uses that map to turn the posed state's parameters into channel values. Both walks
 * visit children in ascending record order, which keeps the values under the channels declared for
 * them, so the hierarchy has to be written first and the skeleton must not change in between.
 */
#include "io/motion/BVHWriter.h"

#include <Eigen/Geometry>

#include <map>

#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Eigen matrices are column-major by default, so the nine floats are taken column by column:
// elements 0 to 2 are the image of the X axis.
Eigen::Matrix3f toEigen(const AxisMatrix& m) { return Eigen::Map<const Eigen::Matrix3f>(m.data()); }

// Unpacks the order code into three axis numbers, 0 to 2 for X to Z. Code 24 gives 1, 2, 0, which
// is YZX; code 5 gives 0, 1, 1 and is refused. The first and third axis may be equal: code 4 gives
// 0, 1, 0 and passes.
bool validRotationOrder(int32_t order, int axes[3]) {
    if (order < 0) return false;
    axes[0] = (order >> 4) & 0xF;
    axes[1] = (order >> 2) & 0x3;
    axes[2] = order & 0x3;
    // Two equal neighbours do not describe a rotation.
    return order < 64 && axes[0] <= 2 && axes[1] <= 2 && axes[2] <= 2 && axes[0] != axes[1] && axes[1] != axes[2];
}

void tabs(MotionFileOutput& f, int n) {
    for (int i = 0; i < n; ++i) f.put("\t");
}

// The BVH joint name of the chain that starts at record s.
std::string chainName(const Skeleton& skeleton, int s) {
    std::string name = dofNameToJointName(skeleton.joints[static_cast<size_t>(s)].name);
    return name == "Root" ? "Hips" : name;
}

// Records that start a chain, as the hierarchy walk delimits them.
bool startsChain(const Skeleton& skeleton, int s) {
    return s == 0 || skeleton.joints[static_cast<size_t>(s)].complexJointIndex !=
                         skeleton.joints[static_cast<size_t>(s - 1)].complexJointIndex;
}

} // namespace

std::vector<std::string> bvhJointNames(const Skeleton& skeleton) {
    // Readers take a joint name for one bone, so a name that two chains share
    // (a twist chain beside its limb) is numbered from its second chain on in
    // record order, as the FBX export numbers its nodes: "LeftForeArm_2".
    std::vector<std::string> names(skeleton.joints.size());
    std::map<std::string, int> used;
    for (int s = 0; s < skeleton.getNumJoints(); ++s) {
        if (!startsChain(skeleton, s)) continue;
        std::string name = chainName(skeleton, s);
        // A name not yet in the map starts from 0, so its first chain gets 1 and stays unnumbered,
        // and the second gets 2 and the suffix "_2".
        const int seen = ++used[name];
        if (seen > 1) name += "_" + std::to_string(seen);
        names[static_cast<size_t>(s)] = name;
    }
    return names;
}

namespace {

} // namespace

void writeBVHHierarchy(MotionFileOutput& file, const Skeleton& skeleton, int s, int d, std::vector<int32_t>& channelMap,
                       int& channelCount, const AxisMatrix& outputMatrix, bool rootTranslationOnly,
                       int32_t rotationOrder, const std::vector<std::string>* names) {
    const int n = skeleton.getNumJoints();
    const int first = skeleton.joints[static_cast<size_t>(s)].complexJointIndex;
    int L = 0;
    bool T = false, R = false;
    // Measures the chain from s and notes whether it holds translation or rotation records. A
    // chain of three 't' and three 'r' records gives L = 6 with both flags set.
    while (s + L < n && skeleton.joints[static_cast<size_t>(s + L)].complexJointIndex == first) {
        const int type = skeleton.joints[static_cast<size_t>(s + L)].type;
        T = T || type == 't';
        R = R || type == 'r';
        ++L;
    }
    if (L == 0) L = 1; // a record that does not start its own chain stands alone
    const int e = s + L - 1;
    bool hasChildren = false;
    // Child chains hang on the chain's last record e, and the search starts behind the chain, so a
    // child must be stored after its parent.
    for (int k = s + L; k < n && !hasChildren; ++k) hasChildren = skeleton.joints[static_cast<size_t>(k)].parent == e;

    // The joint's own name is the fallback for a missing list, a list that is too short or an
    // empty entry.
    const std::string name = names && static_cast<size_t>(s) < names->size() && !(*names)[static_cast<size_t>(s)].empty()
                                 ? (*names)[static_cast<size_t>(s)]
                                 : chainName(skeleton, s);

    tabs(file, d);
    // Below the root, a chain without children becomes an End Site, which in BVH has neither name
    // nor channels, so its own parameters reach no MOTION column.
    if (d == 0)
        file.print("ROOT %s\n", name.c_str());
    else if (hasChildren)
        file.print("JOINT %s\n", name.c_str());
    else
        file.put("End Site\n");
    tabs(file, d);
    file.put("{\n");

    // The root's block gets a zero OFFSET; its real offset goes into the position values of the
    // frames instead.
    Eigen::Vector3f offset = Eigen::Vector3f::Zero();
    if (d > 0) {
        const Float3& o = skeleton.joints[static_cast<size_t>(s)].offset;
        offset = toEigen(outputMatrix) * Eigen::Vector3f(o[0], o[1], o[2]);
    }
    tabs(file, d + 1);
    // Nine significant digits read back to the float they came from.
    file.print("OFFSET\t%.9g\t%.9g\t%.9g\n", double(offset.x()), double(offset.y()), double(offset.z()));

    if (hasChildren && !skeleton.joints[static_cast<size_t>(s)].influences.empty()) {
        // With rootTranslationOnly, position channels are declared for the root alone. Translation
        // records further down then keep 0 in channelMap, and the motion walk passes over them.
        const bool P = T && (d == 0 || !rootTranslationOnly);
        // Channels come in threes however few records the chain has: a hinge with a single 'r'
        // record still declares three rotations, because its matrix is split into three Euler
        // angles.
        const int count = (P ? 3 : 0) + (R ? 3 : 0);
        tabs(file, d + 1);
        file.print("CHANNELS %d ", count);
        if (P) file.put(" Xposition Yposition Zposition");
        if (R) {
            const char letters[] = {'X', 'Y', 'Z', '?'};
            file.print(" %crotation %crotation %crotation", letters[(rotationOrder >> 4) & 0x3],
                       letters[(rotationOrder >> 2) & 0x3], letters[rotationOrder & 0x3]);
        }
        file.put("\n");
        // The sign tells positions from rotations and the size is the chain's first record plus
        // one, so that 0 can mean no channel even for record 0. A chain at record 4 marks its
        // translations 5 and its rotations -5. Positions are declared first, so the values line up
        // when the chain's 't' records precede its 'r' records, each kind in one run.
        for (int k = s; k <= e; ++k) {
            const int type = skeleton.joints[static_cast<size_t>(k)].type;
            if (type == 't' && P) channelMap[static_cast<size_t>(k)] = s + 1;
            if (type == 'r' && R) channelMap[static_cast<size_t>(k)] = -(s + 1);
        }
        channelCount += count;
    }

    // The order of this loop fixes the column order of the MOTION lines; writeBVHMotion has to
    // visit children the same way.
    for (int k = s + L; k < n; ++k)
        if (skeleton.joints[static_cast<size_t>(k)].parent == e)
            writeBVHHierarchy(file, skeleton, k, d + 1, channelMap, channelCount, outputMatrix, rootTranslationOnly,
                              rotationOrder, names);
    tabs(file, d);
    file.put("}\n");
}

// Writes the values of one run of records with the same channelMap entry, then goes on to the
// records parented to the run's last one. That is how it passes from a chain's translations to its
// rotations and on to child chains.
void writeBVHMotion(MotionFileOutput& file, const SkeletonState& state, int i, const std::vector<int32_t>& channelMap,
                    const AxisMatrix& outputMatrix, int32_t rotationOrder) {
    const Skeleton& skeleton = *state.getRawSkeleton();
    const int n = skeleton.getNumJoints();
    const int32_t v = channelMap[static_cast<size_t>(i)];
    int r = i + 1;
    const Eigen::Matrix3f M = toEigen(outputMatrix);
    // jointParameter is a guarded accessor of a posed state; the values are only read.
    SkeletonState& posed = const_cast<SkeletonState&>(state);
    // The entry contains the chain's start, so a run cannot spill into the next chain: -5 followed
    // by -8 ends the run. A record with 0 writes nothing and is stepped over alone.
    if (v != 0) {
        while (r < n && channelMap[static_cast<size_t>(r)] == v) ++r;
        if (v > 0) {
            Eigen::Vector3f p = Eigen::Vector3f::Zero();
            for (int k = i; k < r; ++k) {
                const Joint& J = skeleton.joints[static_cast<size_t>(k)];
                // Each parameter is a distance along its record's axis, so the run's displacement
                // is the sum of these vectors.
                p += *posed.jointParameter(k) * Eigen::Vector3f(J.axis[0], J.axis[1], J.axis[2]);
            }
            // Position channels hold the joint's whole local position, its
            // OFFSET plus the displacement, as other readers take them (the
            // root writes OFFSET 0, so there it is the whole position too).
            const Float3& o = skeleton.joints[static_cast<size_t>(v - 1)].offset;
            p += Eigen::Vector3f(o[0], o[1], o[2]);
            const Eigen::Vector3f q = M * p;
            file.print(" %.9g %.9g %.9g", double(q.x()), double(q.y()), double(q.z()));
        } else {
            Eigen::Matrix3f R = Eigen::Matrix3f::Identity();
            for (int k = i; k < r; ++k) {
                const Joint& J = skeleton.joints[static_cast<size_t>(k)];
                Eigen::Vector3f axis(J.axis[0], J.axis[1], J.axis[2]);
                // AngleAxisf expects a unit axis; any other length would give a matrix that is no
                // rotation.
                axis.normalize();
                // Later records multiply from the right, so each one turns within the frame left
                // by the records before it.
                R = R * Eigen::AngleAxisf(*posed.jointParameter(k), axis).toRotationMatrix();
            }
            // Changes the rotation to the file's axes. The scale in M cancels against its inverse,
            // so angles do not depend on it, but M has to be invertible: a scale of 0 would leave
            // no usable result.
            const Eigen::Matrix3f Rf = M * R * M.inverse();
            // The axes are passed in the order of the CHANNELS letters, so e[0] belongs to the
            // first rotation channel.
            const Eigen::Vector3f e =
                Rf.eulerAngles((rotationOrder >> 4) & 0x3, (rotationOrder >> 2) & 0x3, rotationOrder & 0x3);
            file.print(" %.9g %.9g %.9g", double(e[0] * 57.29578f), double(e[1] * 57.29578f),
                       double(e[2] * 57.29578f));
        }
    }
    for (int k = r; k < n; ++k)
        if (skeleton.joints[static_cast<size_t>(k)].parent == r - 1)
            writeBVHMotion(file, state, k, channelMap, outputMatrix, rotationOrder);
}

// Checks its input, writes the hierarchy, then one line per frame, and keeps the result only
// through the final commit. The state is posed anew for each frame and is not put back to its
// earlier pose afterwards.
bool writeBVH(const std::string& path, SkeletonState& state,
              const std::vector<std::shared_ptr<const PoseBuffer>>& poses, const std::vector<const PoseBuffer*>& rawPoses,
              float frameRate, double scale, const AxisMatrix& axisMatrix, bool rootTranslationOnly,
              int32_t rotationOrder, int32_t* progress, const uint8_t* cancel) {
    const Skeleton* skeleton = state.getRawSkeleton();
    VELLIM_CHECK(skeleton != nullptr);
    int axes[3];
    if (!validRotationOrder(rotationOrder, axes)) {
        logWarning("writeBVH: rotation order %d names no three rotation axes; '%s' was not written", rotationOrder,
                   path.c_str());
        return false;
    }
    MotionFileOutput file;
    if (!file.open(path)) raiseError("writeBVH: unable to open file '%s' for writing", path.c_str());
    if (skeleton->getNumJoints() == 0) {
        logWarning("writeBVH: skeleton without joints; '%s' was not written", path.c_str());
        return false;
    }

    AxisMatrix Mp;
    // Folding the scale into the matrix here lets offsets and positions be converted in a single
    // product.
    for (int k = 0; k < 9; ++k) Mp[static_cast<size_t>(k)] = axisMatrix[static_cast<size_t>(k)] * float(scale);

    file.put("HIERARCHY\n");
    // Starts at 0, no channel, for all records; the hierarchy walk fills in the others before the
    // first frame reads them.
    std::vector<int32_t> channelMap(static_cast<size_t>(skeleton->getNumJoints()), 0);
    int channelCount = 0;
    const std::vector<std::string> names = bvhJointNames(*skeleton);
    writeBVHHierarchy(file, *skeleton, 0, 0, channelMap, channelCount, Mp, rootTranslationOnly, rotationOrder, &names);

    const size_t frames = std::max(poses.size(), rawPoses.size());
    file.put("MOTION\n");
    file.print("Frames: %d\n", static_cast<int>(frames));
    // The format wants seconds per frame: a rate of 30 gives 0.0333333333.
    file.print("Frame Time: %.9g\n", 1.0 / double(frameRate));
    logVerbose("writing BVH file %s with %d channels and %d frames", path.c_str(), channelCount, int(frames));

    const std::vector<float> zeroPose(static_cast<size_t>(skeleton->getNumDofs()), 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        // If poses has entries, rawPoses adds only to the frame count. With 2 poses and 3
        // rawPoses, three frames are written and the third is the zero pose, not rawPoses[2]. A
        // null entry in the list in use also gives the zero pose.
        const PoseBuffer* pose = !poses.empty() ? (i < poses.size() ? poses[i].get() : nullptr)
                                                : (i < rawPoses.size() ? rawPoses[i] : nullptr);
        if (pose) {
            if (state.getNumParameters() != pose->getPose().size()) {
                // The partial file goes before the check unwinds; the previous file stays.
                file.abandon();
                vellimCheckFailed("state.getNumParameters() == pose->getPoseSize()", __FILE__, __LINE__);
            }
            state.update(pose->getPose());
        } else {
            state.update(zeroPose);
        }
        if (!state.isValid()) {
            file.abandon();
            VELLIM_CHECK(state.isValid());
        }
        writeBVHMotion(file, state, 0, channelMap, Mp, rotationOrder);
        file.put("\n");
        // Counts up from whatever value the caller stored, zero-pose frames included.
        if (progress) ++*progress;
        if (cancel && *cancel) break;
        if (file.failed()) break;
    }
    if (!file.commit()) {
        logWarning("writeBVH: could not write '%s'", path.c_str());
        return false;
    }
    return true;
}

// Passes an empty raw list, so poses alone sets the number of frames.
bool writeBVHFile(const std::string& path, SkeletonState& state,
                  const std::vector<std::shared_ptr<const PoseBuffer>>& poses, float frameRate, double scale,
                  const AxisMatrix& axisMatrix, bool rootTranslationOnly, int32_t rotationOrder, int32_t* progress,
                  const uint8_t* cancel) {
    return writeBVH(path, state, poses, {}, frameRate, scale, axisMatrix, rootTranslationOnly, rotationOrder,
                    progress, cancel);
}
