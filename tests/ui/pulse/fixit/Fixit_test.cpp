// The fixit panel in the main window on the playback shot: a slider writes
// its angle into the current frame's pose (through the joint's dof mapping, or
// straight into a dof) and replaces the frame's "Fixit" annotation of that
// slider, read back from annotations.txt by a Python reader; the reset button
// removes the annotation and keeps the pose; the shot panel shows the frame
// anew. Also the shot panel's refreshPlaybackPosition.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "fixit/CWPluginFixit.h"
#include "io/shot/FileSystemDatabase.h"
#include "ui/common/chart/ChartShot.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/ToolPanelSupport_testutil.h"

using tool_test::LogCapture;
using tool_test::ToolWindow;

namespace {

// Each test moves the fixit panel's sliders on a 200-frame playback shot, mostly standing at frame
// 120, and compares the annotations in memory, the saved annotations file and the stored pose with
// what the edit should leave. A ToolWindow comes first and the panel is fetched from it; only then
// is FixitShot built, because its constructor shows the shot in that window. The frame to edit is
// passed through the named flag "playbackShot/currentFrame", not through the slider call. The
// playback shot, the named flags, the settings and the metadata registry are global, so state that
// could reach the next case is set anew or put back.
constexpr int HEAD_BEND = 4;
constexpr int RIGHT_THUMB = 8;
constexpr int LEFT_THUMB = 7;

// "<text>|<frame>|<length>" per annotation of the shot's annotations.txt, as
// the Python reader reads them; "no reader" when Python is missing.
std::vector<std::string> savedAnnotations(const Shot& shot) {
    bool ok = false;
    const std::string out = charttest::runPython("annotations_read.py", "'" + shot.directory + "/annotations.txt'", ok);
    // The marker is a one-element list, so it differs from the empty list of a file without
    // annotations. Callers compare with it and skip the file check, so a machine without Python
    // still runs the rest of the test.
    if (!ok) return {"no reader"};
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Keeps the order in which the shot returns the annotations, so the comparisons check order too: a
// replaced annotation is expected after "Note", although the old one stood before it.
std::vector<std::string> annotationsAt(Shot& shot, int frame) {
    std::vector<std::string> out;
    for (const ShotAnnotation& a : shot.getAnnotationsAtFrame(frame, false)) out.push_back(a.text);
    return out;
}

// A playback shot in a folder of its own: a humanoid whose "Head_rx" joint
// takes its dof with factor 2 and whose "Head_ry" dof is renamed
// "RightThumbFlexion"; poses for frames 0 .. 199.
struct FixitShot {
    QTemporaryDir dir;
    std::shared_ptr<Shot> shot = std::make_shared<Shot>();
    std::shared_ptr<Skeleton> skeleton = skeltest::makeHumanoid();
    int id = 0;
    // Indices into a pose vector; -1 until the constructor has looked them up.
    int headBendDof = -1, thumbDof = -1;
    explicit FixitShot(ToolWindow& w) {
        shot->directory = dir.path().toStdString();
        shot->shotId = 0x7a7a000000000068ull;
        Joint& head = skeleton->joints[size_t(skeleton->getJointIndex("Head_rx"))];
        // With factor 2 the joint turns twice as far as its dof, so a slider angle has to be
        // halved on its way into the pose: 10 degrees are 0.1745 rad at the joint and 0.0873 in
        // the dof.
        head.influences[0].weight = 2.0f;
        headBendDof = head.influences[0].dof;
        // Looked up before the renaming below, after which no dof is called "Head_ry" any more.
        // The index stays valid because only the name changes.
        thumbDof = skeleton->getDofIndex("Head_ry");
        skeleton->dofs[size_t(thumbDof)].name = "RightThumbFlexion";
        id = tool_test::addActor(*shot, skeleton, ACTOR_MODE_PLAYBACK, "Walker", 200);
        // One frame holds a slider's annotation next to a free note, and the following frame holds
        // the same slider's annotation again. An edit at 120 that removed too much would show in
        // "Note" or in frame 121.
        shot->addAnnotation(120, "Fixit HeadBend 5.000000", 0, {0, 0, 0});
        shot->addAnnotation(120, "Note", 0, {0, 0, 0});
        shot->addAnnotation(121, "Fixit HeadBend 7.000000", 0, {0, 0, 0});
        Shot::setPlaybackShot(shot);
        w.show(shot);
        // Frame 120 lies inside the poses (0 to 199) and has a neighbour on both sides to compare
        // with.
        NamedFlags::instance().setInt("playbackShot/currentFrame", 120);
    }
    // Every FixitShot uses the same shotId, and the registry is keyed by it, so values left behind
    // would be seen by the next shot built here.
    ~FixitShot() { ShotMetaDataRegistry::instance().erase(shot->shotId); }
};

TEST(FixitPanel, TheHeadBendSliderReplacesItsAnnotationAndSetsTheMappedDof) {
    ToolWindow w;
    auto panel = w.panel<CWPluginFixit>("fixit");
    ASSERT_TRUE(panel);
    FixitShot f(w);
    ASSERT_EQ(panel->fixitShot, f.shot);
    ASSERT_EQ(panel->fixitActorId, f.id);
    // A start value other than 120, so that the "120" expected further down can only come from the
    // refresh that the slider causes.
    ShotMetaDataRegistry::instance().setValue(f.shot->shotId, "CurrentFrame", "0");

    panel->sliders[HEAD_BEND]->setValue(10);
    EXPECT_EQ(annotationsAt(*f.shot, 120), (std::vector<std::string>{"Note", "Fixit HeadBend 10.000000"}));
    EXPECT_EQ(annotationsAt(*f.shot, 121), (std::vector<std::string>{"Fixit HeadBend 7.000000"}));
    const std::vector<std::string> saved = savedAnnotations(*f.shot);
    // The list read here is kept in a variable because it also tells, after the reset, whether a
    // reader is there at all.
    if (saved != std::vector<std::string>{"no reader"}) {
        EXPECT_EQ(saved, (std::vector<std::string>{"Note|120|0", "Fixit HeadBend 10.000000|120|0",
                                                   "Fixit HeadBend 7.000000|121|0"}));
    }
    const std::vector<float> pose = tool_test::storedPose(*f.shot, f.id, 120);
    ASSERT_FALSE(pose.empty());
    // The left side is the dof, not the joint angle: 10 degrees are 0.17453 rad, and the factor 2
    // of the influence leaves 0.08727.
    EXPECT_FLOAT_EQ(pose[size_t(f.headBendDof)], float(0.17453292519943295) / 2.0f);
    EXPECT_EQ(tool_test::storedPose(*f.shot, f.id, 119)[size_t(f.headBendDof)], 0.0f) << "only the current frame";
    EXPECT_EQ(panel->fixitModified, 1);
    EXPECT_EQ(panel->fixitEditedFrame, 120);
    // The shot panel showed the frame anew: the actor's pose is the edited one.
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(f.shot->shotId, "CurrentFrame"), "120");
    // A fatal check, since the next line dereferences the pointer.
    ASSERT_NE(f.shot->getCurrentPose(f.id), nullptr);
    EXPECT_FLOAT_EQ((*f.shot->getCurrentPose(f.id))[size_t(f.headBendDof)], float(0.17453292519943295) / 2.0f);

    panel->scrollPanel->resize(420, 520);
    mw_test::saveScreenshot(panel->scrollPanel, "fixit_panel");

    // Reset: the slider goes back, the annotation goes, the pose stays.
    QTest::mouseClick(panel->resetButtons[HEAD_BEND], Qt::LeftButton);
    EXPECT_EQ(panel->sliders[HEAD_BEND]->value(), 0);
    EXPECT_EQ(annotationsAt(*f.shot, 120), (std::vector<std::string>{"Note"}));
    // The slider is back at 0, yet the dof still holds 0.08727: moving the slider through the
    // reset must not count as an edit to 0 degrees.
    EXPECT_FLOAT_EQ(tool_test::storedPose(*f.shot, f.id, 120)[size_t(f.headBendDof)], float(0.17453292519943295) / 2.0f);
    if (saved != std::vector<std::string>{"no reader"}) {
        EXPECT_EQ(savedAnnotations(*f.shot), (std::vector<std::string>{"Note|120|0", "Fixit HeadBend 7.000000|121|0"}));
    }
}

TEST(FixitPanel, WhatTheSlidersWriteWhere) {
    // Each row names a slider, the angle it is set to, the current frame and which pose track is
    // asked for and present; the last three columns say what must have changed. The thumb sliders
    // are used because their target is a dof by name, and only "RightThumbFlexion" exists in this
    // skeleton.
    const struct {
        const char* what;
        int slider;
        double degrees;
        int frame;
        bool filteredSetting;
        bool filteredTrack;
        const char* annotation;     // at the frame afterwards, "" for none
        bool posesChanged, filteredChanged;
    } cases[] = {
        {"a dof target takes the radians", RIGHT_THUMB, -30, 120, false, false, "Fixit RightThumbFlexion -30.000000",
         true, false},
        {"a missing dof ignores the slider", LEFT_THUMB, 12, 120, false, false, "", false, false},
        {"a frame outside the poses only annotates", RIGHT_THUMB, 15, 250, false, false,
         "Fixit RightThumbFlexion 15.000000", false, false},
        {"filtered poses asked for but missing", RIGHT_THUMB, 20, 120, true, false,
         "Fixit RightThumbFlexion 20.000000", true, false},
        {"filtered poses asked for and there", RIGHT_THUMB, 25, 120, true, true, "Fixit RightThumbFlexion 25.000000",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Window, panel and shot are built anew for each row, so no pose or annotation carries
        // over from the row before.
        ToolWindow w;
        auto panel = w.panel<CWPluginFixit>("fixit");
        FixitShot f(w);
        UiSettings::instance().setBool("rendering/showFilteredPoses", c.filteredSetting);
        DataTrack* tracks = f.shot->getSkeletonData(f.id);
        if (c.filteredTrack) {
            // The track starts out empty, so it needs a buffer for every frame the poses have
            // before the slider can edit one of them.
            const int index = tracks->addBufferTrack(BUFFER_TYPE_POSE, "filteredPoses", f.shot->framerate, 0);
            // All dofs start at 0, which makes any other value at frame 120 the slider's doing.
            // The timestamps are asked from the track itself, so that buffer n is the one found
            // for frame n.
            for (int frame = 0; frame < 200; ++frame) {
                std::unique_ptr<Buffer> b(new PoseBuffer(std::vector<float>(size_t(f.skeleton->getNumDofs()), 0.0f),
                                                         tracks->getBuffer(index)->timestampOf(frame), 0));
                tracks->addFrameBuffer(index, b);
            }
        }
        // Replaces the 120 set by FixitShot, and has to come before the slider moves, since the
        // edit goes to the frame that is current at that moment.
        NamedFlags::instance().setInt("playbackShot/currentFrame", c.frame);
        panel->sliders[size_t(c.slider)]->setValue(c.degrees);
        // The setting is global, so it is switched off as soon as the edit is done; otherwise a
        // later test would edit filtered poses.
        UiSettings::instance().setBool("rendering/showFilteredPoses", false);

        std::vector<std::string> expected;
        // The shot's own annotations at 120 stay in front, because the thumb sliders replace only
        // texts with their own name. Frame 250 starts with none.
        if (c.frame == 120) expected = {"Fixit HeadBend 5.000000", "Note"};
        // An empty text in the row means that nothing is added, as for the missing dof.
        if (*c.annotation) expected.push_back(c.annotation);
        EXPECT_EQ(annotationsAt(*f.shot, c.frame), expected);
        // Multiplied as double and narrowed to float once, since the values below are compared
        // exactly: -30 degrees become about -0.5236. No halving here, as the angle goes straight
        // into the dof.
        const float radians = float(c.degrees * 0.017453292519943295);
        const std::vector<float> poses = tool_test::storedPose(*f.shot, f.id, 120);
        // Looks at frame 120 even when the current frame is 250, so an edit outside the poses that
        // landed on this frame would be noticed.
        EXPECT_EQ(poses[size_t(f.thumbDof)], c.posesChanged ? radians : 0.0f);
        if (c.filteredTrack) {
            // Fetched again after the edit, so the check sees what the track holds now. When the
            // filtered track takes the angle, the plain poses above must still be 0.
            auto filtered = std::dynamic_pointer_cast<const PoseBuffer>(tracks->getFrameBuffer("filteredPoses", 120));
            ASSERT_TRUE(filtered);
            EXPECT_EQ(filtered->pose[size_t(f.thumbDof)], c.filteredChanged ? radians : 0.0f);
        }
    }
}

TEST(FixitPanel, OnlyThePlaybackShotIsEdited) {
    ToolWindow w;
    auto panel = w.panel<CWPluginFixit>("fixit");
    FixitShot f(w);
    Shot::setPlaybackShot(std::make_shared<Shot>()); // another shot is played now
    // The slider still moves and sends its signal; the panel itself has to notice that its shot is
    // not the one being played and leave annotation, pose and the modified count alone.
    panel->sliders[HEAD_BEND]->setValue(33);
    EXPECT_EQ(annotationsAt(*f.shot, 120), (std::vector<std::string>{"Fixit HeadBend 5.000000", "Note"}));
    EXPECT_EQ(tool_test::storedPose(*f.shot, f.id, 120)[size_t(f.headBendDof)], 0.0f);
    EXPECT_EQ(panel->fixitModified, 0);
    // The reset is held back in the same way: the annotation of 5 degrees must survive the click.
    QTest::mouseClick(panel->resetButtons[HEAD_BEND], Qt::LeftButton);
    EXPECT_EQ(annotationsAt(*f.shot, 120), (std::vector<std::string>{"Fixit HeadBend 5.000000", "Note"}));
}

TEST(FixitPanel, ExportReachesTheShotPanelAndRefreshRefusesTheLiveShot) {
    ToolWindow w;
    auto panel = w.panel<CWPluginFixit>("fixit");
    {
        LogCapture log;
        // Called by name through the meta object. The direct connection runs it before the call
        // returns, so the log already holds whatever it wrote when the next line looks.
        QMetaObject::invokeMethod(panel.get(), "exportTrainingData", Qt::DirectConnection);
        EXPECT_FALSE(log.contains("can't load shotManagement plugin"));
    }
    std::shared_ptr<CWPlugin> shots = w.cw()->getPlugin("shotManagement");
    ASSERT_TRUE(shots);
    // Starts as true, so the false expected below must have been written by the call.
    bool shown = true;
    Shot::makeActive(nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(shots.get(), "refreshPlaybackPosition", Qt::DirectConnection,
                                          Q_RETURN_ARG(bool, shown), Q_ARG(int, 3)));
    EXPECT_FALSE(shown) << "nothing to show on the live shot";
    // Brings in a playback shot, so the same call that was refused above now succeeds and moves
    // the shot as well as the named flag to frame 7.
    FixitShot f(w);
    ASSERT_TRUE(QMetaObject::invokeMethod(shots.get(), "refreshPlaybackPosition", Qt::DirectConnection,
                                          Q_RETURN_ARG(bool, shown), Q_ARG(int, 7)));
    EXPECT_TRUE(shown);
    EXPECT_EQ(f.shot->currentFrame, 7);
    EXPECT_EQ(NamedFlags::instance().getInt("playbackShot/currentFrame"), 7);
}

} // namespace
