// The update check against a local web server (python3 -m http.server): which
// answers store the "Newer version available" issue, and that the answer never
// reaches the issue text as markup or as a link that is not a web address.
#include <gtest/gtest.h>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "PulseTestSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "OrvantiResources.h"

using namespace pulse_test;

// An answer has the form "version;address", and one without an address gives no issue. The results
// fit a comparison of versions as text: "1000" counts as older although its number is larger,
// while "3<b>x</b>" counts as newer. A plain web address becomes a link with "&" escaped. The
// javascript address, and the https one containing quotes and angle brackets, appear only as
// escaped text.
TEST(UpdateCheck, IssueTextOfAnswers) {
    struct Case {
        const char* answer;
        const char* text; // empty: no issue
    } cases[] = {
        {"268a;https://orvanti.org/download",
         "Version 268a of Orvanti Viewer is available for <a href=\"https://orvanti.org/download\">download</a>."},
        {"267v;https://orvanti.org/download", ""},
        {"1000;https://orvanti.org/download", ""},
        {"268a;", ""},
        {"268a", ""},
        {"268a;javascript:alert(1)", "Version 268a of Orvanti Viewer is available for download (javascript:alert(1))."},
        {"268a;https://orvanti.org/\"><script>x</script>",
         "Version 268a of Orvanti Viewer is available for download (https://orvanti.org/&quot;&gt;&lt;script&gt;x&lt;/"
         "script&gt;)."},
        {"3<b>x</b>;http://orvanti.org/a?b=1&c=2",
         "Version 3&lt;b&gt;x&lt;/b&gt; of Orvanti Viewer is available for <a "
         "href=\"http://orvanti.org/a?b=1&amp;c=2\">download</a>."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(newerVersionIssueText(c.answer).toStdString(), c.text);
    }
}

namespace {

// Serves a folder from a child process for as long as the object lives. The port stays 0 when the
// server does not start or names no port, so callers must check it before use.
class HttpServer {
public:
    explicit HttpServer(const QString& folder) {
        // Both output streams are read as one, so the port line is found whichever of them it is
        // written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The -u
        // switch turns off Python's output buffering, without which the port line could sit unseen
        // in the pipe.
        process.start("/usr/bin/python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
        if (!process.waitForStarted(30000)) return;
        // Its first line names the port it listens on.
        QByteArray seen;
        while (!seen.contains('\n') && process.waitForReadyRead(30000)) seen += process.readAll();
        const int at = seen.indexOf(" port ");
        // From "... port 43210 (..." the six characters of " port " are skipped and the text up to
        // the next space, "43210", is converted. Text that is no number gives 0, the same as no
        // server.
        if (at >= 0) port = seen.mid(at + 6).split(' ').first().toInt();
    }
    ~HttpServer() {
        // The server runs until it is stopped; the wait lets the process end before its QProcess
        // is destroyed.
        process.kill();
        process.waitForFinished(10000);
    }
    QProcess process;
    int port = 0;
};

// The application, a private home and the declared settings with the update
// check switched on, once per process.
UiSettings& checkingSettings() {
    // QApplication keeps referring to argc and argv throughout its life, so they must outlast this
    // call.
    static int argc = 1;
    static char name[] = "orvanti_pulse_tests";
    static char* argv[] = {name, nullptr};
    // A process can have only one application object, so one made by an earlier test is reused.
    if (!qApp) new QApplication(argc, argv);
    initOrvantiResources();
    static PrivateHome home;
    home.applyToThisProcess();
    UiSettings& settings = UiSettings::instance();
    setBuiltinMainWindowState(builtinMainWindowState());
    registerDefaultSettings(settings);
    // Set again on each call, after the defaults are declared, so the check is on whatever ran
    // before.
    settings.setBool("warning/checkForUpdates", true);
    return settings;
}

} // namespace

TEST(UpdateCheck, AnswersOfAWebServer) {
    UiSettings& settings = checkingSettings();

    // Declared before the server, so it is destroyed after it: the folder is removed only once
    // nothing serves it.
    QTemporaryDir site;
    HttpServer server(site.path());
    ASSERT_GT(server.port, 0) << "no web server";
    struct Case {
        const char* answer;
        bool stored;
        const char* inText;
    } cases[] = {
        {"268a;https://orvanti.org/download", true, "<a href=\"https://orvanti.org/download\">download</a>"},
        {"267v;https://orvanti.org/download", false, nullptr},
        {"1000;https://orvanti.org/download", false, nullptr},
        {"the version file was not found", false, nullptr},
        {"268a;javascript:alert(1)", true, "download (javascript:alert(1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Drops the issue a previous case stored, which would otherwise be counted for this one.
        resetLogForTesting();
        ShortcutRegistry::instance().clear();
        // The answer and the endpoint must be in place before the Recorder is built, because its
        // constructor already starts the check.
        writeFile(site.path().toStdString() + "/version", c.answer);
        settings.setString("internet/updateEndpoint", QString("http://127.0.0.1:%1/version").arg(server.port));
        auto window = std::make_unique<Recorder>();
        QPointer<QNetworkAccessManager> manager = window->findChild<QNetworkAccessManager*>();
        // Without this check, a window that never made a manager would look the same as one whose
        // answer had been handled, since the pointer is null in both cases.
        ASSERT_TRUE(manager);
        // The reply handler schedules the manager's deletion: its end marks the
        // answer as handled.
        EXPECT_TRUE(QTest::qWaitFor([&manager] { return manager.isNull(); }, 60000));
        const auto issues = getKeyedMessages();
        EXPECT_EQ(issues.count(17) == 1, c.stored);
        // Guards the at() calls, which would throw if an expected issue were missing; the count
        // check above has already recorded that failure.
        if (c.stored && issues.count(17)) {
            EXPECT_EQ(issues.at(17).title, "Newer version available");
            EXPECT_NE(issues.at(17).text.find(c.inText), std::string::npos) << issues.at(17).text;
        }
        window.reset();
    }
    resetLogForTesting();
}

namespace {
// The log callback is a plain function and cannot capture a local list, so the lines are kept in a
// static one that each case clears.
std::vector<std::string>& updateLogLines() {
    static std::vector<std::string> lines;
    return lines;
}
void collectUpdateLog(int, const std::string& text) {
    if (text.find("latest version") != std::string::npos) updateLogLines().push_back(text);
}
} // namespace

// Without an endpoint (the default) a start asks nobody and says nothing; an
// endpoint that is no web address is refused with one warning.
TEST(UpdateCheck, NoEndpointNoRequestAndNoLine) {
    UiSettings& settings = checkingSettings();
    struct Case {
        const char* endpoint;
        bool managerMade;
        // An empty or blank endpoint stops before a network manager is made. The ftp address gets
        // as far as the manager, then yields its one line.
        size_t lines;
    } cases[] = {{"", false, 0}, {"  ", false, 0}, {"ftp://127.0.0.1/version", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        resetLogForTesting();
        updateLogLines().clear();
        // Added before the window is built, so lines written during construction are counted too.
        addLogCallback(&collectUpdateLog);
        ShortcutRegistry::instance().clear();
        settings.setString("internet/updateEndpoint", QString(c.endpoint));
        auto window = std::make_unique<Recorder>();
        QApplication::processEvents();
        EXPECT_EQ(window->findChild<QNetworkAccessManager*>() != nullptr, c.managerMade);
        EXPECT_EQ(updateLogLines().size(), c.lines);
        window.reset();
        // Taken off again so that the next case starts with a single registration and no line is
        // counted twice.
        removeLogCallback(&collectUpdateLog);
    }
    resetLogForTesting();
}
