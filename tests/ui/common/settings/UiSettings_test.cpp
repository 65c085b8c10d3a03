#include "common/settings/UiSettings.h"

#include "common/settings/SettingsRegistry.h"

#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "support/FaultInjection.h"
#include "ui/common/settings/settings_testutil.h"

#include <QCoreApplication>

#include <QFileInfo>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <random>
#include <thread>

namespace {

// Enough values that the file passes the size a backup needs.
void fillSome(UiSettings& s) {
    s.defineText("display/windowTitle", "Orvanti Viewer");
    s.defineInt("recording/forwardAxis", 5);
    s.defineBool("recording/writeFBX", true);
    s.defineReal("navigation/cameraFlightTime", 0.3);
    s.defineText("restrict/menuItems", "Settings;Tools;View%Panels");
}

} // namespace

TEST(UiSettingsStore, FirstStartMakesNoBackupAndTheNextStartDoes) {
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        EXPECT_EQ(s->fileName(), folder.iniPath());
        EXPECT_EQ(s->applicationName(), "OrvantiViewer");
        EXPECT_FALSE(s->contains("recording/writeFBX"));
        fillSome(*s);
        s->setString("display/windowTitle", "Mine");
    }
    EXPECT_TRUE(QFileInfo(folder.iniPath()).size() > 100);
    EXPECT_FALSE(QFileInfo::exists(folder.backupPath()));
    {
        auto s = folder.open();
        EXPECT_EQ(s->getText("display/windowTitle"), "Mine");
    }
    EXPECT_EQ(TempSettingsFolder::readFile(folder.backupPath()), TempSettingsFolder::readFile(folder.iniPath()));
}

TEST(UiSettingsStore, SmallFileRefreshesNoBackup) {
    TempSettingsFolder folder;
    { folder.open()->setInt("windowMode", 1); }
    ASSERT_LE(QFileInfo(folder.iniPath()).size(), 100);
    { folder.open(); }
    EXPECT_FALSE(QFileInfo::exists(folder.backupPath()));
}

// A missing, empty or unparsable settings file is restored from the backup.
TEST(UiSettingsStore, BrokenFileIsRestoredFromBackup) {
    struct Case {
        const char* name;
        bool remove;
        QByteArray content;
    };
    const Case cases[] = {
        {"missing", true, QByteArray()},
        {"empty", false, QByteArray()},
        {"unterminated section", false, QByteArray("[display\nwindowTitle=x\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettingsFolder folder;
        {
            auto s = folder.open();
            fillSome(*s);
            s->setString("display/windowTitle", "Restored");
        }
        { folder.open(); } // makes the backup
        ASSERT_TRUE(QFileInfo::exists(folder.backupPath()));
        if (c.remove)
            QFile::remove(folder.iniPath());
        else
            TempSettingsFolder::writeFile(folder.iniPath(), c.content);

        SettingsLogCapture log;
        auto s = folder.open();
        const std::string warning = "config file " + folder.iniPath().toStdString() +
                                    " is corrupt. restoring backup from " + folder.backupPath().toStdString();
        EXPECT_TRUE(log.contains(warning));
        EXPECT_EQ(s->getText("display/windowTitle"), "Restored");
        EXPECT_EQ(s->getValue("recording/forwardAxis"), 5);
    }
}

namespace {

QByteArray randomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes) c = char(random() & 0xff);
    return bytes;
}

} // namespace

// A file that reads but is not ours is restored from the backup like an
// empty one, kept byte for byte beside itself, and never becomes the backup.
TEST(UiSettingsStore, DamagedFileIsKeptAndRestoredFromAnUnchangedBackup) {
    const struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"random bytes", randomBytes(4096, 7)},
        // Without an opening bracket the INI reader reads them without complaint.
        {"random bytes without a bracket", randomBytes(4096, 5).replace('[', '(')},
        {"random bytes without a line feed", randomBytes(300, 11).replace('\n', 'x')},
        {"zeros after a crash", QByteArray(8192, '\0')},
        {"another program's INI file", "[Desktop Entry]\nName=Editor\nExec=editor %F\nTerminal=false\n"},
        // Our keys, but a section header the settings reader refuses.
        {"a section the reader refuses", "[display]\nwindowTitle=Mine\n[recording;x]\nforwardAxis=2\n"},
        {"an unterminated section", "[General]\ntheme=dark\n[display\nwindowTitle=Mine\n"},
        {"the plug-in's section under a longer name", "[RemoteOrvantiX]\nbindAddress=0.0.0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettingsFolder folder;
        {
            auto s = folder.open();
            fillSome(*s);
            s->setString("display/windowTitle", "Restored");
        }
        { folder.open(); } // makes the backup
        const QByteArray backup = TempSettingsFolder::readFile(folder.backupPath());
        ASSERT_FALSE(backup.isEmpty());
        TempSettingsFolder::writeFile(folder.iniPath(), c.content);
        // Asked before the store opens, and again by the store: a second
        // reader of one file in a process must come to the same answer.
        EXPECT_NE(settingsFileDamage(folder.iniPath()), QString());
        EXPECT_NE(settingsFileDamage(folder.iniPath()), QString());

        SettingsLogCapture log;
        {
            auto s = folder.open();
            EXPECT_TRUE(log.contains("config file " + folder.iniPath().toStdString() +
                                     " is corrupt. restoring backup from " + folder.backupPath().toStdString()));
            EXPECT_TRUE(log.contains("kept as " + folder.iniPath().toStdString() + ".damaged"));
            EXPECT_EQ(s->getText("display/windowTitle"), "Restored");
            EXPECT_EQ(s->getValue("recording/forwardAxis"), 5);
        }
        EXPECT_EQ(TempSettingsFolder::readFile(folder.backupPath()), backup);
        EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged"), c.content);
        // The restored file is healthy again: the next start backs it up and
        // keeps the damaged copy as it is.
        { folder.open(); }
        EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged"), c.content);
        EXPECT_EQ(TempSettingsFolder::readFile(folder.backupPath()), TempSettingsFolder::readFile(folder.iniPath()));
    }
}

// Without a backup a damaged file is still kept as it was, never becomes the
// backup, and the store keeps whatever of it reads as settings. A second
// damage is kept under a new name beside the first, which stays as it was.
TEST(UiSettingsStore, DamagedFileWithoutABackupIsKeptAndNeverBackedUp) {
    TempSettingsFolder folder;
    const QByteArray content =
        "[display]\nwindowTitle=Mine\n[recording;x]\nforwardAxis=2\nwriteFBX=false\n";
    TempSettingsFolder::writeFile(folder.iniPath(), content);
    {
        SettingsLogCapture log;
        auto s = folder.open();
        EXPECT_TRUE(log.contains("is damaged (it does not read as settings); kept as " +
                                 folder.iniPath().toStdString() + ".damaged"));
        EXPECT_EQ(s->getText("display/windowTitle"), "Mine");
        EXPECT_EQ(s->getValue("recording/forwardAxis"), 2);
    }
    EXPECT_FALSE(QFileInfo::exists(folder.backupPath()));
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged"), content);

    // Opening the untouched file again in the same process finds it as
    // damaged as before: it never becomes the backup, and the copy kept of
    // it is not made again.
    { folder.open(); }
    EXPECT_FALSE(QFileInfo::exists(folder.backupPath()));
    EXPECT_FALSE(QFileInfo::exists(folder.iniPath() + ".damaged.1"));

    const QByteArray noise = randomBytes(2000, 3);
    TempSettingsFolder::writeFile(folder.iniPath(), noise);
    {
        SettingsLogCapture log;
        folder.open();
        EXPECT_TRUE(log.contains("kept as " + folder.iniPath().toStdString() + ".damaged.1"));
    }
    EXPECT_FALSE(QFileInfo::exists(folder.backupPath()));
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged"), content);
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged.1"), noise);
}

// With a backup, each damage moves the file aside under a name of its own.
TEST(UiSettingsStore, SecondDamageKeepsTheFirstCopy) {
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        fillSome(*s);
    }
    { folder.open(); } // makes the backup
    const QByteArray first = randomBytes(3000, 21), second = randomBytes(3000, 22);
    const QByteArray third = "[Desktop Entry]\nName=Editor\n";
    TempSettingsFolder::writeFile(folder.iniPath() + ".damaged.1", "already there\n");
    int round = 0;
    for (const QByteArray& content : {first, second, third}) {
        SCOPED_TRACE(round++);
        TempSettingsFolder::writeFile(folder.iniPath(), content);
        auto s = folder.open();
        EXPECT_EQ(s->getValue("recording/forwardAxis"), 5);
    }
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged"), first);
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged.1"), "already there\n");
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged.2"), second);
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath() + ".damaged.3"), third);
}

namespace {

// The names beside the backup that hold a copy of it.
QStringList keptBackups(const TempSettingsFolder& folder) {
    return QDir(folder.dataDir()).entryList({"OrvantiViewer.ini.previous*"}, QDir::Files, QDir::Name);
}

// Whether any file in the data folder holds exactly these bytes.
bool dataFolderHolds(const TempSettingsFolder& folder, const QByteArray& bytes) {
    for (const QString& name : QDir(folder.dataDir()).entryList(QDir::Files))
        if (TempSettingsFolder::readFile(folder.dataDir() + "/" + name) == bytes) return true;
    return false;
}

} // namespace

// A settings file cut short at any line start or inside any value, as a
// crash or a full disk leaves a file another tool was writing: whenever the
// cut lost a whole setting, the backup holding it still exists after the
// start; a cut that lost none makes no copy. Damage past the cut decides
// nothing here: the file is one the store itself wrote, so every line holds a
// key the program declares.
TEST(UiSettingsStore, CutFileNeverTakesTheUsersLaterSettingsWithTheBackup) {
    // Hundreds of starts a second: the log's per-second budget would drop
    // the lines the cases look for.
    struct LogBudget {
        int before = maxLogCount.exchange(1 << 20);
        ~LogBudget() { maxLogCount = before; }
    } unlimited;
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        registerDefaultSettings(*s);
        s->setString("display/windowTitle", "Mine");
        s->setString("status/search", "walk");
    }
    { folder.open(); } // makes the backup
    const QByteArray full = TempSettingsFolder::readFile(folder.iniPath());
    ASSERT_EQ(TempSettingsFolder::readFile(folder.backupPath()), full);
    ASSERT_TRUE(full.contains("search=walk"));

    // Line starts, and the middle of every value: what the cut keeps of the
    // line it falls in, and whether a whole "key=" line lies after the cut.
    struct Cut {
        int at;
        bool losesASetting;
    };
    std::vector<Cut> cuts;
    std::vector<int> keyLineStarts;
    for (int start = 0; start < full.size();) {
        int end = full.indexOf('\n', start);
        if (end < 0) end = full.size();
        const QByteArray line = full.mid(start, end - start);
        if (!line.startsWith('[') && line.contains('=')) keyLineStarts.push_back(start);
        start = end + 1;
    }
    auto keyLineFrom = [&](int at) {
        for (int s : keyLineStarts)
            if (s >= at) return true;
        return false;
    };
    for (int start : keyLineStarts) {
        const int equals = full.indexOf('=', start);
        const int end = full.indexOf('\n', start);
        if (start > 100) cuts.push_back({start, true});
        const int middle = equals + 1 + (end - equals - 1) / 2;
        if (middle > 100) cuts.push_back({middle, keyLineFrom(middle)});
    }
    ASSERT_GT(cuts.size(), 300u);

    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.at);
        TempSettingsFolder::writeFile(folder.iniPath(), full.left(cut.at));
        TempSettingsFolder::writeFile(folder.backupPath(), full);
        for (const QString& name : keptBackups(folder)) QFile::remove(folder.dataDir() + "/" + name);
        QFile::remove(folder.iniPath() + ".damaged");
        {
            SettingsLogCapture log;
            folder.open();
            if (cut.losesASetting) {
                EXPECT_TRUE(dataFolderHolds(folder, full)) << "the user's later settings are gone";
                const QByteArray backup = TempSettingsFolder::readFile(folder.backupPath());
                if (backup != full) {
                    // The cut file became the backup, the old one was kept.
                    EXPECT_EQ(backup, full.left(cut.at));
                    ASSERT_EQ(keptBackups(folder), QStringList{"OrvantiViewer.ini.previous"});
                    EXPECT_EQ(TempSettingsFolder::readFile(folder.dataDir() + "/OrvantiViewer.ini.previous"), full);
                    EXPECT_TRUE(log.contains("kept as " + folder.backupPath().toStdString() + ".previous"));
                }
            } else {
                EXPECT_EQ(keptBackups(folder), QStringList());
                EXPECT_FALSE(log.contains(".previous"));
            }
        }
        if (HasFailure()) break;
    }
}

// The cut file becomes the backup: once the program's defaults fill it in
// again, later starts make no further copy, and a second cut later on keeps
// the backup of that time beside the first copy.
TEST(UiSettingsStore, CutFileIsCopiedAsideOnceAndASecondCutKeepsTheFirstCopy) {
    TempSettingsFolder folder;
    auto startOnce = [&] {
        auto s = folder.open();
        registerDefaultSettings(*s);
    };
    {
        auto s = folder.open();
        registerDefaultSettings(*s);
        s->setString("status/search", "walk");
    }
    startOnce(); // makes the backup
    const QByteArray full = TempSettingsFolder::readFile(folder.backupPath());
    const int cutAt = full.indexOf("columns=") + 20;
    ASSERT_GT(cutAt, 100);
    TempSettingsFolder::writeFile(folder.iniPath(), full.left(cutAt));
    {
        SettingsLogCapture log;
        startOnce();
        EXPECT_TRUE(log.contains("settings backup " + folder.backupPath().toStdString() + " holds "));
        EXPECT_TRUE(log.contains("kept as " + folder.backupPath().toStdString() + ".previous"));
    }
    EXPECT_EQ(TempSettingsFolder::readFile(folder.backupPath()), full.left(cutAt));
    EXPECT_EQ(TempSettingsFolder::readFile(folder.dataDir() + "/OrvantiViewer.ini.previous"), full);
    {
        SettingsLogCapture log;
        startOnce();
        startOnce();
        EXPECT_FALSE(log.contains(".previous"));
    }
    EXPECT_EQ(keptBackups(folder), QStringList{"OrvantiViewer.ini.previous"});

    // The same cut again: the backup of the start before it (the defaults in
    // place of what was lost) is kept under the next number.
    const QByteArray refilled = TempSettingsFolder::readFile(folder.backupPath());
    ASSERT_NE(refilled, full);
    TempSettingsFolder::writeFile(folder.iniPath(), full.left(cutAt));
    startOnce();
    EXPECT_EQ(keptBackups(folder), (QStringList{"OrvantiViewer.ini.previous", "OrvantiViewer.ini.previous.1"}));
    EXPECT_EQ(TempSettingsFolder::readFile(folder.dataDir() + "/OrvantiViewer.ini.previous"), full);
    EXPECT_EQ(TempSettingsFolder::readFile(folder.dataDir() + "/OrvantiViewer.ini.previous.1"), refilled);
}

// What the store and a careful hand write stay healthy: blank lines, blanks
// around lines, Windows line ends, a file of one panel switch.
TEST(UiSettingsStore, HealthyFilesOfOtherShapesAreBackedUp) {
    const struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"blank lines and blanks", "\n  [display]  \n\n  windowTitle = Mine\n\t\n[recording]\nforwardAxis=2\n"
                                   "[General]\nwindowMode=1\ntheme=dark\nviewports=0; 1; 2; 3; \n"},
        {"Windows line ends", "[display]\r\nwindowTitle=Mine\r\n[recording]\r\nforwardAxis=2\r\n"
                              "[General]\r\nwindowMode=1\r\ntheme=dark\r\nviewports=0; 1; 2; 3; \r\n"},
        {"a panel switch and a shortcut", "[plugins]\nRemoteOrvanti-load=false\n[shortcut]\nPlay%2FPause=Space\n"
                                          "[General]\nmainWindowGeometry=@ByteArray(abc)\ntheme=dark\n"},
        {"comment lines", "; written by hand\n[display]\n; the lab's name\nwindowTitle=Mine\n  ; indented\n"
                          "# a hash comment\n[recording]\nforwardAxis=2\n"},
        {"only the plug-in's section", "[RemoteOrvanti]\n; serve the lab network\nbindAddress=0.0.0.0\n"
                                       "# the port the lab's clients know\nport=2101\n"},
        {"a byte-order mark, CRLF and no final line feed",
         "\xef\xbb\xbf; written on Windows\r\n[display]\r\nwindowTitle=Mine\r\n[recording]\r\nforwardAxis=2\r\n"
         "[RemoteOrvanti]\r\nbindAddress=0.0.0.0"},
        // Lines the reader passes over, beside our keys.
        {"a line that is no setting",
         "[display]\nwindowTitle=Mine\nthis line is prose\n[recording]\nforwardAxis=2\nwriteFBX=true\n"
         "[General]\ntheme=dark\n"},
        {"a key without a name", "[display]\nwindowTitle=Mine\n=2\n[recording]\nforwardAxis=2\nwriteFBX=true\n"
                                 "[General]\ntheme=dark\nwindowMode=1\n"},
        {"a block of zeros among settings",
         "[display]\nwindowTitle=Mine\n" + QByteArray(4096, '\0') + "\n[recording]\nforwardAxis=2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettingsFolder folder;
        ASSERT_GT(c.content.size(), 100);
        TempSettingsFolder::writeFile(folder.iniPath(), c.content);
        EXPECT_EQ(settingsFileDamage(folder.iniPath()), QString());
        {
            SettingsLogCapture log;
            folder.open();
            EXPECT_FALSE(log.contains("damaged"));
            EXPECT_FALSE(log.contains("corrupt"));
        }
        EXPECT_FALSE(QFileInfo::exists(folder.iniPath() + ".damaged"));
        EXPECT_EQ(TempSettingsFolder::readFile(folder.backupPath()), c.content);
    }
}

TEST(UiSettingsStore, UnreadableDataDirectoryMeansNoBackupNoRestore) {
    TempSettingsFolder folder;
    UiSettings::Locations where{folder.configRoot(), folder.dir.path() + "/absent"};
    SettingsLogCapture log;
    {
        UiSettings s(where);
        fillSome(s);
    }
    EXPECT_TRUE(log.contains("cannot open data directory"));
    { UiSettings s(where); }
    EXPECT_FALSE(QFileInfo::exists(folder.dir.path() + "/absent/OrvantiViewer.ini"));
}

TEST(UiSettingsStore, OlderNativeFileSelectsTheOlderApplicationName) {
    TempSettingsFolder folder;
    TempSettingsFolder::writeFile(folder.configRoot() + "/theOrvanti/OrvantiViewer-267v.conf", "[General]\n");
    auto s = folder.open();
    EXPECT_EQ(s->applicationName(), "OrvantiViewer-267v");
    EXPECT_EQ(s->fileName(), folder.iniPath("OrvantiViewer-267v"));
}

TEST(UiSettingsStore, DeclaringNeverOverwritesAStoredValue) {
    TempSettingsFolder folder;
    TempSettingsFolder::writeFile(folder.iniPath(), "[recording]\nforwardAxis=3\nwriteFBX=false\n");
    auto s = folder.open();
    s->defineInt("recording/forwardAxis", 5);
    s->defineBool("recording/writeFBX", true);
    s->defineReal("recording/sceneScale", 1.5);
    s->defineReal("recording/sceneScale", 2.5); // declaring twice is harmless
    EXPECT_EQ(s->getValue("recording/forwardAxis"), 3);
    EXPECT_FALSE(s->getBool("recording/writeFBX"));
    EXPECT_DOUBLE_EQ(s->getReal("recording/sceneScale"), 1.5);
}

TEST(UiSettingsStore, MissingKeyRaisesForEveryGetter) {
    TempSettingsFolder folder;
    auto s = folder.open();
    struct Case {
        const char* message;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"Trying to access unknown value setting never/declared", [&] { s->getBool("never/declared"); }},
        {"Trying to access unknown value setting never/declared", [&] { s->getBoolValue("never/declared"); }},
        {"Trying to access unknown value setting never/declared", [&] { s->getInt("never/declared"); }},
        {"Trying to access unknown value setting never/declared", [&] { s->getValue("never/declared"); }},
        {"Trying to access unknown real value setting never/declared", [&] { s->getReal("never/declared"); }},
        {"Trying to access unknown real value setting never/declared",
         [&] { s->getReal(QString("never/declared")); }},
        {"Trying to access unknown text setting never/declared", [&] { s->getText(QString("never/declared")); }},
        {"Trying to access unknown color setting never/declared", [&] { s->getColor(QString("never/declared")); }},
        {"Trying to access unknown value setting never/declared",
         [&] { s->getInt(std::string("never/declared")); }},
        {"Trying to access unknown real value setting never/declared",
         [&] { s->getReal(std::string("never/declared")); }},
        {"Trying to access unknown text setting never/declared",
         [&] { s->getText(std::string("never/declared")); }},
        {"Trying to access unknown color setting never/declared",
         [&] { s->getColor(std::string("never/declared")); }},
        {"Trying to access unknown real value setting never/declared",
         [&] { settingReal("never/declared", 1.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.read();
            ADD_FAILURE() << "no exception";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -1);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_FALSE(s->contains("never/declared"));
}

TEST(UiSettingsStore, OnlyChangedValuesRunCallbacksInOrder) {
    TempSettingsFolder folder;
    auto s = folder.open();
    s->defineBool("playback/loop", false);
    std::vector<std::string> calls;
    s->addChangeCallback("playback/loop", [&](const QVariant& v) {
        calls.push_back(std::string("first ") + (v.toBool() ? "true" : "false"));
        // Registering during a write takes effect from the next write on.
        if (calls.size() == 1) s->addChangeCallback("playback/loop", [&](const QVariant&) { calls.push_back("late"); });
    });
    s->addChangeCallback("playback/loop", [&](const QVariant&) {
        calls.push_back("second");
        // A callback may use the store itself.
        s->setInt("playback/updateStep", s->getBool("playback/loop") ? 1 : 2);
    });

    s->setBool("playback/loop", false);
    EXPECT_TRUE(calls.empty());
    s->setBool("playback/loop", true);
    EXPECT_EQ(calls, (std::vector<std::string>{"first true", "second"}));
    EXPECT_EQ(s->getValue("playback/updateStep"), 1);
    calls.clear();
    s->setBool("playback/loop", false);
    EXPECT_EQ(calls, (std::vector<std::string>{"first false", "second", "late"}));
}

TEST(UiSettingsStore, ValuesReloadedFromTheFileCompareEqual) {
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        s->setBool("playback/loop", true);
        s->setInt("playback/updateStep", 30);
        s->setReal("navigation/cameraFlightTime", 0.3);
        s->setString("theme", "dark");
    }
    auto s = folder.open();
    int calls = 0;
    for (const char* key : {"playback/loop", "playback/updateStep", "navigation/cameraFlightTime", "theme"})
        s->addChangeCallback(key, [&](const QVariant&) { ++calls; });
    s->setBool("playback/loop", true);
    s->setInt("playback/updateStep", 30);
    s->setReal("navigation/cameraFlightTime", 0.3);
    s->setString("theme", "dark");
    EXPECT_EQ(calls, 0);
    s->setInt("playback/updateStep", 31);
    EXPECT_EQ(calls, 1);
}

TEST(UiSettingsStore, ColoursAreFourBytes) {
    TempSettingsFolder folder;
    auto s = folder.open();
    s->setColor(std::string("rendering/light1"), VellimSettings::Rgb{1.f, 0.5f, 0.f});
    EXPECT_EQ(s->getByteArray("rendering/light1"), QByteArray("\xff\x7f\x00\xff", 4));
    const VellimSettings::Rgb rgb = s->getColor(std::string("rendering/light1"));
    EXPECT_FLOAT_EQ(rgb.r, 1.f);
    EXPECT_NEAR(rgb.g, 0.498f, 1e-3);
    EXPECT_FLOAT_EQ(rgb.b, 0.f);

    s->defineColor("rendering/skeletonColor", SettingsColor(0, 128, 255));
    EXPECT_EQ(s->getColor("rendering/skeletonColor"), SettingsColor(0, 128, 255, 255));
    EXPECT_EQ(settingColor("rendering/skeletonColor", {0, 0, 0, 0}), (std::array<int, 4>{0, 128, 255, 255}));

    // Out-of-range and not-a-number components are clamped, never undefined.
    s->setColor(std::string("rendering/light2"), VellimSettings::Rgb{-1.f, 2.f, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(s->getByteArray("rendering/light2"), QByteArray("\x00\xff\x00\xff", 4));

    // A value cut short by hand reads its missing bytes as 0 and alpha as opaque.
    s->writeValue("rendering/light3", QByteArray("\x10\x20", 2));
    EXPECT_EQ(s->getColor("rendering/light3"), SettingsColor(0x10, 0x20, 0, 255));
}

TEST(UiSettingsStore, LibraryCodeReadsTheStoreThroughTheProvider) {
    TempSettingsFolder folder;
    {
        auto s = folder.open();
        EXPECT_EQ(VellimSettings::current.load(), s.get());
        s->defineReal("actorInitialization/snapScaleDistance", 500);
        EXPECT_DOUBLE_EQ(settingReal("actorInitialization/snapScaleDistance", 1), 500);
        setSettingInt("devices/clock", 2);
        EXPECT_EQ(s->getValue("devices/clock"), 2);
        setSettingText("viewports", "a;b");
        EXPECT_EQ(s->getText("viewports"), "a;b");
    }
    EXPECT_EQ(VellimSettings::current.load(), nullptr);
    // Without a store, library code gets its own default.
    EXPECT_DOUBLE_EQ(settingReal("actorInitialization/snapScaleDistance", 1), 1);
}

TEST(UiSettingsStore, MergeOverridesAndPersists) {
    TempSettingsFolder folder;
    const QString conf = folder.dataDir() + "/override.conf";
    {
        auto s = folder.open();
        s->defineText("theme", "dark");
        s->defineInt("windowMode", 0);
        SettingsLogCapture log;
        EXPECT_FALSE(s->mergeFile(conf));
        EXPECT_TRUE(log.contains(conf.toStdString() + " does not exist"));
        EXPECT_EQ(s->getText("theme"), "dark");

        TempSettingsFolder::writeFile(conf, "[General]\ntheme=light\n[extra]\nundeclared=7\n");
        QString seen;
        s->addChangeCallback("theme", [&](const QVariant& v) { seen = v.toString(); });
        EXPECT_TRUE(s->mergeFile(conf));
        EXPECT_EQ(seen, "light");
        EXPECT_EQ(s->getText("theme"), "light");
        EXPECT_EQ(s->getValue("windowMode"), 0);
    }
    auto s = folder.open();
    EXPECT_EQ(s->getText("theme"), "light");
    EXPECT_EQ(s->getValue("extra/undeclared"), 7);
}

TEST(UiSettingsStore, FailedSyncIsReported) {
    TempSettingsFolder folder;
    auto s = folder.open();
    s->setInt("windowMode", 3);
    // A directory where the file should be makes every write fail.
    QFile::remove(folder.iniPath());
    QDir().mkpath(folder.iniPath());
    SettingsLogCapture log;
    EXPECT_FALSE(s->syncChecked());
    EXPECT_TRUE(log.contains("cannot write settings file"));
}

// The saves a change schedules on the event loop, on a disk that is full
// from the first write of a save: the file stays the whole one it was (Qt's
// writer alone would put an empty file in its place), the failed save does not
// schedule itself again, and the values it could not write reach the file
// with the first save after the disk has room again.
TEST(UiSettingsStore, ChangesSavedOnAFullDiskKeepTheFileWholeAndLandLater) {
    namespace faults = orvanti_test::faults;
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, nullptr);
    faults::Scope stopFaults;
    TempSettingsFolder folder;
    auto s = folder.open();
    fillSome(*s);
    ASSERT_TRUE(s->syncChecked());
    ASSERT_TRUE(TempSettingsFolder::readFile(folder.iniPath()).contains("windowTitle=Orvanti Viewer"));

    // The disk fills up at the settings file's first write (after its lock
    // file was written).
    faults::watch(folder.configRoot().toStdString(), faults::Write);
    s->setInt("recording/forwardAxis", 3);
    ASSERT_TRUE(s->syncChecked());
    long settingsWrite = 0;
    const std::vector<faults::Call> writes = faults::log();
    for (size_t i = 0; i < writes.size() && !settingsWrite; ++i)
        if (writes[i].path.find(".lock") == std::string::npos) settingsWrite = long(i) + 1;
    ASSERT_GT(settingsWrite, 0);
    const QByteArray before = TempSettingsFolder::readFile(folder.iniPath());
    faults::watch(folder.configRoot().toStdString(), faults::Write);
    faults::failAt(settingsWrite, ENOSPC, true);
    {
        SettingsLogCapture log;
        s->setString("display/windowTitle", "Mine");
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(faults::fired()) << "no save ran from the event loop";
        EXPECT_TRUE(log.contains("cannot write settings file " + folder.iniPath().toStdString()));
    }
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath()), before);
    const long callsAfterTheSave = faults::calls();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(faults::calls(), callsAfterTheSave) << "the failed save ran again by itself";
    // An explicit save on the still full disk says so.
    EXPECT_FALSE(s->syncChecked());
    EXPECT_EQ(TempSettingsFolder::readFile(folder.iniPath()), before);
    EXPECT_EQ(s->getText("display/windowTitle"), "Mine");

    faults::stop();
    s->setInt("recording/forwardAxis", 2);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(s->syncChecked()) << "a save that lands is reported as landed";
    const QByteArray after = TempSettingsFolder::readFile(folder.iniPath());
    EXPECT_TRUE(after.contains("windowTitle=Mine")) << after.toStdString();
    EXPECT_TRUE(after.contains("forwardAxis=2")) << after.toStdString();
    EXPECT_TRUE(after.contains("cameraFlightTime=0.3")) << after.toStdString();
    EXPECT_EQ(QDir(folder.configRoot() + "/theOrvanti").entryList(QDir::Files | QDir::Hidden),
              QStringList{"OrvantiViewer.ini"});
}

// Readers and writers on four threads: every thread's last write is what the
// store holds afterwards, and every change of the shared key was announced.
TEST(UiSettingsStore, ConcurrentUseLosesNoWrite) {
    TempSettingsFolder folder;
    auto s = folder.open();
    s->defineInt("shared/counter", -1);
    s->defineReal("navigation/cameraFlightTime", 0.3);
    std::atomic<int> announced{0};
    s->addChangeCallback("shared/counter", [&](const QVariant&) {
        ++announced;
        s->getValue("shared/counter"); // re-entering the store from a callback
    });
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::vector<int> lastWritten(4, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "thread/value" + std::to_string(t);
            int i = 0;
            while (!stop) {
                s->setInt(own.c_str(), i);
                if (s->getInt(own.c_str()) != i) ADD_FAILURE() << "lost write on " << own;
                lastWritten[t] = i;
                // A distinct value per write, so every write is a change.
                s->writeValue("shared/counter", t * 100000000 + i);
                ++changes;
                settingReal("navigation/cameraFlightTime", 0);
                ++i;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(s->getInt(("thread/value" + std::to_string(t)).c_str()), lastWritten[t]);
    EXPECT_EQ(announced.load(), changes.load());
    EXPECT_GT(changes.load(), 4);
}
