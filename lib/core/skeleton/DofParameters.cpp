// The dof-parameter file and the one-line constraint text of its named poses.
#include <cmath>
#include <cstring>
#include <memory>

#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/TextLines.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"

using textlines::is;

#define ISNAN(x) (std::isnan(x))

namespace {

constexpr int PARAMETER_LINE_BUFFER = 10000000;

// word is compared when reading and padded is written, filled to 11 characters so that columns
// line up. A type without an entry here can be neither parsed nor formatted.
struct TypeWord {
    ConstraintType type;
    const char* word;
    const char* padded;
};
const TypeWord TYPE_WORDS[] = {{ConstraintType::HALFPLANE, "HALFPLANE", "HALFPLANE  "},
                               {ConstraintType::ROTATION, "ROTATION", "ROTATION   "},
                               {ConstraintType::FIXED_AXIS, "FIXED_AXIS", "FIXED_AXIS "},
                               {ConstraintType::DISTANCE, "DISTANCE", "DISTANCE   "},
                               {ConstraintType::OFFSET, "OFFSET", "OFFSET     "}};

// A section has no end line; it lasts until the next BEGIN or the end of the stream.
enum class Section { None, Dofs, ScalingPose, NamedPose, Map, GlobalOpt };

} // namespace

// Reads the text that formatConstraint writes. Failure is reported through type INVALID, not by an
// error, so callers must test the type before using the result.
Constraint parseConstraint(const std::string& text, const Skeleton& skeleton) {
    Constraint c;
    c.type = static_cast<int32_t>(ConstraintType::INVALID);
    c.label.clear();
    const std::vector<std::string> t = tokenizeLine(text, " \t\n\r", false);
    // The 18 tokens are type, origin joint, 3 offsets, target joint, 3 offsets, 3 vector
    // components, value, 4 rotation components and weight. A new field shifts the indices below
    // and must be added to both format strings of formatConstraint.
    if (t.size() != 18) return c;
    int32_t type = -1;
    for (const TypeWord& w : TYPE_WORDS)
        if (t[0] == w.word) type = static_cast<int32_t>(w.type);
    if (type < 0) return c;
    c.type = type;
    c.originActor = -1;
    // An unknown origin joint is not rejected here. Its negative index makes formatConstraint
    // return "INVALID" later.
    c.originJoint = skeleton.getJointIndex(t[1]);
    for (int k = 0; k < 3; ++k) c.originOffset[static_cast<size_t>(k)] = parseFloat(t[2 + static_cast<size_t>(k)]);
    c.targetActor = -1;
    // The literal "-1" marks a constraint without a target joint and is tested first, so it is not
    // looked up as a joint name.
    c.targetJoint = t[5] == "-1" ? -1 : skeleton.getJointIndex(t[5]);
    for (int k = 0; k < 3; ++k) c.targetOffset[static_cast<size_t>(k)] = parseFloat(t[6 + static_cast<size_t>(k)]);
    for (int k = 0; k < 3; ++k) c.vector[static_cast<size_t>(k)] = parseFloat(t[9 + static_cast<size_t>(k)]);
    c.value = parseFloat(t[12]);
    for (int k = 0; k < 4; ++k) c.rotation[static_cast<size_t>(k)] = parseFloat(t[13 + static_cast<size_t>(k)]);
    c.weight = parseFloat(t[17]);
    return c;
}

// Writes joints by name, so the text survives a renumbering of joints. An unknown type or origin
// gives "INVALID", while a missing target is legal and is written as -1. %g keeps six significant
// digits, so a float may change slightly in a round trip.
std::string formatConstraint(const Constraint& c, const Skeleton& skeleton) {
    const char* typeText = nullptr;
    for (const TypeWord& w : TYPE_WORDS)
        if (c.type == static_cast<int32_t>(w.type)) typeText = w.padded;
    const Joint* origin = skeleton.getJoint(c.originJoint);
    if (c.originJoint < 0 || !typeText || !origin) return "INVALID";
    const Joint* target = skeleton.getJoint(c.targetJoint);
    auto d = [](float v) { return static_cast<double>(v); };
    if (c.targetJoint < 0 || !target)
        return formatString("%s %-20s  %g %g %g  -1  %g %g %g  %g %g %g  %g  %g %g %g %g  %g", typeText,
                            origin->name.c_str(), d(c.originOffset[0]), d(c.originOffset[1]), d(c.originOffset[2]),
                            d(c.targetOffset[0]), d(c.targetOffset[1]), d(c.targetOffset[2]), d(c.vector[0]),
                            d(c.vector[1]), d(c.vector[2]), d(c.value), d(c.rotation[0]), d(c.rotation[1]),
                            d(c.rotation[2]), d(c.rotation[3]), d(c.weight));
    return formatString("%s %-20s  %g %g %g  %-20s  %g %g %g  %g %g %g  %g  %g %g %g %g  %g", typeText,
                        origin->name.c_str(), d(c.originOffset[0]), d(c.originOffset[1]), d(c.originOffset[2]),
                        target->name.c_str(), d(c.targetOffset[0]), d(c.targetOffset[1]), d(c.targetOffset[2]),
                        d(c.vector[0]), d(c.vector[1]), d(c.vector[2]), d(c.value), d(c.rotation[0]),
                        d(c.rotation[1]), d(c.rotation[2]), d(c.rotation[3]), d(c.weight));
}

// Replaces the dofs, joint influences and global optimisation tasks but keeps named poses already
// present, adding to them. The joints must exist beforehand, because map and constraint lines
// refer to them by name. The old data is cleared before anything is read, so an error midway
// leaves the skeleton partly loaded.
void Skeleton::loadParameters(VellimIStream& in, std::vector<float>& scalingPose) {
    virtualDofs.clear();
    dofs.clear();
    for (Joint& j : joints) j.influences.clear();
    globalOptTasks.clear();

    char word[5] = {0}, ver[5] = {0};
    // The width 4 leaves room for the terminator in the five-byte arrays. It also limits versions
    // to four characters: "v0.10" would be cut to "v0.1" and refused as too old.
    if (!in.scanf(2, "%4s %4s\n", word, ver) || std::strcmp(word, "Dofs") != 0)
        raiseError("loadParameters: Invalid header: expecting: Dofs v0.x, found %s %s", word, ver);
    if (is(ver, "v0.1") || is(ver, "v0.2") || is(ver, "v0.3") || is(ver, "v0.4"))
        raiseError("loadParameters: Too old dof version: found %s %s", word, ver);
    if (!is(ver, "v0.5") && !is(ver, "v0.6")) raiseError("loadParameters: Invalid header version: found %s %s", word, ver);

    // The line buffer is large (whole pose lists in Base64 fit on one line), so
    // it lives on the heap.
    std::unique_ptr<char[]> buffer(new char[PARAMETER_LINE_BUFFER]);
    std::string line;
    std::vector<char*> tok;
    std::vector<bool> used;
    Section state = Section::None;
    std::string poseName;
    GlobalOptTask task;
    int chainLength = -1;

    while (!in.eof()) {
        if (!in.gets(buffer.get(), PARAMETER_LINE_BUFFER)) break;
        // A whole copy is kept for the messages, since the raw buffer is handed to split and the
        // tokens are plain char pointers. Take what you need from them before the next gets
        // overwrites the buffer.
        line = buffer.get();
        textlines::split(buffer.get(), tok, false, false);
        if (tok.empty() || is(tok[0], "#")) continue;
        const size_t n = tok.size();

        if (is(tok[0], "BEGIN")) {
            // The dofs section must come first because later sections size their arrays by
            // dofs.size() and look dofs up by name. Once it has begun, a second "BEGIN dofs" is an
            // error.
            if (state == Section::None) {
                if (n == 2 && is(tok[1], "dofs")) {
                    state = Section::Dofs;
                    continue;
                }
                raiseError("loadParameters: found invalid dof header:\n %s", line.c_str());
            }
            if (n == 2 && (is(tok[1], "defaultpose") || is(tok[1], "scalingpose"))) {
                state = Section::ScalingPose;
                // Dofs that the section does not list stay 0, and a repeated header starts the
                // pose again from zero.
                scalingPose.assign(dofs.size(), 0.0f);
            } else if (n == 2 && is(tok[1], "map")) {
                state = Section::Map;
            } else if (n == 2 && is(tok[1], "globalopt")) {
                state = Section::GlobalOpt;
            } else if (n >= 3 && is(tok[1], "namedpose")) {
                state = Section::NamedPose;
                poseName = tok[2];
                // The name was split at blanks and is joined again with single spaces, so "BEGIN
                // namedpose Arms up" yields "Arms up".
                for (size_t k = 3; k < n; ++k) {
                    poseName += ' ';
                    poseName += tok[k];
                }
                // An existing pose keeps its size and its values for dofs the file does not
                // mention. Its constraint list is kept too, and new constraints are appended to
                // it.
                if (!namedPoses.count(poseName)) namedPoses[poseName] = std::vector<float>(dofs.size(), 0.0f);
                if (!namedPoseConstraints.count(poseName)) namedPoseConstraints[poseName] = std::vector<Constraint>();
            } else {
                raiseError("loadParameters: found invalid dof header:\n %s", line.c_str());
            }
            continue;
        }

        switch (state) {
        case Section::None:
            logWarning("loadParameters: expected BEGIN dofs, found:\n %s", line.c_str());
            break;
        case Section::Dofs: {
            if (n < 2) raiseError("loadParameters: invalid dof description found:\n %s", line.c_str());
            Dof d;
            d.name = tok[0];
            d.value = parseFloat(tok[1]);
            d.flags = Dof::ENABLED;
            d.virtualSource = -1;
            // This is the position the dof will get from push_back below; the virtual link needs
            // it before the dof is stored.
            const int index = static_cast<int>(dofs.size());
            for (size_t k = 2; k < n; ++k) {
                if (is(tok[k], "shared")) {
                    d.flags |= Dof::SHARED;
                } else if (is(tok[k], "basic")) {
                    d.flags |= Dof::BASIC;
                } else if (is(tok[k], "disabled")) {
                    d.flags &= static_cast<uint8_t>(~Dof::ENABLED);
                } else if (is(tok[k], "virtual")) {
                    if (k + 1 >= n)
                        raiseError("loadParameters: Expected dof name after virtual keyword in DOF description: %s",
                                   line.c_str());
                    // The dof being read is not in the list yet, so the source must stand on an
                    // earlier line. This also rules out a dof that is its own source.
                    const int source = getDofIndex(tok[k + 1]);
                    if (source < 0)
                        raiseError("loadParameters: Unknown dof name after virtual declaration: %s", tok[k + 1]);
                    d.flags |= Dof::VIRTUAL;
                    d.virtualSource = source;
                    virtualDofs.emplace_back(index, source);
                    // Steps over the source name, which would otherwise be taken for an unknown
                    // keyword.
                    ++k;
                } else {
                    raiseError("loadParameters: Unknown keyword found in DOF description: %s", tok[k]);
                }
            }
            dofs.push_back(d);
            // Grows together with dofs, so that both share one index in the map section and in the
            // final check.
            used.push_back(false);
            break;
        }
        case Section::ScalingPose: {
            if (n < 2) raiseError("loadParameters: invalid default pose description found:\n %s", line.c_str());
            const int d = getDofIndex(tok[0]);
            // An unknown dof is ignored in a pose, whereas in the map it is an error.
            if (d >= 0 && static_cast<size_t>(d) < scalingPose.size()) scalingPose[static_cast<size_t>(d)] = parseFloat(tok[1]);
            break;
        }
        case Section::Map: {
            if (n < 3 || !is(tok[1], "=")) raiseError("loadParameters: invalid dof map description found:\n %s", line.c_str());
            const int j = getJointIndex(tok[0]);
            if (j < 0) raiseError("loadParameters: invalid joint name found:\n %s", line.c_str());
            Joint& joint = joints[static_cast<size_t>(j)];
            // The constant is overwritten but influences are appended, so a second line for the
            // same joint adds terms and replaces the constant.
            joint.mapConstant = parseFloat(tok[2]);
            // Terms come in threes: plus sign, weight, dof name. "LeftArm_rx = 0.5 + 1.0 a + 0.2
            // b" has 9 tokens, so k takes 3 and 6, giving constant 0.5 and influences 1.0 on a and
            // 0.2 on b.
            for (size_t k = 3; k < n; k += 3) {
                if (!is(tok[k], "+") || k + 1 >= n) raiseError("loadParameters: invalid map definition:\n %s", line.c_str());
                // The bound test keeps a line that ends after the weight from reading past the
                // token list; such a term then fails the lookup.
                const char* dofName = k + 2 < n ? tok[k + 2] : "";
                const int d = getDofIndex(dofName);
                if (d < 0) raiseError("loadParameters: invalid dof name \"%s\" found:\n %s", dofName, line.c_str());
                used[static_cast<size_t>(d)] = true;
                joint.influences.push_back(Influence{d, parseFloat(tok[k + 1])});
            }
            break;
        }
        case Section::NamedPose: {
            if (n < 2) raiseError("loadParameters: invalid named pose description found:\n %s", line.c_str());
            // Two tokens are a dof and its value. Anything longer must be a constraint, which has
            // the keyword and 18 further tokens.
            if (n == 2) {
                const int d = getDofIndex(tok[0]);
                std::vector<float>& pose = namedPoses[poseName];
                if (d >= 0 && static_cast<size_t>(d) < pose.size()) pose[static_cast<size_t>(d)] = parseFloat(tok[1]);
                break;
            }
            if (!is(tok[0], "Constraint")) {
                logWarning("loadParameters: expected constraint descriptor.\n");
                break;
            }
            std::string text;
            for (size_t k = 1; k < n; ++k) {
                text += tok[k];
                text += ' ';
            }
            const Constraint c = parseConstraint(text, *this);
            // A constraint that cannot be parsed is dropped without a message and loading goes on.
            if (c.type != static_cast<int32_t>(ConstraintType::INVALID)) namedPoseConstraints[poseName].push_back(c);
            break;
        }
        case Section::GlobalOpt: {
            if (n == 2 && is(tok[0], "TASK")) {
                // TASK and CHAIN lines only fill the pending task; the POSES line completes and
                // stores it. A task that never gets a POSES line is not added.
                task.name = tok[1];
                break;
            }
            if (n < 2) raiseError("Loading of skeleton global optimization data failed: invalid line %s!", line.c_str());
            if (is(tok[0], "CHAIN")) {
                const int k = static_cast<int>(n) - 1;
                // Chains of one task must have equal length, since the poses are divided by that
                // single length. -1 means that no chain has been read yet.
                if (chainLength != -1 && k != chainLength)
                    raiseError("Loading of skeleton global optimization data failed: wrong number of dofs!");
                chainLength = k;
                std::vector<int32_t> chain;
                for (size_t i = 1; i < n; ++i) {
                    const int d = getDofIndex(tok[i]);
                    if (d < 0) raiseError("Loading of skeleton global optimization data failed: unknown dof %s!", tok[i]);
                    chain.push_back(d);
                }
                task.chains.push_back(chain);
                break;
            }
            if (n == 2 && is(tok[0], "POSES")) {
                const std::vector<uint8_t> bytes = base64Decode(tok[1]);
                // The length test comes first, so POSES before any CHAIN is refused and the modulo
                // never divides by zero. With chains of 3 dofs, the size must be a multiple of 12
                // bytes: 24 bytes are 6 floats, or two poses.
                if (chainLength <= 0 || bytes.size() % (4 * static_cast<size_t>(chainLength)) != 0)
                    raiseError("Loading of skeleton global optimization data failed: cannot decode the poses!");
                GlobalOptTask& currentTask = task;
                currentTask.poses.resize(bytes.size() / 4);
                // The bytes are copied as they are, so the file carries floats in the writer's
                // byte order. The guard avoids passing memcpy pointers from empty vectors.
                if (!bytes.empty()) std::memcpy(currentTask.poses.data(), bytes.data(), bytes.size());
                // The values are raw bits from the file, so NaN and anything outside -8 to 8 is
                // rejected before the task is stored.
                for (size_t i = 0; i < currentTask.poses.size(); ++i)
                    VELLIM_CHECK((!ISNAN(currentTask.poses[i])) && currentTask.poses[i] >= -8.0f && currentTask.poses[i] <= 8.0f);
                if (task.name.empty() || task.chains.empty())
                    raiseError("Loading of skeleton global optimization data failed!");
                globalOptTasks.push_back(task);
                // Clears name, chains and length together, so that the next task may use chains of
                // another length.
                task = GlobalOptTask();
                chainLength = -1;
                break;
            }
            raiseError("Loading of skeleton global optimization data failed: invalid line %s!", line.c_str());
        }
        }
    }

    // This can run only after the whole stream, as map lines may follow any other section. Only a
    // map term counts as use, and a dof without one loses ENABLED, so a later write marks it as
    // disabled.
    for (size_t d = 0; d < dofs.size(); ++d)
        if (!used[d]) {
            logWarning("loadParameters: dof %s is not used by any joint", dofs[d].name.c_str());
            dofs[d].flags &= static_cast<uint8_t>(~Dof::ENABLED);
        }
    // Covers a file without a scaling section: the caller gets one zero per dof instead of
    // whatever the vector held before.
    if (scalingPose.size() != dofs.size()) scalingPose.assign(dofs.size(), 0.0f);
    finalize();
}

void Skeleton::loadParametersFile(const std::string& path, std::vector<float>& scalingPose) {
    VellimIFileStream in(path);
    loadParameters(in, scalingPose);
    in.close();
}

// Sections are written in an order loadParameters accepts, with the dofs first. Numbers are
// rounded on the way: dof values to 2 decimals, map constants and weights to 3, poses to 5. A
// weight of 0.0004 is therefore written as 0.000.
void Skeleton::writeParameters(VellimOStream& out, const std::vector<float>& scalingPose) const {
    out.printf("Dofs v0.5\n\n");
    out.printf("BEGIN dofs\n");
    for (const Dof& d : dofs) {
        out.printf("  %-23s  % 5.2f", d.name.c_str(), static_cast<double>(d.value));
        if (d.flags & Dof::SHARED) out.printf("  shared");
        if (d.flags & Dof::BASIC) out.printf("  basic");
        if (!(d.flags & Dof::ENABLED)) out.printf("  disabled");
        // The source is written by name, and the loader needs it on an earlier line, so the order
        // of dofs has to be kept.
        if (d.flags & Dof::VIRTUAL) out.printf("  virtual %s", getDofName(d.virtualSource).c_str());
        out.printf("\n");
    }
    out.printf("BEGIN scalingpose\n");
    for (size_t i = 0; i < dofs.size() && i < scalingPose.size(); ++i)
        if (scalingPose[i] != 0.0f)
            out.printf("  %-23s  % 8.5f\n", dofs[i].name.c_str(), static_cast<double>(scalingPose[i]));
    for (const auto& entry : namedPoses) {
        // A pose stored before dofs were added or removed is written with one
        // value per dof, missing values 0.
        std::vector<float> nPose = entry.second;
        nPose.resize(dofs.size(), 0.0f);
        VELLIM_CHECK(nPose.size() == dofs.size());
        out.printf("BEGIN namedpose %s\n", entry.first.c_str());
        for (size_t i = 0; i < dofs.size(); ++i)
            if (nPose[i] != 0.0f) out.printf("  %-23s  % 8.5f\n", dofs[i].name.c_str(), static_cast<double>(nPose[i]));
        auto constraints = namedPoseConstraints.find(entry.first);
        if (constraints == namedPoseConstraints.end()) {
            logWarning("Skeleton::writeParameters: constraint list not found for named pose %s", entry.first.c_str());
            // The pose values are already written at this point; only the constraints are skipped.
            continue;
        }
        for (const Constraint& c : constraints->second) {
            const std::string text = formatConstraint(c, *this);
            if (text == "INVALID") {
                logWarning("invalid constraint in named pose is not saved");
                continue;
            }
            out.printf("  Constraint %s\n", text.c_str());
        }
    }
    out.printf("BEGIN map\n");
    for (const Joint& j : joints) {
        out.printf("  %23s = % 6.3f", j.name.c_str(), static_cast<double>(j.mapConstant));
        for (const Influence& inf : j.influences)
            out.printf(" + % 6.3f %-23s", static_cast<double>(inf.weight), getDofName(inf.dof).c_str());
        out.printf("\n");
    }
    if (!globalOptTasks.empty()) {
        out.printf("BEGIN globalopt\n");
        for (const GlobalOptTask& task : globalOptTasks) {
            out.printf("  TASK  %s\n", task.name.c_str());
            int numDofs = -1;
            for (size_t chainI = 0; chainI < task.chains.size(); ++chainI) {
                std::string line = "    CHAIN ";
                for (int32_t d : task.chains[chainI]) appendFormat(line, " %s", getDofName(d).c_str());
                out.printf("%s\n", line.c_str());
                // The same equal-length rule that loadParameters enforces, checked here so that no
                // file is written that it would refuse.
                VELLIM_CHECK(numDofs == -1 || (int) task.chains[chainI].size() == numDofs);
                numDofs = static_cast<int>(task.chains[chainI].size());
            }
            if (!task.chains.empty()) {
                // Must precede the modulo below, which divides by numDofs.
                VELLIM_CHECK(numDofs > 0);
                VELLIM_CHECK((task.poses.size() % numDofs) == 0);
                // Poses are stored as the raw bytes of the floats, so unlike the decimal values
                // above they keep their full precision.
                out.printf("    POSES  %s\n", base64Encode(task.poses.data(), task.poses.size() * sizeof(float)).c_str());
            }
        }
    }
}

// Turns an exception into a warning and false, unlike loadParametersFile, which lets errors reach
// its caller. A failure halfway can leave an incomplete file behind.
bool Skeleton::writeParametersFile(const std::string& path, const std::vector<float>& scalingPose) const {
    try {
        VellimOFileStream out(path);
        writeParameters(out, scalingPose);
        // Closed inside the try block so that an exception raised while closing also returns
        // false.
        out.close();
        return true;
    } catch (const std::exception& e) {
        logWarning("writeParametersFile: could not write %s: %s", path.c_str(), e.what());
        return false;
    }
}
