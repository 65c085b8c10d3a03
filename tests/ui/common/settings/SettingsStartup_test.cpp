// The settings start-up as the program runs it, in a process of its own whose
// HOME and XDG folders are a temporary directory.
#include "common/settings/SettingsRegistry.h"

#include "ui/common/settings/settings_testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>

#include <cstring>
#include <random>

namespace {

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

class SettingsStartup : public ::testing::Test {
protected:
    QTemporaryDir home;
    QString configDir() const { return home.path() + "/config"; }
    QString dataDir() const { return home.path() + "/data/theOrvanti/OrvantiViewer"; }
    QString ini() const { return configDir() + "/theOrvanti/OrvantiViewer.ini"; }
    QString backup() const { return dataDir() + "/OrvantiViewer.ini"; }

    RunResult run(const QStringList& args = QStringList()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", configDir());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(orvanti_test::binaryDir() + "/orvanti_settings_run"), args);
        RunResult r;
        if (!p.waitForFinished(60000)) return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
};

TEST_F(SettingsStartup, FirstRunWritesTheIniThatAnotherReaderAccepts) {
    const RunResult r = run({"--print", "recording/writeFBX"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("file=" + ini()));
    EXPECT_TRUE(r.out.contains("recording/writeFBX=true"));
    ASSERT_TRUE(QFileInfo(ini()).isFile());
    EXPECT_FALSE(QFileInfo::exists(backup())); // the data directory did not exist yet

    const QString python = "/usr/bin/python3";
    if (!QFileInfo(python).isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3";
    // Every declared key must be in the file.
    const QString keysFile = home.path() + "/keys.txt";
    {
        QFile f(keysFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QTextStream out(&f);
        for (const SettingsRegistryStep& step : settingsRegistry(SettingsRegistryContext{}))
            for (const SettingDeclaration& row : step.rows) out << row.key << '\n';
    }
    QProcess check;
    check.start(python, {QString(ORVANTI_TEST_TOOLS) + "/check_settings_ini.py", ini(), keysFile,
                         "recording/writeFBX=true", "recording/forwardAxis=5", "theme=dark",
                         "recording/markerSet=Orvanti Virtual", "tracking/volumeExtentX=5000",
                         "tracking/factoryResetPresets=false", "dataDirectory=" + dataDir()});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
}

TEST_F(SettingsStartup, BackupRestoreAndOverrideAcrossRuns) {
    ASSERT_EQ(run().exitCode, 0);
    // Second run: the file is healthy, so it is backed up.
    ASSERT_EQ(run({"--set-text", "display/windowTitle", "Mine"}).exitCode, 0);
    EXPECT_TRUE(QFileInfo(backup()).isFile());
    ASSERT_EQ(run().exitCode, 0); // backs up the file holding "Mine"

    // An emptied settings file comes back from the backup, with the warning.
    TempSettingsFolder::writeFile(ini(), QByteArray());
    RunResult r = run({"--print", "display/windowTitle"});
    ASSERT_EQ(r.exitCode, 0);
    const QString all = r.out + r.err;
    EXPECT_TRUE(all.contains("warning: config file " + ini() + " is corrupt. restoring backup from " + backup()))
        << all.toStdString();
    EXPECT_TRUE(r.out.contains("display/windowTitle=Mine"));

    // The override file wins, and what it set stays after it is gone.
    TempSettingsFolder::writeFile(dataDir() + "/OrvantiViewer-master.conf",
                                  "[General]\ntheme=light\n[rendering]\nhighQualityDebayer=false\n");
    r = run({"--print", "theme", "--print-flag", "rendering/highQualityDebayer"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("theme=light"));
    EXPECT_TRUE(r.out.contains("rendering/highQualityDebayer=0"));
    QFile::remove(dataDir() + "/OrvantiViewer-master.conf");
    r = run({"--print", "theme", "--print", "display/windowTitle"});
    EXPECT_TRUE(r.out.contains("theme=light"));
    EXPECT_TRUE(r.out.contains("display/windowTitle=Mine"));
    EXPECT_TRUE((r.out + r.err).contains("OrvantiViewer-master.conf does not exist"));
}

// Random bytes in place of the settings file, at the start as the program
// makes it: the values come back from the backup, the backup stays as it was
// and the bytes are kept beside the file. The start after that backs up the
// restored file, not the bytes.
TEST_F(SettingsStartup, RandomBytesAreRestoredFromAnUnchangedBackupAndKept) {
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_EQ(run({"--set-text", "display/windowTitle", "Mine"}).exitCode, 0);
    ASSERT_EQ(run().exitCode, 0); // backs up the file holding "Mine"
    const QByteArray backupBefore = TempSettingsFolder::readFile(backup());
    ASSERT_TRUE(backupBefore.contains("windowTitle=Mine"));

    std::mt19937 random(96);
    QByteArray noise(6000, '\0');
    for (char& c : noise) c = char(random() & 0xff);
    // Without an opening bracket the INI reader meets no section to fault and
    // reads the bytes without complaint.
    noise.replace('[', '(');
    TempSettingsFolder::writeFile(ini(), noise);

    RunResult r = run({"--print", "display/windowTitle", "--print", "theme"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString all = r.out + r.err;
    EXPECT_TRUE(r.out.contains("display/windowTitle=Mine")) << all.toStdString();
    EXPECT_TRUE(r.out.contains("theme=dark"));
    EXPECT_TRUE(all.contains("warning: config file " + ini() + " is corrupt. restoring backup from " + backup()))
        << all.toStdString();
    EXPECT_TRUE(all.contains("kept as " + ini() + ".damaged")) << all.toStdString();
    EXPECT_EQ(TempSettingsFolder::readFile(backup()), backupBefore);
    EXPECT_EQ(TempSettingsFolder::readFile(ini() + ".damaged"), noise);

    r = run({"--print", "display/windowTitle"});
    EXPECT_TRUE(r.out.contains("display/windowTitle=Mine"));
    EXPECT_FALSE((r.out + r.err).contains("damaged")) << (r.out + r.err).toStdString();
    EXPECT_EQ(TempSettingsFolder::readFile(backup()), TempSettingsFolder::readFile(ini()));
    EXPECT_EQ(TempSettingsFolder::readFile(ini() + ".damaged"), noise);
}

// A settings file cut short as the program meets it at its start: cut inside
// "recording/columns", after a whole line, and inside a section header. The
// user's later settings (a search text, the column layout) are still in the
// data folder after the start, and the start after that makes no further copy.
TEST_F(SettingsStartup, CutFileLeavesTheBackupWithTheUsersLaterSettings) {
    const struct Case {
        const char* name;
        const char* cutAfter; // the cut falls just after its first match
    } cases[] = {
        {"inside recording/columns", "columns=\"Name:7:0;Stars:4:0;"},
        {"after a whole line", "[referenceShot]\n"},
        {"inside a section header", "\n[retr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        ASSERT_EQ(run().exitCode, 0);
        ASSERT_EQ(run({"--set-text", "status/search", "walk", "--set-text", "display/windowTitle", "Mine"}).exitCode,
                  0);
        ASSERT_EQ(run().exitCode, 0); // backs up the file holding both
        const QByteArray full = TempSettingsFolder::readFile(backup());
        ASSERT_TRUE(full.contains("search=walk"));
        ASSERT_EQ(TempSettingsFolder::readFile(ini()), full);
        const int at = full.indexOf(c.cutAfter);
        ASSERT_GT(at, 0);
        const QByteArray cut = full.left(at + int(std::strlen(c.cutAfter)));
        TempSettingsFolder::writeFile(ini(), cut);

        RunResult r = run({"--print", "display/windowTitle"});
        QString all = r.out + r.err;
        EXPECT_EQ(r.exitCode, 0) << all.toStdString();
        EXPECT_TRUE(r.out.contains("display/windowTitle=Mine")) << all.toStdString();
        const QStringList dataFiles = QDir(dataDir()).entryList({"OrvantiViewer.ini*"}, QDir::Files, QDir::Name);
        bool kept = false;
        for (const QString& name : dataFiles)
            kept = kept || TempSettingsFolder::readFile(dataDir() + "/" + name) == full;
        EXPECT_TRUE(kept) << "the backup with the user's later settings is gone: "
                          << dataFiles.join(", ").toStdString() << "\n" << all.toStdString();
        if (TempSettingsFolder::readFile(backup()) == cut) {
            EXPECT_EQ(TempSettingsFolder::readFile(backup() + ".previous"), full);
            EXPECT_TRUE(all.contains("settings backup " + backup() + " holds ")) << all.toStdString();
            EXPECT_TRUE(all.contains("kept as " + backup() + ".previous")) << all.toStdString();
        }

        r = run({"--print", "status/search"});
        all = r.out + r.err;
        EXPECT_EQ(r.exitCode, 0) << all.toStdString();
        EXPECT_FALSE(all.contains(".previous")) << all.toStdString();
        EXPECT_EQ(QDir(dataDir()).entryList({"OrvantiViewer.ini*"}, QDir::Files, QDir::Name), dataFiles);
    }
}

// The user's edit of the README's "RemoteOrvanti/bindAddress", made in an
// editor between two runs: with a comment above it, in a file of that one
// section, or as an editor on Windows leaves it (byte-order mark, CRLF, no
// final line feed). The next run uses the edited value, keeps no ".damaged"
// copy and backs up the edited file itself, which another INI reader reads
// with the edit in it.
TEST_F(SettingsStartup, EditedBindAddressIsUsedAndBackedUp) {
    const struct Case {
        const char* name;
        bool afterARun; // the edit goes into the file an earlier run wrote
        QByteArray edit;
    } cases[] = {
        {"a comment line above the edit", true, "\n[RemoteOrvanti]\n; serve the lab network\nbindAddress=0.0.0.0\n"},
        {"a file of that one section", false,
         "# only what the README asks for\n[RemoteOrvanti]\n; serve the lab network\n\nbindAddress=0.0.0.0\n"
         "port=2101\n"},
        {"an editor's BOM, CRLF and no final line feed", false,
         "\xef\xbb\xbf; settings for the lab's capture room\r\n[RemoteOrvanti]\r\n; serve the lab network\r\n"
         "bindAddress=0.0.0.0\r\nport=2101"},
    };
    const QString python = "/usr/bin/python3";
    const bool havePython = QFileInfo(python).isExecutable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        // Two runs: the file is written, then backed up, so a backup to fall
        // back on is there when the edited file comes in.
        ASSERT_EQ(run().exitCode, 0);
        ASSERT_EQ(run().exitCode, 0);
        ASSERT_TRUE(QFileInfo(backup()).isFile());
        const QByteArray edited = (c.afterARun ? TempSettingsFolder::readFile(ini()) : QByteArray()) + c.edit;
        ASSERT_GT(edited.size(), 100); // large enough to be backed up
        TempSettingsFolder::writeFile(ini(), edited);

        const RunResult r = run({"--print", "RemoteOrvanti/bindAddress"});
        const QString all = r.out + r.err;
        EXPECT_EQ(r.exitCode, 0) << all.toStdString();
        EXPECT_TRUE(r.out.contains("RemoteOrvanti/bindAddress=0.0.0.0")) << all.toStdString();
        EXPECT_FALSE(all.contains("damaged")) << all.toStdString();
        EXPECT_FALSE(all.contains("corrupt")) << all.toStdString();
        EXPECT_EQ(QDir(configDir() + "/theOrvanti").entryList({"*.damaged*"}, QDir::Files), QStringList());
        EXPECT_EQ(TempSettingsFolder::readFile(backup()), edited);

        // The next run still reads the edit (the store rewrote the file with
        // the declared keys added).
        const RunResult again = run({"--print", "RemoteOrvanti/bindAddress", "--print", "theme"});
        EXPECT_TRUE(again.out.contains("RemoteOrvanti/bindAddress=0.0.0.0")) << (again.out + again.err).toStdString();
        EXPECT_TRUE(again.out.contains("theme=dark"));

        if (!havePython) continue;
        QProcess check;
        const QString noKeys = home.path() + "/no-keys.txt";
        TempSettingsFolder::writeFile(noKeys, QByteArray());
        // configparser takes neither the byte-order mark nor a key before the
        // first section: it reads what follows the mark from the section on.
        QByteArray backupText = TempSettingsFolder::readFile(backup());
        backupText = backupText.mid(backupText.indexOf("[RemoteOrvanti]"));
        const QString backupCopy = home.path() + "/backup-section.ini";
        TempSettingsFolder::writeFile(backupCopy, backupText);
        check.start(python, {QString(ORVANTI_TEST_TOOLS) + "/check_settings_ini.py", backupCopy, noKeys,
                             "RemoteOrvanti/bindAddress=0.0.0.0"});
        ASSERT_TRUE(check.waitForFinished(60000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                       << check.readAllStandardError().toStdString();
    }
    if (!havePython) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no python3";
}

TEST_F(SettingsStartup, UnknownKeyRaisesWithTheStoresText) {
    const RunResult r = run({"--print", "nothing/declared"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Trying to access unknown text setting nothing/declared")) << r.err.toStdString();
}

} // namespace
