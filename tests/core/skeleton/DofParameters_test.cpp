// Dof-parameter file: dofs and flags, scaling and named poses with constraints,
// the dof map, global optimisation tasks, errors and the constraint text.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "core/stream/VellimOStream.h"
#include "core/testutil/LogCapture.h"

namespace {

// Four joints in a single chain, indexed 0 to 3 in line order; the tests use these numbers
// directly. The text has no dofs, so those come from the parameter text alone.
const char* SKELETON = "Skeleton v0.13\n\nBEGIN joints global\n"
                       "  A_rx -1 r 0 100 0 1 0 0 x\n"
                       "  A_ry A_rx r 0 100 0 0 1 0 y\n"
                       "  A_rz A_ry r 0 100 0 0 0 1 z\n"
                       "  B_rx A_rz r 0 150 0 1 0 0 x\n";

// Holds every section along with entries the loader has to tolerate: a dof no joint uses, the
// unknown name Nope in two poses, a constraint without its weight and a task without poses. The
// dof names match the joint names, and dofs 0 to 3 have the same indices as the joints.
const char* DOFS = "Dofs v0.5\n\n"
                   "BEGIN dofs\n"
                   "  A_rx   1.00\n"
                   "  A_ry   1.00  shared\n"
                   "  A_rz   0.50  basic\n"
                   "  B_rx   1.00  shared  disabled  virtual A_rx\n"
                   "  Unused 1.00\n"
                   "# a comment\n"
                   "BEGIN scalingpose\n"
                   "  A_rx 0.25\n"
                   "  Nope 3\n"
                   "BEGIN namedpose T   pose\n"
                   "  A_ry 0.5\n"
                   "  Nope 1\n"
                   "  Constraint OFFSET B_rx 1 2 3 -1 0 0 0 0 0 1 0 0 0 0 1 2\n"
                   "  Constraint DISTANCE A_rx 0 0 0 B_rx 0 0.5 0 0 0 0 10 0 0 0 1 1\n"
                   "  Constraint OFFSET B_rx 1 2 3 -1 0 0 0 0 0 1 0 0 0 0 1\n"
                   "BEGIN map\n"
                   "  A_rx = 0.0 + 1.0 A_rx\n"
                   "  A_ry = 0.5 + 1.0 A_ry\n"
                   "  A_rz = 0 + 1 A_rz\n"
                   "  B_rx = 0 + 0.5 B_rx + 0.5 A_rx\n"
                   "BEGIN globalopt\n"
                   "  TASK reach\n"
                   "    CHAIN A_rx A_ry\n"
                   "    CHAIN A_rz B_rx\n"
                   "    POSES AAAAPwAAgL4AAIA/AAAAQAAAAMEAAABBAAAAPgAAAAA=\n"
                   "  TASK unfinished\n"
                   "    CHAIN A_rx\n";

// Gives each caller its own skeleton, so parameters loaded by one case cannot carry over into the
// next.
std::shared_ptr<Skeleton> skeleton() {
    auto s = std::make_shared<Skeleton>();
    VellimIStringStream in(SKELETON);
    loadSkeleton(*s, in, 1.0f);
    return s;
}

// Returns the scaling pose. It starts empty, so its length comes from the loader.
std::vector<float> load(Skeleton& s, const std::string& text) {
    std::vector<float> pose;
    VellimIStringStream in(text);
    s.loadParameters(in, pose);
    return pose;
}

// The string is built from pointer and length, so it does not rely on a terminating zero in the
// stream's buffer.
std::string write(const Skeleton& s, const std::vector<float>& pose) {
    VellimOStringStream out(4096);
    s.writeParameters(out, pose);
    return std::string(out.str(), static_cast<size_t>(out.size()));
}

// Turns the outcome into text: the message of a VellimException, or an empty string when the load
// succeeds. Any other exception type escapes and fails the calling test.
std::string loadError(const std::string& text) {
    auto s = skeleton();
    try {
        load(*s, text);
    } catch (const VellimException& e) {
        return e.what();
    }
    return "";
}

TEST(DofParameters, ReadsEverySection) {
    // Has to exist before the load, whose report on the unused dof is counted below.
    LogCapture log;
    auto s = skeleton();
    const std::vector<float> scaling = load(*s, DOFS);
    ASSERT_EQ(s->getNumDofs(), 5);
    // ENABLED is set without a keyword; only "disabled" takes it away, as for dof 3.
    EXPECT_EQ(s->dofs[1].flags, Dof::ENABLED | Dof::SHARED);
    EXPECT_EQ(s->dofs[2].flags, Dof::ENABLED | Dof::BASIC);
    EXPECT_EQ(s->dofs[3].flags, Dof::SHARED | Dof::VIRTUAL);
    EXPECT_EQ(s->dofs[3].virtualSource, 0);
    ASSERT_EQ(s->virtualDofs.size(), 1u);
    // The pair is the virtual dof followed by its source: B_rx (3) follows A_rx (0).
    EXPECT_EQ(s->virtualDofs[0], (std::pair<int32_t, int32_t>(3, 0)));
    // Never mapped: reported and disabled.
    EXPECT_EQ(log.count("loadParameters: dof Unused is not used by any joint"), 1);
    // The unused dof keeps its slot, so the count stays 5 and each pose has five values.
    EXPECT_FALSE(s->dofs[4].isEnabled());
    EXPECT_FLOAT_EQ(s->dofs[2].value, 0.5f);

    // One value per dof: A_rx is listed, the others default to 0, and the unknown name is passed
    // over without an error.
    EXPECT_EQ(scaling, (std::vector<float>{0.25f, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(s->joints[1].mapConstant, 0.5f);
    ASSERT_EQ(s->joints[3].influences.size(), 2u);
    // Influences keep the order of the map line, 0.5 B_rx before 0.5 A_rx, so the second one
    // refers to dof 0.
    EXPECT_EQ(s->joints[3].influences[1].dof, 0);
    EXPECT_FLOAT_EQ(s->joints[3].influences[1].weight, 0.5f);

    // The run of spaces in the header "T   pose" shrinks to one, and the pose is found under that
    // key.
    ASSERT_EQ(s->namedPoses.count("T pose"), 1u);
    EXPECT_EQ(s->namedPoses["T pose"], (std::vector<float>{0, 0.5f, 0, 0, 0}));
    const std::vector<Constraint>& cs = s->namedPoseConstraints["T pose"];
    // A full constraint has 18 tokens after the keyword: type, joint, three offsets, joint, three
    // offsets, three vector values, the value, four more numbers and the weight.
    ASSERT_EQ(cs.size(), 2u); // the 17-token line is dropped
    EXPECT_EQ(cs[0].type, static_cast<int32_t>(ConstraintType::OFFSET));
    EXPECT_EQ(cs[0].originJoint, 3);
    EXPECT_EQ(cs[0].targetJoint, -1);
    EXPECT_FLOAT_EQ(cs[0].originOffset[2], 3.0f);
    EXPECT_FLOAT_EQ(cs[0].weight, 2.0f);
    EXPECT_EQ(cs[1].targetJoint, 3);
    EXPECT_FLOAT_EQ(cs[1].value, 10.0f);

    ASSERT_EQ(s->globalOptTasks.size(), 1u); // the unfinished task is dropped
    const GlobalOptTask& t = s->globalOptTasks[0];
    EXPECT_EQ(t.name, "reach");
    EXPECT_EQ(t.chains, (std::vector<std::vector<int32_t>>{{0, 1}, {2, 3}}));
    // Both chains together have four dofs, so eight values make two poses. The values -8 and 8 are
    // accepted, which puts both limits inside the allowed range.
    EXPECT_EQ(t.poses, (std::vector<float>{0.5f, -0.25f, 1, 2, -8, 8, 0.125f, 0}));
}

TEST(DofParameters, WriteReadWriteIsIdentical) {
    auto s = skeleton();
    const std::vector<float> scaling = load(*s, DOFS);
    // The first output is not compared with the input text, since the comment, the unknown names
    // and the incomplete entries are gone from it. From then on, reading and writing again has to
    // give the same bytes.
    const std::string first = write(*s, scaling);
    EXPECT_EQ(first.compare(0, 11, "Dofs v0.5\n\n"), 0);
    EXPECT_NE(first.find("  B_rx                      1.00  shared  disabled  virtual A_rx\n"), std::string::npos) << first;
    // A_ry follows the header directly, so the zero value of A_rx is left out; the reader fills it
    // in again as 0.
    EXPECT_NE(first.find("BEGIN namedpose T pose\n  A_ry                      0.50000\n"), std::string::npos) << first;
    EXPECT_NE(first.find("  Constraint OFFSET      B_rx                  1 2 3  -1  0 0 0  0 0 1  0  0 0 0 1  2\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("                     B_rx =  0.000 +  0.500 B_rx                    +  0.500 A_rx"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("    POSES  AAAAPwAAgL4AAIA/AAAAQAAAAMEAAABBAAAAPgAAAAA=\n"), std::string::npos);
    auto again = skeleton();
    const std::vector<float> scaling2 = load(*again, first);
    EXPECT_EQ(write(*again, scaling2), first);
}

TEST(DofParameters, WriterRepairsShortNamedPosesAndSkipsInvalidConstraints) {
    auto s = skeleton();
    const std::vector<float> scaling = load(*s, DOFS);
    // One value for five dofs. The writer has to cope with the missing four.
    s->namedPoses["short"] = {0.75f};
    // Full length but without an entry in namedPoseConstraints, which the writer reports while
    // still going on.
    s->namedPoses["lonely"] = std::vector<float>(5, 0.0f);
    s->namedPoseConstraints["short"] = {Constraint()}; // type 255
    LogCapture log;
    const std::string text = write(*s, scaling);
    EXPECT_EQ(log.count("invalid constraint in named pose is not saved"), 1);
    EXPECT_EQ(log.count("Skeleton::writeParameters: constraint list not found for named pose lonely"), 1);
    auto again = skeleton();
    load(*again, text);
    EXPECT_EQ(again->namedPoses["short"], (std::vector<float>{0.75f, 0, 0, 0, 0}));
    EXPECT_EQ(s->namedPoses["short"].size(), 1u); // the skeleton itself is not changed
}

TEST(DofParameters, ScalingPoseWithoutSection) {
    auto s = skeleton();
    std::vector<float> keep(1, 7.0f);
    const std::string noPose = "Dofs v0.6\nBEGIN dofs\n  A_rx 1\nBEGIN map\n  A_rx = 0 + 1 A_rx\n";
    VellimIStringStream in(noPose);
    s->loadParameters(in, keep);
    // Without a scalingpose section the caller's vector is judged by its length alone: one value
    // for one dof stays, while three values are replaced by a single zero.
    EXPECT_EQ(keep, (std::vector<float>{7.0f})); // right length: kept
    std::vector<float> wrong(3, 7.0f);
    VellimIStringStream in2(noPose);
    s->loadParameters(in2, wrong);
    EXPECT_EQ(wrong, (std::vector<float>{0.0f}));
}

TEST(DofParameters, Errors) {
    // A valid beginning, so that the piece appended in each case is what fails.
    const std::string H = "Dofs v0.5\nBEGIN dofs\n  A_rx 1\n  A_ry 1\n";
    // The messages are only the beginnings of the expected texts. A virtual dof may name only a
    // dof declared before it, so both B itself and the later C are rejected. Chains within one
    // task must have equal length, and the loader reads versions 0.5 and 0.6 but refuses 0.4 and
    // 0.9.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"Bones v0.5\n", "loadParameters: Invalid header: expecting: Dofs v0.x, found Bone"},
        {"Dofs v0.4\n", "loadParameters: Too old dof version: found Dofs v0.4"},
        {"Dofs v0.9\n", "loadParameters: Invalid header version: found Dofs v0.9"},
        {"Dofs v0.5\nBEGIN map\n", "loadParameters: found invalid dof header:\n BEGIN map\n"},
        {H + "BEGIN\n", "loadParameters: found invalid dof header:"},
        {H + "BEGIN poses\n", "loadParameters: found invalid dof header:"},
        {H + "  B\n", "loadParameters: invalid dof description found:\n   B\n"},
        {H + "  B 1 virtual\n", "loadParameters: Expected dof name after virtual keyword in DOF description:"},
        {H + "  B 1 virtual B\n", "loadParameters: Unknown dof name after virtual declaration: B"},
        {H + "  B 1 virtual C\n  C 1\n", "loadParameters: Unknown dof name after virtual declaration: C"},
        {H + "  B 1 shiny\n", "loadParameters: Unknown keyword found in DOF description: shiny"},
        {H + "BEGIN scalingpose\n  A_rx\n", "loadParameters: invalid default pose description found:"},
        {H + "BEGIN map\n  A_rx 0 + 1 A_rx\n", "loadParameters: invalid dof map description found:"},
        {H + "BEGIN map\n  Z_rx = 0\n", "loadParameters: invalid joint name found:"},
        {H + "BEGIN map\n  A_rx = 0 + 1\n", "loadParameters: invalid dof name \"\" found:"},
        {H + "BEGIN map\n  A_rx = 0 +\n", "loadParameters: invalid map definition:"},
        {H + "BEGIN map\n  A_rx = 0 * 1 A_rx\n", "loadParameters: invalid map definition:"},
        {H + "BEGIN map\n  A_rx = 0 + 1 Q\n", "loadParameters: invalid dof name \"Q\" found:"},
        {H + "BEGIN namedpose p\n  A_rx\n", "loadParameters: invalid named pose description found:"},
        {H + "BEGIN globalopt\n  CHAIN\n", "Loading of skeleton global optimization data failed: invalid line"},
        {H + "BEGIN globalopt\n  CHAIN A_rx\n  CHAIN A_rx A_ry\n",
         "Loading of skeleton global optimization data failed: wrong number of dofs!"},
        {H + "BEGIN globalopt\n  CHAIN Q\n", "Loading of skeleton global optimization data failed: unknown dof Q!"},
        {H + "BEGIN globalopt\n  TASK t\n  POSES AAAAPw==\n",
         "Loading of skeleton global optimization data failed: cannot decode the poses!"},
        {H + "BEGIN globalopt\n  TASK t\n  CHAIN A_rx A_ry\n  POSES AAAAPw==\n",
         "Loading of skeleton global optimization data failed: cannot decode the poses!"},
        {H + "BEGIN globalopt\n  CHAIN A_rx A_ry\n  POSES AAAAPwAAgL4=\n", "Loading of skeleton global optimization data failed!"},
        {H + "BEGIN globalopt\n  TASK t\n  CHAIN A_rx A_ry A_rx A_ry\n  POSES AAAAPwAAEEEAAIA/AAAAQA==\n",
         "VELLIM_CHECK ( (!ISNAN(currentTask.poses[i])) && currentTask.poses[i] >= -8.0f"},
        {H + "BEGIN globalopt\n  STEP a b\n", "Loading of skeleton global optimization data failed: invalid line"},
    };
    for (const auto& c : cases) {
        const std::string e = loadError(c.text);
        // Position 0 requires the error to start with the message. A load that succeeds gives an
        // empty string, where find returns npos, so it fails here too.
        EXPECT_EQ(e.find(c.message), 0u) << c.text << "\nerror: " << e;
    }
    // Created after the loop, so the count covers just the next load. A pose line with a third
    // token is taken for a constraint line; lacking the descriptor, it is logged and the load
    // still succeeds.
    LogCapture log;
    EXPECT_EQ(loadError(H + "BEGIN namedpose p\n  A_rx 1 2\n"), "");
    EXPECT_EQ(log.count("loadParameters: expected constraint descriptor.\n"), 1);
}

TEST(DofParameters, ConstraintText) {
    auto s = skeleton();
    const Constraint c = parseConstraint("HALFPLANE A_ry 1 2 3 B_rx 4 5 6 0 1 0 7.5 0 0 0 1 0.5", *s);
    EXPECT_EQ(c.type, static_cast<int32_t>(ConstraintType::HALFPLANE));
    EXPECT_EQ(c.originActor, -1);
    EXPECT_EQ(c.targetJoint, 3);
    EXPECT_FLOAT_EQ(c.vector[1], 1.0f);
    EXPECT_EQ(formatConstraint(c, *s), "HALFPLANE   A_ry                  1 2 3  B_rx                  4 5 6  0 1 0  7.5  0 0 0 1  0.5");
    // An unknown type does not throw but gives 255, the type of a default Constraint. An unknown
    // joint name likewise gives index -1.
    EXPECT_EQ(parseConstraint("PLANE A_ry 1 2 3 B_rx 4 5 6 0 1 0 7.5 0 0 0 1 0.5", *s).type, 255);
    EXPECT_EQ(parseConstraint("ROTATION Nobody 1 2 3 B_rx 4 5 6 0 1 0 7.5 0 0 0 1 0.5", *s).originJoint, -1);
    Constraint bad = c;
    // The origin joint is required, unlike the target joint, which is written as -1 in the
    // round-trip test.
    bad.originJoint = -1;
    EXPECT_EQ(formatConstraint(bad, *s), "INVALID");
    bad = c;
    bad.type = 3;
    EXPECT_EQ(formatConstraint(bad, *s), "INVALID");
}

TEST(DofParameters, FileWrappersAndDamagedInput) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/dofsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto s = skeleton();
    const std::vector<float> scaling = load(*s, DOFS);
    const std::string path = std::string(dir) + "/a.dofs";
    ASSERT_TRUE(s->writeParametersFile(path, scaling));
    auto again = skeleton();
    std::vector<float> pose;
    again->loadParametersFile(path, pose);
    EXPECT_EQ(pose, scaling);
    // Failures are reported differently: writing into a missing directory returns false, reading a
    // missing file throws.
    EXPECT_FALSE(s->writeParametersFile(std::string(dir) + "/no/a.dofs", scaling));
    EXPECT_THROW(again->loadParametersFile(std::string(dir) + "/none.dofs", pose), VellimException);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);

    // Collects whatever the damaged inputs log from here on.
    LogCapture quiet;
    const std::string text = DOFS;
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(99);
    // Cuts the text after 0, 7, 14 and so on characters. No result is checked: a prefix may load
    // or raise a VellimException, but must not crash or throw anything else.
    for (size_t cut = 0; cut < text.size(); cut += 7) loadError(text.substr(0, cut));
    for (int k = 0; k < 60; ++k) {
        std::string t = text;
        // Up to six bytes change per round, as a position can be drawn twice. The values cover the
        // whole byte range, including zero and line breaks.
        for (int b = 0; b < 6; ++b) t[rng() % t.size()] = static_cast<char>(rng() % 256);
        loadError(t);
    }
}

} // namespace
