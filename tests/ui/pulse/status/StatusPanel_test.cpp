// The status panel as the log's sink: colours and filters, the search in the
// messages, the bounded lists, the repeated important message over the
// viewports and its fade under a stepped clock, lines from many threads shown
// on the GUI thread, and the log file opened through the desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <thread>
#include <vector>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/SearchBox.h"
#include "core/misc/log.h"
#include "status/CWPluginStatus.h"

namespace {

// Writes a picture only when the environment variable names a directory, so an ordinary run leaves
// no files behind.
void screenshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Clicks near the left edge, where the check mark is. By default QTest clicks the centre of the
// widget, which in a stretched check box can lie beyond the label, where a click does not toggle
// it.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2)); }

// Returns what the user reads, one entry per text block, with the markup already resolved. Empty
// blocks are skipped because even an empty QTextDocument holds one block.
QStringList viewLines(const CWPluginStatus& p) {
    QStringList out;
    const QTextDocument* doc = p.form.statusLog->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (!b.text().isEmpty()) out << b.text();
    return out;
}

// Receives the desktop's open requests for file addresses.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, given as a string, so it needs Q_OBJECT and
    // the moc file included at the end. It only records the address, so no other program is
    // started.
    void open(const QUrl& url) { opened << url; }
};

class StatusPanelTest : public ::testing::Test {
protected:
    // UiSettings is one instance shared by all the tests, and they change filters and search text.
    // Values are therefore set as well as defined, and before the panel is built, so that each
    // test starts with all filters on and an empty search.
    void SetUp() override {
        sm_test::ensureApplication();
        UiSettings& s = UiSettings::instance();
        for (const char* key : {"status/info", "status/warning", "status/error"}) {
            s.defineBool(key, true);
            s.setBool(key, true);
        }
        s.defineText("status/search", "");
        s.setString("status/search", "");
        panel = std::make_shared<CWPluginStatus>(nullptr);
        // The clock reads the fixture's field at each call, so a test moves time on by assigning
        // to now and never has to sleep.
        panel->clock = [this] { return now; };
        panel->scrollPanel->resize(500, 300);
        panel->scrollPanel->show();
    }
    // Runs after a failed assertion too, so the global log limit that one test raises is back at
    // 100 for the next.
    void TearDown() override {
        panel.reset();
        maxLogCount = 100;
    }
    // Calls the slot directly, without the logger or its signal, so the line is handled before
    // this returns and no events need processing.
    void add(int level, const char* text) { panel->logMessageSlot(level, text); }
    std::shared_ptr<CWPluginStatus> panel;
    double now = 1000;
};

TEST_F(StatusPanelTest, ColoursFiltersAndSearchLookInTheMessages) {
    add(LOG_NOTE, "note about fonts");
    add(LOG_IMPORTANT, "important <b>step</b>");
    add(LOG_WARNING, "a warning");
    add(LOG_ERROR, "an Error happened");
    add(LOG_FATAL, "fatal end");
    // The message is escaped before it is wrapped in its colour, so a tag inside it is shown as
    // typed and not applied: the stored line has &lt;b&gt; where the view shows <b>.
    EXPECT_EQ(panel->lines[1].line, "<font color='green'>important &lt;b&gt;step&lt;/b&gt;</font>");
    EXPECT_EQ(panel->lines[0].line, "<font color='white'>note about fonts</font>");
    EXPECT_EQ(panel->lines[2].line, "<font color='yellow'>a warning</font>");
    EXPECT_EQ(panel->lines[3].line, "<font color='red'>an Error happened</font>");
    EXPECT_EQ(panel->lines[4].line, "<font color='red'>fatal end</font>");
    EXPECT_EQ(viewLines(*panel), (QStringList{"note about fonts", "important <b>step</b>", "a warning",
                                             "an Error happened", "fatal end"}));
    screenshot(*panel->scrollPanel, "status_panel");

    // Each row lists what stays when that one box is switched off. The three boxes cover five
    // levels: warnings also take the important messages with them, and errors also take the fatal
    // ones.
    const struct {
        QCheckBox* toggle;
        QStringList left;
    } filters[] = {
        {panel->form.showInfos, {"important <b>step</b>", "a warning", "an Error happened", "fatal end"}},
        {panel->form.showWarnings, {"note about fonts", "an Error happened", "fatal end"}},
        {panel->form.showErrors, {"note about fonts", "important <b>step</b>", "a warning"}},
    };
    // The second click switches the filter back on, so each row is checked with the other two
    // filters on.
    for (const auto& f : filters) {
        clickBox(f.toggle);
        EXPECT_EQ(viewLines(*panel), f.left) << f.toggle->objectName().toStdString();
        // New lines follow the same filter as the rebuilt view.
        clickBox(f.toggle);
    }
    clickBox(panel->form.showWarnings);
    EXPECT_FALSE(UiSettings::instance().getBool("status/warning"));
    clickBox(panel->form.showWarnings);
    EXPECT_TRUE(UiSettings::instance().getBool("status/warning"));

    // The search ignores case and the markup: "font" finds one line, "<" one.
    const struct {
        const char* text;
        QStringList found;
    } searches[] = {
        {"ERROR", {"an Error happened"}},
        {"font", {"note about fonts"}},
        {"<", {"important <b>step</b>"}},
        {"", {"note about fonts", "important <b>step</b>", "a warning", "an Error happened", "fatal end"}},
    };
    for (const auto& s : searches) {
        // Each stored line begins with a font tag, so a search over the stored lines would find
        // all five for "font" and for "<". Finding one shows that the plain message is searched.
        panel->form.search->setText(s.text);
        EXPECT_EQ(viewLines(*panel), s.found) << s.text;
        EXPECT_EQ(UiSettings::instance().getText("status/search"), s.text);
    }
    // A line that arrives while searching is filtered by its message as well.
    panel->form.search->setText("font");
    // This line's markup contains "font" but its message does not, so it must stay hidden, while
    // the next one is shown.
    add(LOG_WARNING, "another warning");
    add(LOG_NOTE, "fonts again");
    EXPECT_EQ(viewLines(*panel), (QStringList{"note about fonts", "fonts again"}));
}

TEST_F(StatusPanelTest, KeepsTheNewestLinesAndTheViewItsLastTwoHundred) {
    for (int i = 1; i <= 20001; ++i) add(LOG_NOTE, QString("line %1").arg(i).toUtf8().constData());
    ASSERT_EQ(panel->lines.size(), 20000u);
    EXPECT_EQ(panel->lines.front().message, "line 2");
    EXPECT_EQ(panel->lines.back().message, "line 20001");
    // All the lines are notes, so switching errors off hides none of them. The rebuilt view holds
    // the last 200, which start at 20001 - 200 + 1 = 19802.
    clickBox(panel->form.showErrors); // any toggle rebuilds the view
    const QStringList view = viewLines(*panel);
    ASSERT_EQ(view.size(), 200);
    EXPECT_EQ(view.front(), "line 19802");
    EXPECT_EQ(view.back(), "line 20001");
}

TEST_F(StatusPanelTest, RepeatedImportantMessagesShowOnceAndFadeAfterFourSeconds) {
    QImage image(400, 260, QImage::Format_ARGB32);
    // Sets the clock, clears the picture to black and paints the overlay once. The painter ends
    // with the lambda, so drawing is finished before pixels are read.
    auto paintAt = [&](double t) {
        now = t;
        image.fill(Qt::black);
        QPainter painter(&image);
        panel->paintOverlay(nullptr, &painter);
    };
    // Returns the strongest red in a band around the baseline y; for 24 that is rows 10 to 26. The
    // background is black, so any red comes from the text, and taking the maximum makes the result
    // independent of where the glyphs fall. With y below 14 the band would leave the picture.
    auto redAt = [&](int y) {
        int best = 0;
        for (int x = 0; x < 300; ++x)
            for (int dy = -14; dy <= 2; ++dy) best = std::max(best, qRed(image.pixel(x, y + dy)));
        return best;
    };
    // The same text at 1000, 1001 and 1002 gives one entry with a count of 3 that carries the last
    // time, so the fade is measured from 1002.
    for (int i = 0; i < 3; ++i) {
        now = 1000 + i;
        add(LOG_IMPORTANT, "camera lost");
    }
    ASSERT_EQ(panel->recent.size(), 1u);
    EXPECT_EQ(panel->recent.back().count, 3);
    EXPECT_DOUBLE_EQ(panel->recent.back().time, 1002);
    paintAt(1005.9); // 3.9 s after the last repetition: opaque
    const int opaque = redAt(24);
    EXPECT_GT(opaque, 150);
    // 1006.5 is 4.5 s after the last repetition, between the start of the fade at 4 s and its end
    // at 5 s. The bounds are loose, as the exact red depends on how the font is drawn.
    paintAt(1006.5); // half-way through the fade
    const int half = redAt(24);
    EXPECT_LT(half, opaque);
    EXPECT_GT(half, 40);
    paintAt(1007.5); // more than 5 s: gone
    // Only the paint ran since the previous check, so painting itself removes expired entries.
    EXPECT_TRUE(panel->recent.empty());

    // Eleven different messages keep the newest ten.
    for (int i = 0; i < 11; ++i) add(LOG_IMPORTANT, QString("message %1").arg(i).toUtf8().constData());
    // The clock stood still while messages 0 to 10 were added, so it is the limit of ten and not
    // their age that drops "message 0".
    ASSERT_EQ(panel->recent.size(), 10u);
    EXPECT_EQ(panel->recent.front().text, "message 1");
}

TEST_F(StatusPanelTest, LinesFromManyThreadsArriveOnTheGuiThread) {
    maxLogCount = 100000;
    std::vector<Qt::HANDLE> threads;
    // With the panel as context and a queued connection, the lambda runs in the panel's thread,
    // whichever thread emitted the signal. That is why the vector needs no lock.
    QObject::connect(panel.get(), &CWPluginStatus::logMessageSignal, panel.get(),
                     [&](int, QString) { threads.push_back(QThread::currentThreadId()); }, Qt::QueuedConnection);
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 10; ++i) logNote("status-test thread %d line %d\twith\ttabs\n", t, i);
        });
    // The GUI thread is blocked in these joins and processes no events, so a worker that waited
    // for it would hang the test. The lines reach the panel once qWaitFor below runs the event
    // loop.
    for (auto& w : workers) w.join();
    auto ours = [&] {
        // Counts by prefix, as other parts of the program may log to the panel too; 8 threads with
        // 10 lines each make 80.
        int n = 0;
        for (const auto& l : panel->lines) n += l.message.startsWith("status-test thread") ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return ours() == 80; }, 60000)) << ours();
    for (Qt::HANDLE h : threads) EXPECT_EQ(h, QThread::currentThreadId());
    for (const auto& l : panel->lines)
        if (l.message.startsWith("status-test thread")) {
            // The messages were logged with two tabs and a closing newline, and neither may reach
            // the stored text.
            EXPECT_FALSE(l.message.contains('\t'));
            EXPECT_FALSE(l.message.contains('\n'));
        }
}

TEST_F(StatusPanelTest, OpenLogFileReachesTheDesktopHandler) {
    OpenRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    QMenu* menu = panel->form.openLog->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    // The handler is registered for the whole program while the recorder is a local object, so it
    // is removed before the recorder goes out of scope.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.opened.size(), 2);
    EXPECT_TRUE(recorder.opened[0].toLocalFile().endsWith("/OrvantiViewer.log"));
    // The first action opens the log file and the second its folder, so the folder plus the file
    // name must give the first address.
    EXPECT_EQ(recorder.opened[1].toLocalFile() + "/OrvantiViewer.log", recorder.opened[0].toLocalFile());
}

} // namespace

#include "StatusPanel_test.moc"
