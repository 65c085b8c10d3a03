/*
 * Checks the declared settings and the procedure that brings a settings store up to date at
 * program start. Some tests only read the declarations and factory texts. The others play one or
 * more starts on a temporary folder: they write values, let the store close, open it again, call
 * registerDefaultSettings and compare. Closing between the steps matters, because it shows what a
 * later start finds saved and not just what is in memory.
 */
#include "common/settings/SettingsRegistry.h"

#include "common/settings/UiSettings.h"
#include "ui/common/settings/settings_testutil.h"

#include <QStringList>
#include <QVariant>

#include <set>

namespace {

// Made-up directories for looking at the declarations alone; a comparison with a real store needs
// the directories that store was started with.
SettingsRegistryContext testContext() { return SettingsRegistryContext{"/data", "/docs"}; }

// Joins the rows of all steps without merging them, so a key declared in two steps shows up twice.
std::vector<SettingDeclaration> allRows(const SettingsRegistryContext& context = testContext()) {
    std::vector<SettingDeclaration> rows;
    for (const SettingsRegistryStep& step : settingsRegistry(context))
        rows.insert(rows.end(), step.rows.begin(), step.rows.end());
    return rows;
}

// Runs the start-up procedure on a store in the folder and closes it again.
void startOnce(const TempSettingsFolder& folder) {
    auto s = folder.open();
    registerDefaultSettings(*s);
}

// Reads the value with the getter for the declared type and compares it with the matching field of
// the row. A new SettingType needs a case here, or its rows pass unchecked.
void expectDefault(UiSettings& s, const SettingDeclaration& row) {
    SCOPED_TRACE(row.key);
    switch (row.type) {
    case SettingType::Bool: EXPECT_EQ(s.getBool(row.key), row.boolValue); break;
    case SettingType::Int: EXPECT_EQ(s.getInt(row.key), row.intValue); break;
    case SettingType::Real: EXPECT_DOUBLE_EQ(s.getReal(row.key), row.realValue); break;
    case SettingType::Text: EXPECT_EQ(s.getText(row.key), row.textValue); break;
    case SettingType::Color:
        // Rows declare red, green and blue only; the stored color is expected to be opaque.
        EXPECT_EQ(s.getColor(row.key), SettingsColor(row.rgb[0], row.rgb[1], row.rgb[2], 255));
        break;
    }
}

} // namespace

TEST(SettingsRegistry, EveryKeyIsDeclaredExactlyOnce) {
    std::set<std::string> seen;
    for (const SettingDeclaration& row : allRows()) {
        const std::string key = row.key;
        SCOPED_TRACE(key);
        EXPECT_TRUE(seen.insert(key).second) << "declared twice";
        EXPECT_FALSE(key.empty());
        // One group at most: "theme" and "recording/writeFBX" pass, "a/b/c" would not.
        EXPECT_LE(std::count(key.begin(), key.end(), '/'), 1);
        EXPECT_NE(key.front(), '/');
        EXPECT_NE(key.back(), '/');
        // Keys their owners declare are not part of the registry.
        EXPECT_NE(key.rfind("plugins/", 0), 0u);
        // Searching backwards from position 0 can only match at the start, so a key that merely
        // contains the word further on is allowed.
        EXPECT_NE(key.rfind("shortcut/", 0), 0u);
    }
    // Named keys keep the test from passing on an empty or shortened registry, where the loop
    // above would find nothing to object to.
    for (const char* key : {"recording/writeFBX", "recording/csvOrientations", "tracking/faceBBoxFilterFactor",
                            "sync/clockDivider", "occupancy/elementSize", "calibration/allowBackgroundSubtraction"})
        EXPECT_EQ(seen.count(key), 1u) << key;
}

TEST(SettingsRegistry, FirstStartStoresEveryDefault) {
    TempSettingsFolder folder;
    SettingsLogCapture log;
    auto s = folder.open();
    registerDefaultSettings(*s);
    EXPECT_TRUE(log.contains("primary config file: " + folder.iniPath().toStdString()));
    EXPECT_TRUE(log.contains("data directory is " + folder.dataDir().toStdString()));

    // The documents folder differs between machines, so it is read from the store and put into the
    // context from which the expected rows are built.
    const QString documents = s->getText("directories/export");
    EXPECT_FALSE(documents.isEmpty());
    EXPECT_EQ(s->getText("directories/projects"), documents);
    SettingsRegistryContext context{folder.dataDir(), documents};
    for (const SettingDeclaration& row : allRows(context)) {
        // Its stored value differs from the declared one after a start, so it is checked
        // separately below.
        if (row.key == std::string("tracking/factoryResetPresets")) continue; // cleared once presets were reset
        expectDefault(*s, row);
    }
    EXPECT_FALSE(s->getBoolValue("tracking/factoryResetPresets"));
    // Integers stay integers: this one is a number, not a flag.
    EXPECT_EQ(s->getValue("recording/csvOrientations"), 1);
    // This is 0.95 rounded to a float and widened again; a plain 0.95 is too far away for
    // EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(s->getReal("tracking/faceBBoxFilterFactor"), 0.949999988079071);
}

// The lengths catch added or lost characters, and the sample lines catch some changes that keep
// the length. An index outside the presets, on either side, gives an empty text.
TEST(SettingsRegistry, FactoryPresetTexts) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(liveTrackingPresetText(i).size(), 333) << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(offlineTrackingPresetText(i).size(), 334) << i;
    EXPECT_EQ(qualisysSyncDefaultText().size(), 426);
    EXPECT_TRUE(liveTrackingPresetText(3).isEmpty());
    EXPECT_TRUE(offlineTrackingPresetText(-1).isEmpty());
    const QStringList lines = liveTrackingPresetText(2).split('\n');
    // Fatal on a mismatch, because the lines below index up to 13.
    ASSERT_EQ(lines.size(), 14); // thirteen lines, each ending in a line feed
    EXPECT_EQ(lines[0], "failureRecoveryMode=2");
    EXPECT_EQ(lines[6], "solveFractionOfFrame=1.00");
    EXPECT_EQ(lines[12], "maximumTrackingFramerate=250");
    EXPECT_TRUE(lines[13].isEmpty());
}

TEST(SettingsRegistry, OldColumnLayoutIsRepaired) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    // A Tag entry behind another entry becomes "Stars:4:0" as a whole, even when its own numbers
    // are missing: "Tag:" in the second case gains 4:0, and the empty entry and "x" after it stay.
    // A Tag in first place and a lower-case "tag" are left alone.
    const Case cases[] = {
        {"Name:7:0;Tag:4:0;Comment:7:0", "Name:7:0;Stars:4:0;Comment:7:0"},
        {"Name:7:0;Tag:;;x", "Name:7:0;Stars:4:0;;x"},
        {"Tag:4:0;Name:7:0", "Tag:4:0;Name:7:0"},
        {"Name:7:0;tag:4:0", "Name:7:0;tag:4:0"},
        {"Tag:4:0", "Tag:4:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempSettingsFolder folder;
        // The temporary store closes at the end of this statement, so the next line reads the
        // value back from the file.
        folder.open()->setString("recording/columns", c.stored);
        auto s = folder.open();
        registerDefaultSettings(*s);
        EXPECT_EQ(s->getText("recording/columns"), c.expected);
    }
}

TEST(SettingsRegistry, StoredTrackingValuesAreRepaired) {
    struct Case {
        int stored8Bit;
        int expected8Bit;
    };
    // Only a stored 1 is changed, to -1; the values 0, 2 and -1 stay. Both filtering flags are
    // switched off in every case.
    for (const Case& c : {Case{1, -1}, Case{0, 0}, Case{2, 2}, Case{-1, -1}}) {
        SCOPED_TRACE(c.stored8Bit);
        TempSettingsFolder folder;
        {
            auto s = folder.open();
            s->setInt("tracking/ai8BitMode", c.stored8Bit);
            s->setBool("tracking/liveFilteringDofsOn", true);
            s->setBool("tracking/offlineFilteringDofsOn", true);
        }
        auto s = folder.open();
        registerDefaultSettings(*s);
        EXPECT_EQ(s->getValue("tracking/ai8BitMode"), c.expected8Bit);
        EXPECT_FALSE(s->getBoolValue("tracking/liveFilteringDofsOn"));
        EXPECT_FALSE(s->getBoolValue("tracking/offlineFilteringDofsOn"));
    }
}

TEST(SettingsRegistry, DeclaringKeepsStoredValues) {
    // Stores a flag, a text and a color before the first start; declaring defaults may only fill
    // in keys that are absent.
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        s->setBool("recording/writeFBX", false);
        s->setString("theme", "light");
        s->setColor("rendering/light1", SettingsColor(1, 2, 3));
    }
    auto s = folder.open();
    registerDefaultSettings(*s);
    EXPECT_FALSE(s->getBool("recording/writeFBX"));
    EXPECT_EQ(s->getText("theme"), "light");
    EXPECT_EQ(s->getColor("rendering/light1"), SettingsColor(1, 2, 3));
}

// Presets go back to their factory texts once, not at every start.
TEST(SettingsRegistry, UserPresetsSurviveLaterStarts) {
    // Plays two starts. The first finds the reset flag on, restores text and name, and clears the
    // flag; the edit made after that has to survive the second.
    TempSettingsFolder folder;
    {
        // A file of an older release: an edited preset and the reset flag on.
        auto s = folder.open();
        s->setString("tracking/livePreset_0", "maxIterations=5\n");
        s->setString("tracking/offlinePreset_1_name", "Mine");
        s->setBool("tracking/factoryResetPresets", true);
    }
    {
        auto s = folder.open();
        registerDefaultSettings(*s);
        EXPECT_EQ(s->getText("tracking/livePreset_0"), liveTrackingPresetText(0));
        EXPECT_EQ(s->getText("tracking/offlinePreset_1_name"), "AI");
        EXPECT_FALSE(s->getBoolValue("tracking/factoryResetPresets"));
        s->setString("tracking/livePreset_0", "maxIterations=7\n");
    }
    auto s = folder.open();
    registerDefaultSettings(*s);
    EXPECT_EQ(s->getText("tracking/livePreset_0"), "maxIterations=7\n");
}

// The override file is merged after the presets were handled: a reset it asks
// for happens at the following start.
TEST(SettingsRegistry, OverrideFileAsksForPresetResetAtTheNextStart) {
    TempSettingsFolder folder;
    // Uses up the reset that belongs to a first start, so the edit below is not lost to it.
    startOnce(folder);
    {
        auto s = folder.open();
        s->setString("tracking/livePreset_1", "edited\n");
    }
    TempSettingsFolder::writeFile(folder.dataDir() + "/OrvantiViewer-master.conf",
                                  "[tracking]\nfactoryResetPresets=true\n");
    {
        auto s = folder.open();
        registerDefaultSettings(*s);
        // At this start the edit is still there, while the flag from the file is already stored
        // for the next one.
        EXPECT_EQ(s->getText("tracking/livePreset_1"), "edited\n");
        EXPECT_TRUE(s->getBoolValue("tracking/factoryResetPresets"));
    }
    // With the file gone, the reset at the next start can only come from the flag saved in the
    // store.
    QFile::remove(folder.dataDir() + "/OrvantiViewer-master.conf");
    auto s = folder.open();
    registerDefaultSettings(*s);
    EXPECT_EQ(s->getText("tracking/livePreset_1"), liveTrackingPresetText(1));
}

TEST(SettingsRegistry, OverrideThemeIsAppliedAndKept) {
    EXPECT_EQ(themeDrawingColor("dark"), "#c8c8c8");
    EXPECT_EQ(themeDrawingColor("light"), "#000000");
    TempSettingsFolder folder;
    // Keys under [General] have no group, so the file sets "theme" and "display/windowTitle".
    TempSettingsFolder::writeFile(folder.dataDir() + "/OrvantiViewer-master.conf",
                                  "[General]\ntheme=bright\n[display]\nwindowTitle=Lab\n");
    QString applied;
    // The handler outlives this statement and refers to a local variable, so it must be cleared
    // before the test returns.
    setApplyThemeHandler([&](const QString& theme) { applied = theme; });
    startOnce(folder);
    setApplyThemeHandler(nullptr);
    EXPECT_EQ(applied, "bright");
    // Opened without the file and without another start, the store shows that the overrides were
    // saved in it.
    QFile::remove(folder.dataDir() + "/OrvantiViewer-master.conf");
    auto s = folder.open();
    EXPECT_EQ(s->getText("theme"), "bright");
    EXPECT_EQ(s->getText("display/windowTitle"), "Lab");
}

TEST(SettingsRegistry, EmptyWindowStateGetsTheBuiltinLayout) {
    // The length is given because the data contains zero bytes: 4 bytes and the 6 letters of
    // "layout" make 10, while a plain C string would end after the first byte.
    const QByteArray builtin("\xff\x00\x00\x00layout", 10);
    setBuiltinMainWindowState(builtin);
    struct Case {
        bool store;
        QByteArray stored;
        QByteArray expected;
    };
    // The key is absent, present but empty, or filled; only a filled value is kept.
    const Case cases[] = {
        {false, QByteArray(), builtin},
        {true, QByteArray(), builtin},
        {true, QByteArray("kept"), QByteArray("kept")},
    };
    for (const Case& c : cases) {
        TempSettingsFolder folder;
        if (c.store) folder.open()->writeValue("mainWindowState", c.stored);
        auto s = folder.open();
        registerDefaultSettings(*s);
        EXPECT_EQ(s->getByteArray("mainWindowState"), c.expected);
    }
    // The built-in layout is shared by the whole process, so it is emptied again for tests that
    // run later in it.
    setBuiltinMainWindowState(QByteArray());
}
