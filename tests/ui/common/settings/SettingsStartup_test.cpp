// The settings start-up as the program runs it, in a process of its own whose
// HOME and XDG folders are a temporary directory.
#include "common/settings/SettingsRegistry.h"

#include "ui/common/settings/settings_testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>

#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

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

    RunResult run(const QStringList& args = QStringList(),
                  const std::vector<std::pair<QString, QString>>& extraEnvironment = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& variable : extraEnvironment) env.insert(variable.first, variable.second);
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

namespace {

// One file operation a run counted, as orvanti_settings_run prints it.
struct CountedCall {
    int n = 0;
    QString op, function, path;
    bool failed = false;
};

std::vector<CountedCall> countedCalls(const QString& out) {
    std::vector<CountedCall> calls;
    for (const QString& line : out.split('\n')) {
        if (!line.startsWith("fault-call ")) continue;
        const QStringList parts = line.split(' ');
        if (parts.size() < 6) continue;
        CountedCall c;
        c.n = parts[1].toInt();
        c.op = parts[2];
        c.function = parts[3];
        c.failed = parts[4] == "1";
        c.path = parts.mid(5).join(' ');
        calls.push_back(c);
    }
    return calls;
}

// Every file below folder with its bytes, by path relative to it.
std::map<QString, QByteArray> filesBelow(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = TempSettingsFolder::readFile(path);
    }
    return files;
}

} // namespace

// A settings save (the start, a changed value, the file written on the way
// out) whose file operations fail, as a full disk, a failing disk, a folder
// the program may not write, a read-only mount, a quota or a file system
// without locks make them fail: every operation in turn with ENOSPC; EIO,
// EACCES, EROFS and EDQUOT at the first write and at the rename that puts
// the file in place; EBADF and ENOLCK at the lock. Afterwards the settings
// file and its backup are each whole, old or new, byte for byte, and the next
// save lands and leaves no file of the failed one behind (save the one whose
// removal was the failing operation). A failed settings save is not shown to
// the user; the store's log names the file.
TEST_F(SettingsStartup, FailingFileOperationsLeaveTheSettingsFileWholeOldOrNew) {
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_EQ(run({"--set-text", "display/windowTitle", "Old"}).exitCode, 0);
    const QByteArray oldIni = TempSettingsFolder::readFile(ini());
    const QByteArray oldBackup = TempSettingsFolder::readFile(backup());
    ASSERT_TRUE(oldIni.contains("windowTitle=Old"));
    ASSERT_FALSE(oldBackup.isEmpty());
    ASSERT_NE(oldBackup, oldIni);
    const std::map<QString, QByteArray> fixture = filesBelow(home.path());
    auto restoreFixture = [&] {
        QDir(home.path()).removeRecursively();
        for (const auto& file : fixture) TempSettingsFolder::writeFile(home.path() + "/" + file.first, file.second);
        return filesBelow(home.path()) == fixture;
    };
    const QStringList save = {"--set-text", "display/windowTitle", "New"};
    auto plan = [&](const QString& at, const QString& error, const QString& ops, bool sticky = false) {
        std::vector<std::pair<QString, QString>> environment{{"ORVANTI_FAULT_ROOT", home.path()},
                                                             {"ORVANTI_FAULT_OPS", ops},
                                                             {"ORVANTI_FAULT_ERRNO", error},
                                                             {"ORVANTI_FAULT_AT", at}};
        if (sticky) environment.push_back({"ORVANTI_FAULT_STICKY", "1"});
        return environment;
    };

    // The save once without a failure: its operations, and what it leaves.
    const RunResult learned = run(save, plan("0", "ENOSPC", "all"));
    ASSERT_EQ(learned.exitCode, 0) << (learned.out + learned.err).toStdString();
    const std::vector<CountedCall> calls = countedCalls(learned.out);
    const QByteArray newIni = TempSettingsFolder::readFile(ini());
    const QByteArray newBackup = TempSettingsFolder::readFile(backup());
    ASSERT_TRUE(newIni.contains("windowTitle=New"));
    ASSERT_EQ(newBackup, oldIni);
    ASSERT_GT(calls.size(), 3u) << learned.out.toStdString();
    // The first write of all (the backup's), the first write of the settings
    // file's own save (not of its lock file), the rename that puts the new
    // file in place, and that first write counted among writes only.
    int firstWrite = 0, settingsWrite = 0, commit = 0, settingsWriteAmongWrites = 0, writes = 0;
    const QString settingsFolder = configDir() + "/theOrvanti/";
    for (const CountedCall& c : calls) {
        if (c.op == "write") {
            ++writes;
            if (!firstWrite) firstWrite = c.n;
            if (!settingsWrite && c.path.startsWith(settingsFolder) && !c.path.endsWith(".lock")) {
                settingsWrite = c.n;
                settingsWriteAmongWrites = writes;
            }
        }
        if (c.op == "rename" && c.path.endsWith(" -> " + ini())) commit = c.n;
    }
    ASSERT_GT(firstWrite, 0) << learned.out.toStdString();
    ASSERT_GT(settingsWrite, 0) << learned.out.toStdString();
    ASSERT_GT(commit, 0) << learned.out.toStdString();

    struct Case {
        int at;
        const char* error;
        const char* ops; // what the plan counts: "all", or one kind
        bool sticky;     // every counted call from the nth on fails too
        const char* what;
    };
    std::vector<Case> cases;
    for (const CountedCall& c : calls) cases.push_back({c.n, "ENOSPC", "all", false, "one call"});
    for (const char* error : {"EIO", "EACCES", "EROFS", "EDQUOT"}) {
        cases.push_back({firstWrite, error, "all", false, "the backup's first write"});
        cases.push_back({settingsWrite, error, "all", false, "the settings file's first write"});
        cases.push_back({commit, error, "all", false, "the rename that commits the settings file"});
    }
    // A disk that stays full (or failing) for the rest of the run, from the
    // settings file's first write: every write of the run's later saves fails
    // too, while syncs (with nothing left to write back), renames and links
    // still work, as they do on a full disk. The file the run started with
    // must be what is left.
    for (const char* error : {"ENOSPC", "EDQUOT", "EIO"})
        cases.push_back({settingsWriteAmongWrites, error, "write", true, "every write from the settings file's"});
    cases.push_back({1, "ENOSPC", "write", true, "every write of the run"});
    // The lock is counted among locks only, so its plan is its own.
    for (const char* error : {"EBADF", "ENOLCK"}) cases.push_back({1, error, "lock", false, "the first lock"});

    for (const Case& c : cases) {
        const bool countsAll = std::string(c.ops) == "all";
        SCOPED_TRACE(QString("%1 at call %2 of %3 (%4%5)")
                         .arg(c.error)
                         .arg(c.at)
                         .arg(c.ops)
                         .arg(c.what)
                         .arg(countsAll ? ": " + calls[size_t(c.at) - 1].function + " " + calls[size_t(c.at) - 1].path
                                        : QString())
                         .toStdString());
        ASSERT_TRUE(restoreFixture());
        const RunResult r = run(save, plan(QString::number(c.at), c.error, c.ops, c.sticky));
        const QString all = r.out + r.err;
        ASSERT_NE(r.exitCode, -1) << "the save did not finish: " << all.toStdString();
        bool fired = false;
        QString failedPath, failedOp;
        for (const CountedCall& call : countedCalls(r.out))
            if (call.failed) {
                fired = true;
                failedPath = call.path;
                failedOp = call.op;
            }
        EXPECT_TRUE(fired) << all.toStdString();

        const QByteArray iniAfter = TempSettingsFolder::readFile(ini());
        EXPECT_TRUE(iniAfter == oldIni || iniAfter == newIni)
            << "the settings file is neither old nor new:\n" << iniAfter.toStdString() << "\n" << all.toStdString();
        const QByteArray backupAfter = TempSettingsFolder::readFile(backup());
        EXPECT_TRUE(backupAfter == oldBackup || backupAfter == newBackup)
            << "the backup is neither old nor new:\n" << backupAfter.toStdString();
        if (c.sticky) {
            EXPECT_EQ(iniAfter, oldIni) << "a full disk let the settings file change";
        }
        if (iniAfter == oldIni) {
            EXPECT_TRUE(all.contains("cannot write settings file " + ini())) << all.toStdString();
        }

        // The next save lands, and only the program's files are left.
        const RunResult next = run({"--set-text", "display/windowTitle", "Next"});
        EXPECT_EQ(next.exitCode, 0) << (next.out + next.err).toStdString();
        EXPECT_TRUE(TempSettingsFolder::readFile(ini()).contains("windowTitle=Next"));
        std::set<QString> left;
        for (const auto& file : filesBelow(home.path())) left.insert(home.path() + "/" + file.first);
        left.erase(ini());
        left.erase(backup());
        if (failedOp == "unlink") left.erase(failedPath);
        EXPECT_EQ(left, std::set<QString>()) << all.toStdString();
    }
}

// The start that meets a cut settings file, with its file operations in the
// data folder failing in turn (ENOSPC at each, EIO at each write and rename):
// whatever fails, the backup with the user's later settings is still there
// afterwards, byte for byte, as the backup or as its kept copy.
TEST_F(SettingsStartup, CutFileAtAStartWhoseWritesFailKeepsTheFullerBackup) {
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_EQ(run({"--set-text", "status/search", "walk"}).exitCode, 0);
    ASSERT_EQ(run().exitCode, 0); // backs up the file holding the search
    const QByteArray full = TempSettingsFolder::readFile(backup());
    ASSERT_TRUE(full.contains("search=walk"));
    const QByteArray cut = full.left(full.indexOf("columns=") + 20);
    auto restoreFixture = [&] {
        QDir(dataDir()).removeRecursively();
        TempSettingsFolder::writeFile(backup(), full);
        TempSettingsFolder::writeFile(ini(), cut);
    };
    auto plan = [&](int at, const char* error) {
        return std::vector<std::pair<QString, QString>>{{"ORVANTI_FAULT_ROOT", dataDir()},
                                                        {"ORVANTI_FAULT_OPS", "all"},
                                                        {"ORVANTI_FAULT_ERRNO", error},
                                                        {"ORVANTI_FAULT_AT", QString::number(at)}};
    };
    restoreFixture();
    const RunResult learned = run({}, plan(0, "ENOSPC"));
    ASSERT_EQ(learned.exitCode, 0) << (learned.out + learned.err).toStdString();
    const std::vector<CountedCall> calls = countedCalls(learned.out);
    ASSERT_EQ(TempSettingsFolder::readFile(backup() + ".previous"), full) << learned.out.toStdString();
    ASSERT_GT(calls.size(), 2u);

    std::vector<std::pair<int, const char*>> cases;
    for (const CountedCall& c : calls) {
        cases.push_back({c.n, "ENOSPC"});
        if (c.op == "write" || c.op == "rename" || c.op == "link") cases.push_back({c.n, "EIO"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1 at %2: %3 %4")
                         .arg(c.second)
                         .arg(c.first)
                         .arg(calls[size_t(c.first) - 1].function, calls[size_t(c.first) - 1].path)
                         .toStdString());
        restoreFixture();
        const RunResult r = run({}, plan(c.first, c.second));
        const QString all = r.out + r.err;
        EXPECT_EQ(r.exitCode, 0) << all.toStdString();
        bool kept = false;
        for (const QString& name : QDir(dataDir()).entryList({"OrvantiViewer.ini*"}, QDir::Files))
            kept = kept || TempSettingsFolder::readFile(dataDir() + "/" + name) == full;
        EXPECT_TRUE(kept) << "the backup with the user's later settings is gone\n" << all.toStdString();
        // What is in the backup's place is whole: the old backup or the file.
        const QByteArray backupAfter = TempSettingsFolder::readFile(backup());
        EXPECT_TRUE(backupAfter == full || backupAfter == cut) << all.toStdString();
    }
}

// A settings save on a real file system that is full (no room at all, or
// room for part of the file: the kernel writes what fits and then refuses)
// or mounted read-only: a small tmpfs as the configuration folder, in a mount
// namespace of its own. The settings file is the one the run started with,
// byte for byte, and nothing of the failed save is left beside it.
TEST_F(SettingsStartup, SaveOnARealFullOrReadOnlyFileSystemKeepsTheSettingsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (!QFileInfo("/usr/bin/unshare").isExecutable()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "no /usr/bin/unshare";
    ASSERT_EQ(run().exitCode, 0);
    ASSERT_EQ(run({"--set-text", "display/windowTitle", "Old"}).exitCode, 0);
    const QByteArray oldIni = TempSettingsFolder::readFile(ini());
    ASSERT_GT(oldIni.size(), 8192); // more than the room the partial case leaves
    const QString fixture = home.path() + "/fixture.ini";
    TempSettingsFolder::writeFile(fixture, oldIni);

    const struct Case {
        const char* name;
        const char* prepare; // shell lines run once the fixture is on the mount
    } cases[] = {
        {"no room at all", "dd if=/dev/zero of=\"$CFG/fill\" bs=1k count=100000 2>/dev/null || true\n"},
        {"room for part of the file",
         "avail=$(df -k --output=avail \"$CFG\" | tail -1)\n"
         "dd if=/dev/zero of=\"$CFG/fill\" bs=1k count=$((avail - 8)) 2>/dev/null\n"},
        {"mounted read-only", "mount -o remount,ro \"$CFG\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = home.path() + "/out";
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QDir(configDir()).removeRecursively();
        QDir().mkpath(configDir());
        const QString script = QString("set -e\n"
                                       "mount -t tmpfs -o size=64k tmpfs \"$CFG\"\n"
                                       "mkdir -p \"$CFG/theOrvanti\"\n"
                                       "cp \"$FIXTURE\" \"$CFG/theOrvanti/OrvantiViewer.ini\"\n") +
                               c.prepare +
                               "\"$RUN\" --set-text display/windowTitle New > \"$OUT/run.txt\" 2>&1 || true\n"
                               "cp \"$CFG/theOrvanti/OrvantiViewer.ini\" \"$OUT/after.ini\"\n"
                               "ls -a \"$CFG/theOrvanti\" > \"$OUT/left.txt\"\n";
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", configDir());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("CFG", configDir());
        env.insert("FIXTURE", fixture);
        env.insert("OUT", out);
        env.insert("RUN", QString::fromStdString(orvanti_test::binaryDir() + "/orvanti_settings_run"));
        p.setProcessEnvironment(env);
        p.start("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", script});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString shell = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        if (p.exitCode() != 0 && shell.contains("mount"))
            ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "cannot mount a tmpfs here: " << shell.toStdString();
        ASSERT_EQ(p.exitCode(), 0) << shell.toStdString();
        const QString runLog = QString::fromUtf8(TempSettingsFolder::readFile(out + "/run.txt"));
        EXPECT_EQ(TempSettingsFolder::readFile(out + "/after.ini"), oldIni)
            << "the settings file changed: " << runLog.toStdString();
        EXPECT_TRUE(runLog.contains("cannot write settings file " + ini())) << runLog.toStdString();
        QStringList left = QString::fromUtf8(TempSettingsFolder::readFile(out + "/left.txt")).split('\n');
        left.removeAll(QString());
        EXPECT_EQ(left, (QStringList{".", "..", "OrvantiViewer.ini"})) << runLog.toStdString();
    }
}

TEST_F(SettingsStartup, UnknownKeyRaisesWithTheStoresText) {
    const RunResult r = run({"--print", "nothing/declared"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Trying to access unknown text setting nothing/declared")) << r.err.toStdString();
}

} // namespace
