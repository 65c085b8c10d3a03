// The streaming panel: the settings it shows and applies when built, the
// user's changes stored and applied at once (poses and tags stop, scale
// reaches the records), and the time it shows in each time base.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/buffer/ARTagBuffer.h"
#include "io/video/StreamManager.h"
#include "orvanti/Orvanti.h"
#include "plugininterface/PluginCallbacks.h"
#include "plugininterface/PluginInterface.h"
#include "shotmanagement/PluginBroadcast.h"
#include "streaming/CWPluginStreaming.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/plugininterface/PluginTestSupport_testutil.h"

using namespace plugininterface;

namespace {
// The tests build a real panel over process-wide state: the settings store, the pose scale, the
// stream manager's time base and the callback registries. A test that changes settings therefore
// puts them back at its end. The counters are not reset between tests, so the totals checked below
// hold only while a single test registers these callbacks.
int poses = 0, tagCalls = 0;
void countPose(OrvantiPose*, int32_t) { ++poses; }
void countTags(int64_t, int32_t, OrvantiARTag*) { ++tagCalls; }
int modeWrites = 0;
} // namespace

TEST(StreamingPanel, StoredModeIsShownAndAppliedWithoutWritingIt) {
    plugin_test::scene();
    UiSettings& s = UiSettings::instance();
    s.setInt("streaming/timestampMode", 2);
    s.setReal("streaming/poseScale", 20000); // beyond the range: limited
    // Registered after the setup has stored its own 2, so that write is not counted and a count of
    // 0 means the constructor did not write the mode back. The callback captures nothing, so it
    // may outlive the panel.
    s.addChangeCallback("streaming/timestampMode", [](const QVariant&) { ++modeWrites; });
    // The manager starts on a different mode from the stored one, so the 2 read back from it below
    // must come from building the panel.
    StreamManager::setTimestampMode(0);
    CWPluginStreaming panel(nullptr);
    EXPECT_EQ(panel.form.timestampMode->currentIndex(), 2);
    EXPECT_EQ(panel.form.timestampMode->currentText(), "Stream GMT Time of Day");
    EXPECT_EQ(StreamManager::timestampMode(), 2);
    EXPECT_EQ(modeWrites, 0);
    EXPECT_DOUBLE_EQ(panel.form.poseScale->value(), 10000);
    EXPECT_FLOAT_EQ(pluginPoseScale(), 10000.0f);
    EXPECT_TRUE(panel.form.enableStreaming->isChecked());
    EXPECT_EQ(panel.getName(), "stream");
    s.setInt("streaming/timestampMode", 0);
    s.setReal("streaming/poseScale", 1);
    setPluginPoseScale(1.0f);
    StreamManager::setTimestampMode(0);
}

TEST(StreamingPanel, UserChangesAreStoredAndStopOrScaleTheBroadcasts) {
    plugin_test::Scene& scene = plugin_test::scene();
    resetCallbackRegistries();
    resetPluginActors();
    Shot::makeActive(scene.shot);
    UiSettings& s = UiSettings::instance();
    s.setBool("streaming/enable", true);
    s.setReal("streaming/poseScale", 1);
    CWPluginStreaming panel(nullptr);
    panel.scrollPanel->resize(300, 400);
    panel.scrollPanel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.scrollPanel));
    pulseRegisterPoseCallback(countPose);
    pulseRegisterARTagCallback(countTags);
    const int32_t actor = scene.actorIds.at(0);
    const std::vector<float>& values = scene.truth.actors.at(0).poses.at(5);
    auto tags = std::make_shared<ARTagBuffer>(3);
    tags->tags[2].id = 2;
    // One delivery of each kind with streaming on. Without it, the unchanged counts after the
    // switch is turned off would also pass if nothing ever reached the callbacks.
    broadcastPoseToPlugins(actor, values, 1, 1, false);
    broadcastARTagsToPlugins(tags);
    EXPECT_EQ(poses, 1);
    EXPECT_EQ(tagCalls, 1);

    // Clicks 8 pixels from the left edge, on the indicator. A check box reacts only over its
    // indicator and label, so the centre of a stretched widget could miss both.
    QTest::mouseClick(panel.form.enableStreaming, Qt::LeftButton, Qt::NoModifier, QPoint(8, panel.form.enableStreaming->height() / 2));
    EXPECT_FALSE(s.getBool("streaming/enable"));
    broadcastPoseToPlugins(actor, values, 2, 1, false);
    broadcastARTagsToPlugins(tags);
    EXPECT_EQ(poses, 1);
    EXPECT_EQ(tagCalls, 1);
    QTest::mouseClick(panel.form.enableStreaming, Qt::LeftButton, Qt::NoModifier, QPoint(8, panel.form.enableStreaming->height() / 2));
    EXPECT_TRUE(s.getBool("streaming/enable"));
    EXPECT_TRUE(pluginStreamingEnabled());

    // "Scale Poses:" typed as 2: stored, applied, the actor record rebuilt.
    OrvantiActor* before = pulseGetActor(actor, 0);
    ASSERT_NE(before, nullptr);
    panel.form.poseScale->setFocus();
    // With the old text selected the typed 2 replaces it; otherwise the digit would be added to
    // what the box already shows.
    panel.form.poseScale->selectAll();
    QTest::keyClicks(panel.form.poseScale, "2");
    QTest::keyClick(panel.form.poseScale, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(s.getReal("streaming/poseScale"), 2.0);
    EXPECT_FLOAT_EQ(pluginPoseScale(), 2.0f);
    // Only the address is compared. The old record may be gone by now, so it must not be read
    // through this pointer.
    EXPECT_NE(pulseGetActor(actor, 0), before);

    // The time base chosen in the box: stored and applied; the clock text.
    struct ModeCase {
        int index;
        const char* pattern;
    };
    // Counting down makes each step a real change of index, as a combo box signals nothing when it
    // is given the index it already has. Ending on 0 also leaves the setting and the manager at 0
    // for later tests.
    for (const ModeCase& c : {ModeCase{3, "^-?\\d+\\.\\d{6} us$"}, ModeCase{2, "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} GMT$"},
                              ModeCase{1, "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"}, ModeCase{0, "^\\d+\\.\\d{6} us$"}}) {
        panel.form.timestampMode->setCurrentIndex(c.index);
        EXPECT_EQ(s.getInt("streaming/timestampMode"), c.index);
        EXPECT_EQ(StreamManager::timestampMode(), c.index);
        panel.update();
        EXPECT_TRUE(QRegularExpression(c.pattern).match(panel.form.currentTime->text()).hasMatch())
            << c.index << ": " << panel.form.currentTime->text().toStdString();
        if (c.index == 3) mw_test::saveScreenshot(panel.scrollPanel, "streaming_panel");
    }
    s.setReal("streaming/poseScale", 1);
    setPluginPoseScale(1.0f);
    resetCallbackRegistries();
}

TEST(StreamingPanel, TimeTextsOfEachTimeBase) {
    struct TextCase {
        int64_t value;
        int mode;
        const char* text;
    };
    // 14:03:07 is 50587 seconds, so the value is 50587250000 microseconds. The int64_t factor is
    // needed because the product does not fit in 32 bits.
    const int64_t clock = ((14 * 60 + 3) * 60 + 7) * int64_t(1000000) + 250000;
    const TextCase cases[] = {
        {clock, 2, "14:03:07.250 GMT"},
        {clock, 1, "14:03:07.250"},
        {1234567, 3, "1.234567 us"},
        {1700000000123456, 0, "1700000000.123456 us"},
        {999, 1, "00:00:00.000"},
    };
    // The 999 case pins the rounding: less than a whole millisecond is cut off to .000, not
    // rounded up to .001.
    for (const TextCase& c : cases)
        EXPECT_EQ(CWPluginStreaming::timeText(c.value, c.mode).toStdString(), c.text) << c.value << " " << c.mode;
}
