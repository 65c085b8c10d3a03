// The tracking presets the settings store ships load as parameter texts and
// leave the keys they do not mention at their defaults.
#include <gtest/gtest.h>

#include <QString>

#include "common/settings/SettingsRegistry.h"
#include "core/tracking/TrackingParameters.h"

namespace {

// Loads five preset texts, three live and two offline, and compares the parsed parameters with a
// table of expected values and with a default-constructed set.
TEST(TrackingPresets, FactoryPresetsLoadAsParameterTexts) {
    struct Case {
        QString text;
        int32_t failureRecoveryMode;
        float colorWeight;
        bool preciseMode;
        Rational rate;
        int32_t aiTasks;
    } cases[] = {
        {liveTrackingPresetText(0), 4, 1.0f, false, {120, 1}, -2},
        {liveTrackingPresetText(1), 4, 0.0f, false, {120, 1}, -2},
        {liveTrackingPresetText(2), 2, 1.0f, false, {250, 1}, -2},
        {offlineTrackingPresetText(0), 4, 1.0f, true, {500, 1}, -1},
        {offlineTrackingPresetText(1), 4, 0.0f, true, {500, 1}, -1},
    };
    // Unmentioned keys are compared with this object instead of fixed numbers, so changing a
    // default does not break the test.
    const trackingParameters defaults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // An empty text ends the whole test here, while the EXPECT checks below let the remaining
        // presets run.
        ASSERT_FALSE(c.text.isEmpty());
        const trackingParameters p = trackingParameters::loadFromString(c.text.toStdString());
        EXPECT_EQ(p.failureRecoveryMode, c.failureRecoveryMode);
        EXPECT_FLOAT_EQ(p.goParams.colorRelativeWeight, c.colorWeight);
        EXPECT_EQ(p.goParams.usePreciseMode, c.preciseMode);
        EXPECT_EQ(p.maximumTrackingFramerate, c.rate);
        EXPECT_EQ(p.numAiTasksPerActor, c.aiTasks);
        // Both iteration limits are 200 in all five presets, so they are checked here and not
        // listed in the table.
        EXPECT_EQ(p.minIterations, 200);
        EXPECT_EQ(p.maxIterations, 200);
        // Keys the presets do not mention keep their defaults.
        EXPECT_EQ(p.useInt8AI, defaults.useInt8AI);
        EXPECT_FLOAT_EQ(p.offlineFilterButterworthCutoffFrequency, defaults.offlineFilterButterworthCutoffFrequency);
        EXPECT_FLOAT_EQ(p.goParams.pruningThreshold, defaults.goParams.pruningThreshold);
    }
}

} // namespace
