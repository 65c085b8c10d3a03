// Mapping files: the written text, reading it back, the grammar's cases, failed
// and interrupted saves, and damaged files.
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>

#include "core/misc/VellimException.h"
#include "core/stream/VellimIStream.h"
#include "core/testutil/LogCapture.h"
#include "opt/retargeting/RetargetingFile.h"
#include "opt/retargeting/RetargetingTestUtil.h"

using rtest::StoreTest;

namespace {
const char* const HEADER = "ov retargetingMapping v0.2\n";
// Thirteen columns: source record, target record, rotation weight, three rotation offsets,
// position weight, then six values for the position offset and factor. Lines with 12 or 14 columns
// give no pair, so keep the count when editing this text.
const char* const ARM_LINE = "LeftArm_rz LeftArm_rz 1 0.1 0.2 0.3 0 0 0 0 1 1 1\n";

// Runs mapping files through a real store and a file on disk. The two skeletons differ by the Tail
// joint alone, which lets a test name a joint that exists on one side.
class MappingFileTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        source = skeltest::makeHumanoid();
        target = skeltest::makeHumanoid();
        // A joint the source lacks.
        skeltest::addBallJoint(*target, "Tail", 0, {0, 0, -100});
        target->finalize();
    }
    // Each call overwrites the same in.retarget and hands back loadMapping's result unchanged.
    // False does not mean that nothing happened: a refused header still leaves a fresh, empty
    // mapping for sourceId.
    bool load(const std::string& text, int sourceId = 1, int targetId = 2) {
        writeFile("in.retarget", text);
        return store->loadMapping(sourceId, targetId, source, target, path("in.retarget"));
    }
    // Dereferences the found mapping without a check, so call it after a load that got as far as
    // creating one. The reference points into the store; fetch it again after another load.
    std::vector<RetargetingConstraint>& loaded(int sourceId = 1) { return store->findMapping(sourceId)->constraints; }

    std::shared_ptr<Skeleton> source, target;
};

// Weights are written with two decimals, offsets and factors with four, so the expected values are
// rounded the same way. For example 0.864192 becomes 86.4192, then 86, then 0.86.
float round2(float v) { return std::round(v * 100.0f) / 100.0f; }
float round4(float v) { return std::round(v * 10000.0f) / 10000.0f; }

TEST_F(MappingFileTest, SaveThenLoadKeepsPairsInOrder) {
    // The bake creates the mapping for actor 1, whose constraint list is filled by hand below.
    store->bakeRetargetingSkeletons(1, 2, source, target);
    std::vector<RetargetingConstraint>& list = store->getConstraintsForMappping(1);
    // Sorting by name would put Hips first, so a save or load that reordered the pairs would show.
    // The last pair has two different names, which would reveal swapped columns.
    const char* pairs[][2] = {{"RightFoot_rz", "RightFoot_rz"}, {"LeftArm_rz", "LeftArm_rz"}, {"Hips_rz", "Tail_rz"}};
    float v = 0.123456f;
    for (auto& p : pairs) {
        RetargetingConstraint c;
        c.sourceJoint = p[0];
        c.targetJoint = p[1];
        // Blend joint, blend weight and scale have no column in the file. They get values other
        // than the defaults here so that the checks after loading prove they come back as
        // defaults.
        c.blendJoint = "Spine_rz";
        c.blendWeight = 0.25f;
        c.scale = 1.7f;
        c.rotationWeight = v * 7;
        // A negative weight exercises the sign position of the number columns: the first pair's
        // -0.370368 is saved as -0.37.
        c.positionWeight = -v * 3;
        for (int k = 0; k < 3; ++k) {
            c.rotationOffset[k] = -v * float(k + 1);
            c.positionOffset[k] = v * 100 * float(k + 1);
            c.positionFactor[k] = 1.0f + v * float(k);
        }
        // Gives every pair its own numbers (v is about 0.123, 0.235, 0.446), so values read into
        // the wrong pair would be noticed.
        v *= 1.9f;
        list.push_back(c);
    }
    store->saveMapping(1, path("m.retarget"));
    const std::string text = readFile(path("m.retarget"));
    EXPECT_EQ(text.rfind(HEADER, 0), 0u);
    // Names are padded to 23 characters, numbers keep a space for the sign.
    EXPECT_NE(text.find("RightFoot_rz            RightFoot_rz             "), std::string::npos) << text;

    // A copy is needed because list refers to the store's own constraints, which the load
    // replaces. Comparing against list would no longer compare with what was saved.
    const std::vector<RetargetingConstraint> saved = list;
    ASSERT_TRUE(store->loadMapping(1, 2, source, target, path("m.retarget")));
    const std::vector<RetargetingConstraint>& back = loaded();
    ASSERT_EQ(back.size(), saved.size());
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].sourceJoint);
        EXPECT_EQ(back[i].sourceJoint, saved[i].sourceJoint);
        EXPECT_EQ(back[i].targetJoint, saved[i].targetJoint);
        // The pairs were pushed with record names alone; the joint names are derived during the
        // load, as in RightFoot from RightFoot_rz.
        EXPECT_EQ(back[i].sourceJointName, dofNameToJointName(saved[i].sourceJoint));
        EXPECT_EQ(back[i].targetJointName, dofNameToJointName(saved[i].targetJoint));
        EXPECT_TRUE(back[i].blendJoint.empty());
        EXPECT_TRUE(back[i].blendJointName.empty());
        EXPECT_EQ(back[i].blendWeight, 1.0f);
        EXPECT_EQ(back[i].scale, 1.0f);
        EXPECT_NEAR(back[i].rotationWeight, round2(saved[i].rotationWeight), 1e-6);
        EXPECT_NEAR(back[i].positionWeight, round2(saved[i].positionWeight), 1e-6);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(back[i].rotationOffset[k], round4(saved[i].rotationOffset[k]), 1e-6);
            // The tolerance is wider here because these values reach about 134, where neighbouring
            // floats already lie some 0.000015 apart; 1e-6 would be finer than a float can hold.
            EXPECT_NEAR(back[i].positionOffset[k], round4(saved[i].positionOffset[k]), 1e-4);
            EXPECT_NEAR(back[i].positionFactor[k], round4(saved[i].positionFactor[k]), 1e-6);
        }
    }
    RetargetingMapping* m = store->findMapping(1);
    // The set holds record indices of the target skeleton, so the third pair contributes Tail_rz
    // and not its source, Hips_rz.
    EXPECT_EQ(m->mappedTargetJoints, (std::unordered_set<int>{target->getJointIndex("RightFoot_rz"),
                                                              target->getJointIndex("LeftArm_rz"),
                                                              target->getJointIndex("Tail_rz")}));
    EXPECT_NE(m->bakedTargetSkel, nullptr);
}

TEST_F(MappingFileTest, LongNamesAndEmptyMappings) {
    auto longSource = std::make_shared<Skeleton>();
    // With _rz added the name has 34 characters and overruns the 23-character padding, the case in
    // which names could be cut or run together.
    const std::string longName = "AVeryLongJointNameOfThirtyChars";
    skeltest::addBallJoint(*longSource, longName, -1, {0, 0, 0});
    longSource->finalize();
    store->bakeRetargetingSkeletons(1, 2, longSource, longSource);
    store->saveMapping(1, path("empty.retarget"));
    EXPECT_EQ(readFile(path("empty.retarget")), HEADER);
    ASSERT_TRUE(store->loadMapping(1, 2, longSource, longSource, path("empty.retarget")));
    EXPECT_TRUE(loaded().empty());

    RetargetingConstraint c;
    c.sourceJoint = c.targetJoint = longName + "_rz";
    store->getConstraintsForMappping(1).push_back(c);
    store->saveMapping(1, path("long.retarget"));
    const std::string text = readFile(path("long.retarget"));
    // An overlong name is written in full and still followed by its separating space. The two
    // spaces before 1.00 are that separator and the place for the sign.
    EXPECT_NE(text.find(longName + "_rz " + longName + "_rz  1.00"), std::string::npos) << text;
}

// Shows which defects refuse the whole file and which cost just one line: a bad header makes the
// load return false, while a bad pair line is dropped and the load still succeeds.
TEST_F(MappingFileTest, GrammarCases) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t pairs;
        const char* logged; // a fragment the log must hold, or null
        // Zero stands for one expected occurrence when logged is set; a case gives a count of its
        // own when the fragment appears more often.
        int times = 0;
    };
    const std::string arm = ARM_LINE;
    const Case cases[] = {
        {"header only", HEADER, true, 0, nullptr, 0},
        {"fourth header token", "ov retargetingMapping v0.2 extra\n" + arm, true, 1, nullptr},
        {"header letter case", "ov RetargetingMapping v0.2\n" + arm, false, 0, "Invalid header: ov RetargetingMapping"},
        {"short header", "ov retargetingMapping\n" + arm, false, 0, "Invalid header: ov retargetingMapping"},
        {"empty file", "", false, 0, "Invalid header"},
        {"header without line feed", "ov retargetingMapping v0.2", true, 0, nullptr},
        {"comments and blank lines", HEADER + std::string("# a comment\n\n   \t\n// another\n") + arm, true, 1, nullptr},
        {"12 and 14 tokens", HEADER + std::string("LeftArm_rz LeftArm_rz 1 0 0 0 0 0 0 0 1 1\n"
                                                  "LeftArm_rz LeftArm_rz 1 0 0 0 0 0 0 0 1 1 1 1\n"),
         true, 0, nullptr},
        {"trailing comment", HEADER + std::string("LeftArm_rz LeftArm_rz 1 0 0 0 0 0 0 0 1 1 1 # more words here\n"), true,
         1, nullptr},
        {"comment cuts the line short", HEADER + std::string("LeftArm_rz LeftArm_rz 1 0 0 //0 0 0 0 0 1 1 1\n"), true, 0,
         nullptr},
        {"tabs, runs of spaces and CR", "ov\tretargetingMapping  v0.2\r\nLeftArm_rz\t\tLeftArm_rz   1 0.1\t0.2 0.3 0 0 0 0 "
                                        "1 1 1\r\nRightArm_rz RightArm_rz 1 0 0 0 0 0 0 0 1 1 1\r\n",
         true, 2, nullptr},
        {"joint only in the target", HEADER + std::string("Tail_rz Tail_rz 1 0 0 0 0 0 0 0 1 1 1\n") + arm, true, 1,
         "Retargeting mapping is not compatible with source and target skeleton! (Tail_rz -> Tail_rz) not in the "
         "source and target skeleton!"},
        {"column of letters", HEADER + arm + "RightArm_rz RightArm_rz 1 abc 0 0 0 0 0 0 1 1 1\n", true, 1,
         "in.retarget, line 3: column 4"},
        {"not a finite number", HEADER + std::string("RightArm_rz RightArm_rz nan 0 0 0 0 0 0 0 1 1 1\n"
                                                     "RightArm_rz RightArm_rz 1 1e999 0 0 0 0 0 0 1 1 1\n"),
         true, 0, "is not a number", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps messages of earlier cases out of the counts.
        LogCapture log;
        EXPECT_EQ(load(c.text), c.ok);
        // A failed load still leaves the fresh, empty mapping onto the target.
        ASSERT_NE(store->findMapping(1), nullptr);
        EXPECT_EQ(store->getTargetActorId(1), 2);
        EXPECT_EQ(loaded().size(), c.pairs);
        if (c.logged) { EXPECT_EQ(log.count(c.logged), c.times ? c.times : 1) << log.text(); }
    }
}

TEST_F(MappingFileTest, NumbersAreReadAsFarAsTheyGo) {
    // A number is taken from the front of its column and the rest ignored: 2.5xyz reads as 2.5.
    // Text that does not begin with a number, such as abc in the grammar cases, drops the line
    // instead.
    ASSERT_TRUE(load(HEADER + std::string("LeftArm_rz LeftArm_rz 5e0 2.5xyz -0.5 +1 .25 0 0 0 1 1 1\n")));
    ASSERT_EQ(loaded().size(), 1u);
    const RetargetingConstraint& c = loaded()[0];
    EXPECT_FLOAT_EQ(c.rotationWeight, 5.0f);
    EXPECT_FLOAT_EQ(c.rotationOffset[0], 2.5f);
    EXPECT_FLOAT_EQ(c.rotationOffset[1], -0.5f);
    EXPECT_FLOAT_EQ(c.rotationOffset[2], 1.0f);
    EXPECT_FLOAT_EQ(c.positionWeight, 0.25f);
    // Two lines for the same pair give two pairs, in file order.
    ASSERT_TRUE(load(HEADER + std::string("RightArm_rz RightArm_rz 1 0 0 0 0 0 0 0 1 1 1\n") + ARM_LINE + ARM_LINE));
    ASSERT_EQ(loaded().size(), 3u);
    EXPECT_EQ(loaded()[0].sourceJoint, "RightArm_rz");
}

TEST_F(MappingFileTest, FailedLoadsAndMissingMappings) {
    LogCapture log;
    // A missing file changes nothing.
    store->bakeRetargetingSkeletons(5, 2, source, target);
    // The file is opened before any mapping is touched, so the mapping from 5 to 2 survives and
    // none is created for actor 1.
    EXPECT_FALSE(store->loadMapping(1, 2, source, target, path("missing.retarget")));
    EXPECT_EQ(store->getTargetActorId(5), 2);
    EXPECT_EQ(store->findMapping(1), nullptr);
    // A wrong header replaces the mappings onto the target all the same.
    EXPECT_FALSE(load("nonsense\n"));
    // Loading 1 onto target 2 displaces the mapping actor 5 had onto that target; -1 is the answer
    // for an actor without a mapping.
    EXPECT_EQ(store->getTargetActorId(5), -1);
    EXPECT_EQ(store->getTargetActorId(1), 2);

    store->saveMapping(0x77, path("none.retarget"));
    EXPECT_EQ(log.count("Retargeting::saveMapping: mapping for actor 77 not found!"), 1);
    EXPECT_FALSE(exists(path("none.retarget")));
}

// Joint names with spaces (rigs named like "Bip01 L Thigh") cannot be read back
// from the column format: saving and loading both say so, naming the file and
// the joint, and the other pairs still load.
TEST_F(MappingFileTest, JointNamesWithSpacesAreReportedOnSaveAndLoad) {
    auto rig = std::make_shared<Skeleton>();
    skeltest::addBallJoint(*rig, "Bip01 Pelvis", -1, {0, 0, 0});
    // Parent 2 is the pelvis's last record: a ball joint adds three records, here 0 to 2.
    skeltest::addBallJoint(*rig, "Bip01 L Thigh", 2, {-90, -60, 0});
    skeltest::addBallJoint(*rig, "Hips", 2, {0, 100, 0});
    rig->finalize();
    store->bakeRetargetingSkeletons(1, 2, rig, rig);
    // The first name splits into three tokens, so its line reads as 3 + 3 + 11 = 17 columns
    // instead of 13. The second pair shows that the loss stays limited to that line.
    for (const char* name : {"Bip01 L Thigh_rz", "Hips_rz"}) {
        RetargetingConstraint c;
        c.sourceJoint = c.targetJoint = name;
        store->getConstraintsForMappping(1).push_back(c);
    }
    LogCapture log;
    store->saveMapping(1, path("spaces.retarget"));
    const std::string saved = log.text();
    EXPECT_NE(saved.find(path("spaces.retarget")), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"Bip01 L Thigh_rz\""), std::string::npos) << saved;

    LogCapture loading;
    ASSERT_TRUE(store->loadMapping(1, 2, rig, rig, path("spaces.retarget")));
    const std::string read = loading.text();
    EXPECT_NE(read.find(path("spaces.retarget")), std::string::npos) << read;
    EXPECT_NE(read.find("Bip01 L Thigh_rz"), std::string::npos) << read;
    ASSERT_EQ(loaded().size(), 1u);
    EXPECT_EQ(loaded()[0].sourceJoint, "Hips_rz");

    // A plain line of 14 columns is still skipped without a word.
    LogCapture plain;
    EXPECT_TRUE(load(HEADER + std::string("LeftArm_rz LeftArm_rz 1 0 0 0 0 0 0 0 1 1 1 extra\n")));
    EXPECT_EQ(plain.text().find("white space"), std::string::npos) << plain.text();
}

TEST_F(MappingFileTest, NotifierHearsLoadedTargets) {
    std::vector<int32_t> told;
    store->setActorChangedNotifier([&](int32_t id) { told.push_back(id); });
    ASSERT_TRUE(load(HEADER + std::string(ARM_LINE), 1, 0x33));
    // The refused header does set up an empty mapping onto 0x44, yet the notifier is not called
    // for it; it hears of successful loads.
    EXPECT_FALSE(load("bad\n", 1, 0x44));
    EXPECT_EQ(told, std::vector<int32_t>{0x33});
}

TEST_F(MappingFileTest, FailedOrInterruptedSaveKeepsTheOldFile) {
    store->bakeRetargetingSkeletons(1, 2, source, target);
    // Two hundred pairs make the file far larger than the 4096-byte limit set below: the two
    // padded name columns alone take 48 characters a line, 9600 in all.
    for (int i = 0; i < 200; ++i) {
        RetargetingConstraint c;
        c.sourceJoint = c.targetJoint = "LeftArm_rz";
        store->getConstraintsForMappping(1).push_back(c);
    }
    const std::string old = "ov retargetingMapping v0.2\nthe previous mapping\n";
    writeFile("m.retarget", old);

    // Unwritable place: the error reaches the caller.
    EXPECT_THROW(store->saveMapping(1, path("no/such/folder/m.retarget")), VellimException);

    // A file size limit below the mapping's size: once with the write failing,
    // once with the process killed by the limit's signal in the middle of the save.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "failed");
        // Buffered output is flushed before the fork, since parent and child would otherwise each
        // hold a copy and could print it twice.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Going over the size limit raises SIGXFSZ. Ignored, it lets the write fail with an
            // error that the store turns into an exception; with the default action it ends the
            // process. The fork confines both signal setting and limit to the child.
            std::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            struct rlimit limit {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                store->saveMapping(1, path("m.retarget"));
            } catch (const VellimException&) {
                // _exit leaves without running destructors or exit handlers, so the child does not
                // carry on as a second copy of the test program. Code 3 tells the expected
                // exception from a completed save, which ends with 0.
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        }
        // Byte-for-byte equality after a kill in mid-write means that the save may not write into
        // m.retarget directly before the new text is complete.
        EXPECT_EQ(readFile(path("m.retarget")), old);
    }
    // Without a limit the save goes through.
    store->saveMapping(1, path("m.retarget"));
    const std::string written = readFile(path("m.retarget"));
    // One header line and 200 pair lines.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 201);
}

TEST_F(MappingFileTest, DamagedFilesAreRefusedCleanly) {
    const std::string good = HEADER + std::string(ARM_LINE) + "RightArm_rz RightArm_rz 1 0 0 0 0 0 0 0 1 1 1\n";
    // Tries every prefix, from the empty text to the whole file, so a cut falls inside each token
    // and at each separator once.
    for (size_t n = 0; n <= good.size(); ++n) {
        SCOPED_TRACE(n);
        const bool ok = load(good.substr(0, n));
        // The header is complete without its line feed: 26 characters load, while 25 end in "v0."
        // and are refused.
        EXPECT_EQ(ok, n >= std::string(HEADER).size() - 1);
        EXPECT_LE(loaded().size(), 2u);
    }
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        // Odd rounds start with a valid header so that the random bytes reach the pair parser;
        // even rounds exercise the header check. The fixed seed repeats the same texts on each
        // run.
        std::string text = round % 2 ? std::string(HEADER) : std::string();
        const size_t len = rng() % 2000;
        for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char>(rng() % 256));
        // The result is ignored because any outcome is acceptable for noise; the round passes if
        // the load returns normally.
        load(text);
    }
    // A 40,000-character line is read in pieces; none of them is a pair.
    std::string longLine = HEADER;
    longLine += std::string(40000, 'x') + " " + ARM_LINE;
    EXPECT_TRUE(load(longLine + ARM_LINE));
    EXPECT_EQ(loaded().size(), 1u);
    std::string longTokens = HEADER;
    // Thirteen tokens is the right number of columns, so the column count alone would not rule
    // this line out; it is about 39,000 characters long.
    for (int i = 0; i < 13; ++i) longTokens += std::string(3000, '1') + " ";
    EXPECT_TRUE(load(longTokens + "\n"));
    EXPECT_TRUE(loaded().empty());
}

TEST(MappingFileTokens, CommentsAndSeparators) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokenizeRetargetingMappingLine("  a\tb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(tokenizeRetargetingMappingLine("a #b c"), (V{"a"}));
    // Two slashes open a comment at the start of a token. Inside one they are ordinary characters,
    // so b// stays whole and c is still read.
    EXPECT_EQ(tokenizeRetargetingMappingLine("a b// c"), (V{"a", "b//", "c"}));
    EXPECT_EQ(tokenizeRetargetingMappingLine("a //b c"), (V{"a"}));
    EXPECT_EQ(tokenizeRetargetingMappingLine("a/ b"), (V{"a/", "b"}));
    EXPECT_TRUE(tokenizeRetargetingMappingLine("").empty());
}

} // namespace
