// Construction of the shot-management panel: form, settings read at start-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QToolButton>

#include "OrvantiResources.h"
#include "ui/pulse/PulseTestSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/devices/ForcePlate.h"
#include "core/devices/IMU.h"
#include "io/video/StreamManager.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotTreeWidget.h"

namespace {

// Builds the panel inside each test rather than in SetUp, because the settings under test must be
// in place before the constructor reads them.
class ShotManagementPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "orvanti_pulse_tests";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        initOrvantiResources();
    }
    void SetUp() override {
        // Applied once per process, and before UiSettings::instance() is called below.
        static pulse_test::PrivateHome processHome;
        static bool applied = (processHome.applyToThisProcess(), true);
        (void)applied;
        settings = &UiSettings::instance();
        // Run before every test, so each starts from registered settings and then overrides what
        // it needs.
        registerDefaultSettings(*settings);
    }
    void TearDown() override {
        panel.reset();
        Shot::makeActive(nullptr);
    }
    UiSettings* settings = nullptr;
    std::unique_ptr<CWPluginShotManagement> panel;
};

TEST_F(ShotManagementPanelTest, WithoutProjectShowsTheWelcomeButtonAndReadsItsSettings) {
    settings->setString("directories/projects", "");
    settings->setString("recording/expandedDirs", "12;;abc;34;");
    settings->setInt("playback/updateStep", 30);
    panel = std::make_unique<CWPluginShotManagement>(nullptr);
    EXPECT_EQ(panel->getName(), "shotManagement");
    EXPECT_EQ(panel->dockArea, int(Qt::BottomDockWidgetArea));
    EXPECT_FALSE(panel->hasAdvancedMode);
    // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for all
    // of them here, since the panel itself is never shown.
    EXPECT_TRUE(panel->form->shotList->isHidden());
    EXPECT_FALSE(panel->form->welcome->isHidden());
    EXPECT_FALSE(panel->scanTimer.isActive());
    // The empty and the non-numeric entries of "12;;abc;34;" are skipped, leaving 12 and 34.
    EXPECT_EQ(panel->expandedDirIds, (std::unordered_set<shotid_t>{12, 34}));
    EXPECT_EQ(panel->playbackTimer.interval(), 30);
    EXPECT_TRUE(panel->form->addShot->isHidden());
    EXPECT_FALSE(panel->form->addDirectory->isHidden());
}

TEST_F(ShotManagementPanelTest, DetectedCamerasRevealTheLiveControlsAndHandTheDevicesToTheLiveShot) {
    settings->setString("directories/projects", "");
    panel = std::make_unique<CWPluginShotManagement>(nullptr);
    EXPECT_TRUE(panel->form->showLiveShot->isHidden());
    // The devices are locals, while the stream manager and the live shot hold only pointers to
    // them. Both must let go before the test returns.
    ForcePlateLoader plate(nullptr, 0, "Plate 1", Rational{100, 1});
    IMULoader imuLoader(nullptr, 0, "Wrist", Rational{100, 1});
    IMU& imu = imuLoader;
    StreamManager::instance()->addLiveDevice(static_cast<ForcePlate*>(&plate));
    StreamManager::instance()->addLiveDevice(&imu);
    panel->streamsDetected();
    EXPECT_FALSE(panel->form->showLiveShot->isHidden());
    EXPECT_FALSE(panel->form->record->isHidden());
    // Detection also switches the view to the live shot, without a click.
    EXPECT_TRUE(panel->form->showLiveShot->isChecked());
    Shot* live = Shot::getLiveShot();
    EXPECT_EQ(live->forcePlates, std::vector<ForcePlate*>{&plate});
    EXPECT_EQ(live->imus, std::vector<IMU*>{&imu});
    EXPECT_TRUE(live->emgs.empty());
    // The devices go with the manager; the live shot forgets them too.
    StreamManager::destroyInstance();
    // The live shot outlasts this test, so pointers to the local devices must not stay in it.
    live->setForcePlates({});
    live->setIMUs({});
}

} // namespace
