// The settings start-up as the program runs it, in a process of its own whose
// HOME and XDG folders are a temporary directory.
#include "common/settings/SettingsRegistry.h"

#include "ui/common/settings/settings_testutil.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>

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

TEST_F(SettingsStartup, UnknownKeyRaisesWithTheStoresText) {
    const RunResult r = run({"--print", "nothing/declared"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Trying to access unknown text setting nothing/declared")) << r.err.toStdString();
}

} // namespace
