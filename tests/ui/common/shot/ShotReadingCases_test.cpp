/*
 * Generates a shot directory, changes or damages chosen files in it, opens it and checks which
 * cameras, actors, poses, devices and log messages result. Most tests go through SmallShot: its
 * constructor writes the directory, setMeta rewrites the metadata file, and open reads everything
 * into a new Shot. The registry that holds metadata by shot id is shared by the whole process, so
 * entries are erased before an id is used again. Other tests call a single reader on a bare Shot.
 * The rule behind most cases is that damage to one file costs what that file describes and leaves
 * the rest usable.
 */
#include "common/shot/Shot.h"

#include "FixtureShot.h"
#include "core/buffer/DataBlockWriter.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/testutil/LogCapture.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace {

std::string casesResourceDir() { return orvanti_test::sourceDir() + "/resources/Ravarid/data"; }

// Binary mode matters here: the tests compare CR, LF and NUL bytes exactly.
std::string casesSlurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void casesSpit(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A small fixture: three cameras at 50/1, two actors, devices.
struct SmallShot {
    ScratchDir dir;
    FixtureShotTruth truth;
    explicit SmallShot(int cameras = 3, bool actors = true) {
        FixtureShotOptions o;
        o.frames = 4;
        o.cameras = cameras;
        o.withActors = actors;
        o.withBackgrounds = false;
        std::string error;
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed fixture is recorded and the test runs on.
        EXPECT_TRUE(makeFixtureShot(dir.file("shot"), casesResourceDir(), truth, error, o)) << error;
    }
    const std::string& path() const { return truth.directory; }
    // Starts from the fixture's own metadata each time, so changes from an earlier call do not
    // pile up. Keys can be added or replaced but not removed; a test switches one off by giving it
    // an empty value.
    void setMeta(const ShotMetaData& changes) {
        ShotMetaData m = truth.meta;
        for (const auto& kv : changes) m[kv.first] = kv.second;
        FileSystemDatabase::writeMetaData(path(), m, true);
    }
    // Erases the registry entry first, so that values from an earlier open of the same id are not
    // taken for those on disk. `expected` is the result metaData should return.
    std::unique_ptr<Shot> open(bool skipCameras = false, bool expected = true) {
        ShotMetaDataRegistry::instance().erase(~shotid_t(0));
        auto shot = std::make_unique<Shot>();
        EXPECT_EQ(shot->metaData(path(), ~shotid_t(0), skipCameras, true), expected);
        return shot;
    }
};

} // namespace

TEST(ShotReadingCases, PerCameraTimingAndCanvasEntries) {
    SmallShot s;
    // A StartOffset list may be shorter than the camera count, with the rest at 0, while SubFrame
    // and Canvas lists of the wrong length are ignored whole. In SubFrame 1/2 is neutral: at 50/1
    // a frame lasts 20000 microseconds, so 0/1 gives (0 - 0.5) * 20000 = -10000 and 1/1 gives
    // 10000. An unreadable Canvas part leaves its own camera at the stream's width of 640 and does
    // not affect the 800 beside it.
    const struct {
        const char* what;
        ShotMetaData meta;
        std::vector<int64_t> starts;
        std::vector<int> canvasWidths;
    } cases[] = {
        {"offsets with final ';'", {{"StartOffset", "5;7;"}, {"SubFrame", "1/2;1/2;1/2"}}, {5, 7, 0}, {640, 640, 640}},
        {"offsets without final ';'", {{"StartOffset", "5;7"}, {"SubFrame", "1/2;1/2;1/2"}}, {5, 7, 0}, {640, 640, 640}},
        {"sub-frame shifts half a frame each way",
         {{"StartOffset", ""}, {"SubFrame", "1/2;0/1;1/1"}},
         {0, -10000, 10000},
         {640, 640, 640}},
        {"two sub-frame parts for three cameras change nothing",
         {{"StartOffset", ""}, {"SubFrame", "0/1;1/1"}},
         {0, 0, 0},
         {640, 640, 640}},
        {"zero or negative denominators are unreadable",
         {{"StartOffset", ""}, {"SubFrame", "1/0;-1/2;0/-3"}},
         {0, 0, 0},
         {640, 640, 640}},
        {"canvases, with absurd and broken parts ignored",
         {{"SubFrame", "1/2;1/2;1/2"}, {"Canvas", "800x600@10,20;99999999x5@0,0;junk"}},
         {0, 0, 0},
         {800, 640, 640}},
        {"canvas part count must match", {{"SubFrame", ""}, {"Canvas", "800x600@0,0;"}}, {0, 0, 0}, {640, 640, 640}},
    };
    for (const auto& c : cases) {
        s.setMeta(c.meta);
        auto shot = s.open();
        // The loop below indexes three cameras, so another count has to end the test.
        ASSERT_EQ(shot->cameras.size(), 3u) << c.what;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(shot->cameras[k]->startTime(), c.starts[k]) << c.what << " camera " << k;
            EXPECT_EQ(shot->cameras[k]->getWidth(), c.canvasWidths[k]) << c.what << " camera " << k;
        }
    }
    // The directory still holds the last row's metadata, whose single canvas part is ignored for
    // three cameras.
    auto shot = s.open();
    EXPECT_EQ(shot->cameras[0]->canvasX, 0);
}

TEST(ShotReadingCases, CameraUidsAreLowerCaseHexadecimal) {
    // A comma ends a part, so a final comma adds nothing, but a lone comma ends one empty part
    // that reads as 0. A character that is no lower-case digit still takes up a place: in "1A" the
    // 1 is shifted by four bits and the A adds nothing, giving 0x10. Sixteen digits fill the 64
    // bits exactly.
    const struct {
        const char* value;
        std::vector<uint64_t> expected;
    } cases[] = {{"1a,ff,", {0x1a, 0xff}}, {"1A", {0x10}}, {",", {0}}, {"", {}}, {"ffffffffffffffff", {~uint64_t(0)}}};
    for (const auto& c : cases) {
        ShotMetaDataRegistry::instance().set(77, ShotMetaData{{"CameraUids", c.value}});
        // The 42 must be gone afterwards, which shows that the list is replaced and not appended
        // to.
        std::vector<uint64_t> uids{42};
        EXPECT_EQ(Shot::readCameraUids(77, uids), !c.expected.empty()) << c.value;
        EXPECT_EQ(uids, c.expected) << c.value;
    }
    ShotMetaDataRegistry::instance().erase(77);
    std::vector<uint64_t> uids{1};
    // Nothing was set for id 78; the list is emptied even though the call fails.
    EXPECT_FALSE(Shot::readCameraUids(78, uids));
    EXPECT_TRUE(uids.empty());
    ShotMetaDataRegistry::instance().erase(78);
}

TEST(ShotReadingCases, StreamFilesAreNumberedInPathOrder) {
    SmallShot s(4, false);
    // stream00.avi, stream01.mp4 (the AVI under another name), stream03.avi; and
    // a stream00.mp4 that the AVI of the same number hides.
    ASSERT_EQ(std::rename((s.path() + "/stream01.avi").c_str(), (s.path() + "/stream01.mp4").c_str()), 0);
    ASSERT_EQ(std::remove((s.path() + "/stream02.avi").c_str()), 0);
    // The hidden file is a copy of a real stream, so it loses to stream00.avi by its name and not
    // for being unreadable.
    casesSpit(s.path() + "/stream00.mp4", casesSlurp(s.path() + "/stream03.avi"));
    // Four uids stay listed for the three streams that are left, which triggers the count message
    // checked below.
    s.setMeta({{"SubFrame", ""}, {"Canvas", ""}, {"CameraUids", "1,2,3,4"}});
    LogCapture log;
    auto shot = s.open();
    ASSERT_EQ(shot->cameras.size(), 3u);
    EXPECT_EQ(shot->cameras[0]->getFilename(), s.path() + "/stream00.avi");
    EXPECT_EQ(shot->cameras[1]->getFilename(), s.path() + "/stream01.mp4");
    EXPECT_EQ(shot->cameras[2]->getFilename(), s.path() + "/stream03.avi");
    // A camera's index is its place in the sorted list, not the number in the file name:
    // stream03.avi becomes camera 2 because stream02 is gone.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(shot->cameras[size_t(k)]->getCurrentVideoFrame().camera, k);
    EXPECT_EQ(log.count("CameraUids count (4) does not match streamXX.YYY file count (3)"), 1);

    // No stream files at all: no cameras, 1000/1 until a motion sets the rate.
    for (int k : {0, 3}) std::remove((s.path() + "/stream0" + std::to_string(k) + ".avi").c_str());
    // With the two AVI files removed above, these are the last two streams, as stream01.avi was
    // renamed and stream02.avi deleted earlier.
    for (int k : {0, 1}) std::remove((s.path() + "/stream0" + std::to_string(k) + ".mp4").c_str());
    auto none = s.open();
    EXPECT_TRUE(none->cameras.empty());
    EXPECT_EQ(none->framerate, (Rational{1000, 1}));
}

TEST(ShotReadingCases, MissingLayoutsAndUnlistableDirectories) {
    ScratchDir dir;
    Shot shot;
    EXPECT_FALSE(shot.metaData(dir.file("nothing"), 3, false, true));
    // A plain file where the shot directory should be cannot be listed for actors.
    casesSpit(dir.file("afile"), "x");
    // Capturing starts after the first failed open, so the single message belongs to the second
    // one.
    LogCapture log;
    EXPECT_FALSE(shot.metaData(dir.file("afile"), 3, true, true));
    EXPECT_EQ(log.count("failed to open shot directory"), 1);
    ShotMetaDataRegistry::instance().erase(3);
}

// With "DurationInFrames" shorter than the poses, the poses are cut to it and
// the filtered poses then no longer match: the filter is started once.
TEST(ShotReadingCases, PosesAreCutToTheDurationAndTheFilterStarts) {
    SmallShot s(1, true);
    // The fixture has four frames, so one pose per actor has to go.
    s.setMeta({{"DurationInFrames", "3"}});
    int starts = 0;
    // The starter is a static hook that every Shot in the process uses. It captures a local by
    // reference, so it must be reset before the test ends.
    Shot::setPoseFilterStarter([&starts](Shot& shot, int first, int last, bool writeBack) {
        ++starts;
        EXPECT_EQ(first, -1);
        EXPECT_EQ(last, -1);
        EXPECT_TRUE(writeBack);
        EXPECT_EQ(shot.skeletons.size(), 2u); // every actor is in place first
    });
    LogCapture log;
    maxLogCount = 1 << 20; // opening a shot writes many notes
    auto shot = s.open(true);
    Shot::setPoseFilterStarter(nullptr);
    // The starter runs once for the shot, while the note below appears once for each of the two
    // actors.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(log.count("not all filtered poses there. filtering now."), 2);
    for (auto& a : shot->skeletons) {
        auto poses = a.second.skeletonData->getBuffer(a.second.skeletonData->findTrack("poses"));
        EXPECT_EQ(poses->size(), 3);
    }
    // skipCameras leaves the cameras alone and the rate comes from the motion.
    EXPECT_TRUE(shot->cameras.empty());
    EXPECT_EQ(shot->framerate, (Rational{50, 1}));
}

TEST(ShotReadingCases, ActorFilesDecideNamesModesAndVisibility) {
    SmallShot s(1, true);
    // bob.meta names Alice too: the second actor gets another name; bob hidden.
    FileSystemDatabase::writeMetaDataFile(s.path() + "/bob.meta",
                                          ShotMetaData{{"Name", "Alice"}, {"Visible", "0"}, {"Enabled", "1"}}, true);
    // An original copy beside alice.
    for (const char* ext : {"skel", "dofs", "meta", "motion"})
        casesSpit(s.path() + "/alice_original." + ext, casesSlurp(s.path() + "/alice." + ext));
    // Overwrites the metadata just copied from Alice, so the copy has its own name and no Color,
    // which the colour check at the end depends on.
    FileSystemDatabase::writeMetaDataFile(s.path() + "/alice_original.meta", ShotMetaData{{"Name", "Alice_original"}},
                                          true);
    auto shot = s.open(true);
    ASSERT_EQ(shot->skeletons.size(), 3u);
    std::map<std::string, const ShotActor*> byName;
    // Stores pointers into the shot's map, valid only while `shot` lives and its actors stay in
    // place.
    for (auto& a : shot->skeletons) byName[a.second.meta.at("Name")] = &a.second;
    // These three asserts are needed before the lookups below: operator[] on a missing name would
    // insert a null pointer that is then dereferenced.
    ASSERT_EQ(byName.count("Alice"), 1u);
    ASSERT_EQ(byName.count("Alice-2"), 1u);
    ASSERT_EQ(byName.count("Alice_original"), 1u);
    // The name made unique has to reach the skeleton as well as the metadata.
    EXPECT_EQ(byName["Alice-2"]->skeleton->name, "Alice-2");
    EXPECT_FALSE(byName["Alice-2"]->visible);
    // The pair is marked from both sides: the actor knows that an original exists, and the copy
    // knows that it is one and stays inactive.
    EXPECT_TRUE(byName["Alice"]->hasOriginalFile);
    EXPECT_EQ(byName["Alice_original"]->actorMode, ACTOR_MODE_INACTIVE);
    EXPECT_TRUE(byName["Alice_original"]->isOriginalCopy);
    EXPECT_EQ(byName["Alice"]->actorMode, ACTOR_MODE_TRACKING);
    // The original copy without a colour of its own takes Alice's hue at half value.
    EXPECT_EQ(byName["Alice_original"]->meta.count("Color"), 1u);
    // Original copies are opened as actors but left out of the registered list of names.
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(~shotid_t(0), "Actors").find("_original"), std::string::npos);
}

// meta.txt as editors and other programs save it is the shot's whole file: the
// open names no damage and writes the actors it found back into it, changing
// only the Actors line (its CR kept). What the key edit refuses (a NUL byte, a
// camera list that is none) is named and left as it is.
TEST(ShotReadingCases, AnEditorsMetaTxtOpensWholeAndTakesTheActorNames) {
    SmallShot s(1, true);
    const std::string meta = s.path() + "/meta.txt";
    // The UTF-8 encoding of the byte-order mark, which some editors put at the start of a text
    // file.
    const std::string mark = "\xEF\xBB\xBF";
    // The file as this program writes it, with a list of actors the folder
    // does not hold (the user renamed one).
    ShotMetaData stale = s.truth.meta;
    // Guarantees that the open has something to correct, so an unchanged file cannot pass for an
    // updated one.
    stale["Actors"] = "Nobody";
    ASSERT_TRUE(FileSystemDatabase::writeMetaDataFile(meta, stale, true));
    const std::string plain = casesSlurp(meta);
    // The first case cuts off one byte and counts on it being the line feed.
    ASSERT_EQ(plain.back(), '\n');
    std::string crlf;
    for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string noTab = plain;
    // Goes in as the second line, so that intact lines stand on both sides of it.
    noTab.insert(noTab.find('\n') + 1, "Comment   my note\n");
    std::string badUids = plain;
    // The 11 is the length of "CameraUids" and its TAB, which puts the bad entry in front of the
    // first uid. The letter z is no hexadecimal digit.
    badUids.replace(badUids.find("CameraUids\t") + 11, 0, "zz,");

    struct Case {
        const char* name;
        std::string text;
        // True where the open must accept the file and may edit it, false where it must warn and
        // leave every byte alone.
        bool whole;
    };
    // The row with the NUL byte passes the length 16, since the text would otherwise end at "sec"
    // and the case would test nothing.
    const std::vector<Case> cases = {
        {"no final line feed", plain.substr(0, plain.size() - 1), true},
        {"a line without a TAB", noTab, true},
        {"CR LF", crlf, true},
        {"byte-order mark", mark + plain, true},
        {"all of them", mark + crlf + "Comment   my note", true},
        {"empty", std::string(), true},
        {"a NUL byte", plain + std::string("Comment\tsec\0ond\n", 16), false},
        {"a camera list that is none", badUids, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        casesSpit(meta, c.text);
        std::string warnings;
        {
            // The capture covers the open alone and is read before the block ends, so later reads
            // of the file add nothing to it.
            LogCapture log(LOG_WARNING);
            s.open(true);
            warnings = log.text();
        }
        const std::string after = casesSlurp(meta);
        if (!c.whole) {
            EXPECT_NE(warnings.find("Shot: " + meta + " is damaged"), std::string::npos) << warnings;
            EXPECT_TRUE(after == c.text) << "a file the key edit refuses was written:\n" << after;
            // A refused file still carries the old names, so the checks below do not apply to it.
            continue;
        }
        EXPECT_EQ(warnings.find("meta.txt"), std::string::npos) << warnings;
        // The Actors line names the actors the folder holds, in any order.
        std::map<std::string, std::string> read;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(meta, read));
        std::vector<std::string> names;
        // The added separator makes every name end the same way. "Alice, Bob, " gives Alice and
        // leaves "Bob, ", which gives Bob and leaves nothing. An empty list is just the separator,
        // two characters long, and yields no name.
        for (std::string rest = read["Actors"] + ", "; rest.size() > 2;) {
            names.push_back(rest.substr(0, rest.find(", ")));
            rest = rest.substr(rest.find(", ") + 2);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Alice", "Bob"})) << after;
        // Every other byte is as the editor left it.
        std::string expected = c.text;
        // The 7 used below is the length of "Actors" and its TAB and the 6 that of "Nobody", so
        // just the name is exchanged and a CR behind it survives. The empty file has no such line;
        // there the whole expected content is one new Actors line.
        const size_t at = expected.find("Actors\tNobody");
        if (at == std::string::npos) expected = "Actors\t" + read["Actors"] + "\n";
        else expected.replace(at + 7, 6, read["Actors"]);
        EXPECT_TRUE(after == expected) << "before:\n" << c.text << "\nafter:\n" << after;
        EXPECT_EQ(ShotMetaDataRegistry::instance().value(~shotid_t(0), "Actors"), read["Actors"]);
    }
}

TEST(ShotReadingCases, MotionFilesThatDoNotFitTheSkeleton) {
    SmallShot s(1, true);
    // alice: poses of another dof count. bob: filtered poses at another base offset.
    std::vector<float> pose(60, 0.0f);
    {
        DataTrack motion("Skeleton Data");
        const int i = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0, true);
        std::unique_ptr<Buffer> p(new PoseBuffer(pose, 0, 0));
        motion.addBuffer(i, p);
        motion.consolidateAll();
        DataBlockWriter w(s.path() + "/alice.motion");
        motion.serialize(w, 0, -1);
        w.finish();
    }
    const auto& bobTruth = s.truth.actors[1];
    {
        DataTrack motion("Skeleton Data");
        const int i = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0, true);
        // The filtered track begins at 40000 microseconds, two frames of 20000 after the
        // unfiltered one. The values themselves fit Bob's skeleton, so the offset is the only
        // thing wrong.
        const int j = motion.addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", Rational{50, 1}, 40000, true);
        for (int f = 0; f < 4; ++f) {
            std::unique_ptr<Buffer> p(new PoseBuffer(bobTruth.poses[size_t(f)], f * 20000, 0));
            std::unique_ptr<Buffer> q(new PoseBuffer(bobTruth.poses[size_t(f)], 40000 + f * 20000, 0));
            motion.addBuffer(i, p);
            motion.addBuffer(j, q);
        }
        motion.consolidateAll();
        DataBlockWriter w(s.path() + "/bob.motion");
        motion.serialize(w, 0, -1);
        w.finish();
    }
    LogCapture log;
    auto shot = s.open(true);
    ASSERT_EQ(shot->skeletons.size(), 2u);
    const int dofs = shot->skeletons.begin()->second.skeleton->getNumDofs();
    EXPECT_EQ(log.count(".motion file does not match .skel file: .motion file has 60 dofs and skeleton has " +
                        std::to_string(dofs)),
              1);
    EXPECT_EQ(log.count("filtered poses track has different base offset than unfiltered track: 40000 != 0"), 1);
    EXPECT_EQ(log.count("failed to load motion from " + s.path() + "/alice.motion"), 1);
    // The two faults cost different amounts. Alice keeps her actor but loses all poses, while Bob
    // keeps his four poses and loses just the filtered ones, whose track goes back to offset 0 to
    // match the other.
    for (auto& a : shot->skeletons) {
        DataTrack& d = *a.second.skeletonData;
        if (a.second.meta.at("Name") == "Alice") {
            EXPECT_TRUE(d.getBuffer(d.findTrack("poses"))->isEmpty());
        } else {
            EXPECT_EQ(d.getBuffer(d.findTrack("poses"))->size(), 4);
            auto filtered = d.getBuffer(d.findTrack("filteredPoses"));
            EXPECT_TRUE(filtered->isEmpty());
            EXPECT_EQ(filtered->getBaseOffset(), 0);
        }
    }
}

TEST(ShotReadingCases, DeviceFilesWithGapsAndOffsets) {
    SmallShot s(1, false);
    {
        DataTrack plates("ForcePlates");
        // Leaves out ForcePlate1, so the numbering has a gap that the reader must name.
        for (const char* name : {"ForcePlate0", "ForcePlate2"}) {
            const int i = plates.addBufferTrack(BUFFER_TYPE_FORCE_PLATE, name, Rational{1000, 1}, 0, true);
            // Ten samples at 1000/1 with times from 120000 to 129000, so the track starts 120
            // frames late. The reader has to shift it, and the checks below expect offset 0 and a
            // first timestamp of 0.
            for (int k = 120; k < 130; ++k) {
                std::unique_ptr<Buffer> b(new ForcePlateBuffer(int64_t(k) * 1000));
                plates.addBuffer(i, b);
            }
        }
        plates.consolidateAll();
        DataBlockWriter w(s.path() + "/forcePlate.data");
        plates.serialize(w, 0, -1);
        w.finish();
    }
    LogCapture log;
    Shot shot;
    // The result is false because of the gap, yet both tracks in the file are loaded, as the track
    // count below shows.
    EXPECT_FALSE(shot.readForcePlateData(s.path()));
    EXPECT_EQ(log.count(s.path() + "/forcePlate.data does not contain a track 'ForcePlate1'"), 1);
    auto first = shot.forcePlateTrack.getBuffer(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getFrameOffset(), 0);
    EXPECT_EQ(first->getFrame(0)->timestamp, 0);
    EXPECT_EQ(shot.forcePlateTrack.trackCount(), 2);
    // The shot reader makes a device for ForcePlate0 only.
    auto opened = s.open(true);
    EXPECT_EQ(opened->forcePlates.size(), 1u);
    // Missing files are silent, and the AR-tag track is there anyway.
    ScratchDir empty;
    LogCapture quiet;
    Shot bare;
    EXPECT_FALSE(bare.readIMUData(empty.path));
    EXPECT_FALSE(bare.readARTagData(empty.path));
    // The track exists after a failed read and is the first one, so a lookup by name succeeds even
    // without data.
    EXPECT_EQ(bare.defaultTrack.findTrack("artags"), 0);
    EXPECT_EQ(quiet.count("warning"), 0);
}

TEST(ShotReadingCases, AnnotationLines) {
    ScratchDir dir;
    // Fields are parted by TABs. Of the seven lines, the one with a space after 12, the lone 99
    // and the blank one give no annotation, which leaves four. The last line has no line feed and
    // still counts.
    casesSpit(dir.file("annotations.txt"), "12 Jump\n"
                                      "7\tWalk fast\t30\t0\t0\t0.5\n"
                                      "12\tJump\t40\n"
                                      "99\n"
                                      "   \n"
                                      "3\t" + std::string(3000, 'L') + "\t5\n"
                                      "-4\tbefore\t1\t0.1\t0.2\t0.3");
    Shot shot;
    ASSERT_TRUE(shot.readAnnotations(dir.path));
    ASSERT_EQ(shot.annotations.size(), 4u);
    // The length 40 proves that this came from the TAB line, as the line with a space has no
    // length. With no coordinates given, the point is (1, 1, 1).
    const ShotAnnotation* jump = shot.findAnnotation(12, "Jump");
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->length, 40);
    EXPECT_EQ(jump->point, (std::array<float, 3>{1, 1, 1}));
    const ShotAnnotation* walk = shot.findAnnotation(7, "Walk fast");
    ASSERT_TRUE(walk);
    EXPECT_EQ(walk->length, 30);
    EXPECT_EQ(walk->point, (std::array<float, 3>{0, 0, 0.5f}));
    // A long text stays one annotation with its length.
    const ShotAnnotation* longOne = shot.findAnnotation(3, std::string(3000, 'L'));
    ASSERT_TRUE(longOne);
    EXPECT_EQ(longOne->length, 5);
    EXPECT_TRUE(shot.findAnnotation(-4, "before"));
    EXPECT_FALSE(shot.readAnnotations(dir.file("missing")));
}

// Truncated, mutated and random versions of every file a shot directory holds:
// opening never crashes (AddressSanitizer watches) and the rest still opens.
TEST(ShotReadingCases, DamagedFilesFailCleanly) {
    SmallShot s(1, true);
    const std::vector<std::string> files = {"meta.txt",     "alice.meta", "annotations.txt", "forcePlate.data",
                                            "imu.data",     "emg.data",   "adBoard.data",    "arTag.data",
                                            "alice.motion", "alice.skel", "alice.dofs"};
    std::map<std::string, std::string> originals;
    for (const auto& f : files) originals[f] = casesSlurp(s.path() + "/" + f);
    // The fixed seed repeats the same damage on every run. The sequence runs on from file to file,
    // so a new entry in the list changes the variants of those after it.
    std::mt19937 rng(11);
    for (const auto& f : files) {
        const std::string& bytes = originals[f];
        // Half of the file, its first seven bytes and nothing at all. With three mutated copies
        // and one random block this makes seven variants for each file.
        std::vector<std::string> variants = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, 7), std::string()};
        for (int k = 0; k < 3; ++k) {
            std::string m = bytes;
            // Overwrites up to eight positions, as one may be hit twice. The emptiness test keeps
            // the remainder from dividing by zero if a fixture file is empty.
            for (int n = 0; n < 8 && !m.empty(); ++n) m[rng() % m.size()] = char(rng());
            variants.push_back(m);
        }
        std::string random(512, '\0');
        for (char& c : random) c = char(rng());
        variants.push_back(random);
        for (const std::string& v : variants) {
            casesSpit(s.path() + "/" + f, v);
            ShotMetaDataRegistry::instance().erase(~shotid_t(0));
            Shot shot;
            // Even a ruined meta.txt must not make the open itself fail.
            EXPECT_TRUE(shot.metaData(s.path(), ~shotid_t(0), true, true)) << f;
            // bob is untouched by every damage and always opens.
            bool bob = false;
            // operator[] is used rather than at(), so an actor that lost its name counts as not
            // Bob and does not throw.
            for (auto& a : shot.skeletons) bob = bob || a.second.meta["Name"] == "Bob";
            EXPECT_TRUE(bob) << f;
            // No actor without its skeleton.
            for (auto& a : shot.skeletons) EXPECT_TRUE(a.second.skeleton && a.second.character) << f;
        }
        // Puts the file back before the next one is damaged, so a failure points to the one file
        // named in its message.
        casesSpit(s.path() + "/" + f, bytes);
    }
}
