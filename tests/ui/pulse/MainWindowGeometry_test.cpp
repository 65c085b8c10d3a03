// The normal rectangle of a window geometry record as the toolkit writes it:
// read from records QWidget::saveGeometry made, and replaced so that
// QWidget::restoreGeometry takes the new one.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MainWindowSupport_testutil.h"
#include "mainwindow/MainWindowState.h"

namespace main_window_geometry {

TEST(MainWindowGeometry, TheNormalRectangleOfARecordIsReadAndReplaced) {
    mw_test::ensureApplication();
    QWidget window;
    window.setGeometry(554, 241, 933, 613);
    const QByteArray record = window.saveGeometry();
    EXPECT_EQ(savedNormalGeometry(record), QRect(554, 241, 933, 613));

    // A record whose normal rectangle is empty, as a close stored it when the
    // toolkit had lost the window's normal geometry, mended.
    const QByteArray empty = withNormalGeometry(record, QRect(0, 0, -1, -1));
    ASSERT_EQ(empty.size(), record.size());
    EXPECT_LE(savedNormalGeometry(empty).width(), 0);
    const QByteArray mended = withNormalGeometry(empty, QRect(100, 120, 811, 613));
    EXPECT_EQ(savedNormalGeometry(mended), QRect(100, 120, 811, 613));
    // The toolkit still takes the mended record as its own.
    QWidget restored;
    EXPECT_TRUE(restored.restoreGeometry(mended));

    // What is no record stays as it is.
    for (const QByteArray& other : {QByteArray(), QByteArray("not a geometry"), record.left(20)}) {
        EXPECT_FALSE(savedNormalGeometry(other).isValid());
        EXPECT_EQ(withNormalGeometry(other, QRect(1, 2, 3, 4)), other);
    }
}

// A record the toolkit wrote is whole at its full length and at none
// shorter: every cut of it, down to its version, is named with its length,
// and what is not a record of that form at all is named so. The toolkit
// itself takes the cut records it would read with zeros.
TEST(MainWindowGeometry, ACutOrForeignGeometryRecordIsNamedDamaged) {
    mw_test::ensureApplication();
    QWidget window;
    window.setGeometry(554, 241, 933, 613);
    const QByteArray record = window.saveGeometry();
    ASSERT_EQ(record.size(), 66) << "a version 3 record";
    EXPECT_EQ(geometryRecordDamage(record), QString());
    EXPECT_EQ(geometryRecordDamage(record + QByteArray(8, '\0')), QString()) << "more than the toolkit reads";
    for (int length = 0; length < record.size(); ++length) {
        SCOPED_TRACE(length);
        const QString damage = geometryRecordDamage(record.left(length));
        EXPECT_FALSE(damage.isEmpty());
        if (length >= 8) {
            EXPECT_TRUE(damage.contains(QString("cut at %1 bytes").arg(length))) << damage.toStdString();
        }
    }
    QWidget other;
    EXPECT_TRUE(other.restoreGeometry(record.left(23))) << "the toolkit takes a record cut at 23 bytes";
    // Versions 1 and 2 end sooner: after the flags, after the screen's width.
    struct Case {
        quint16 major;
        int whole;
    };
    for (const Case& c : {Case{1, 46}, Case{2, 50}}) {
        QByteArray older = record.left(c.whole);
        older[4] = 0;
        older[5] = char(c.major);
        EXPECT_EQ(geometryRecordDamage(older), QString()) << "version " << c.major;
        EXPECT_FALSE(geometryRecordDamage(older.left(c.whole - 1)).isEmpty()) << "version " << c.major;
    }
    QByteArray foreignMagic = record, newer = record;
    foreignMagic[0] = 0x7f;
    newer[5] = 4;
    for (const QByteArray& foreign : {foreignMagic, newer, QByteArray("not a geometry record at all, but text")})
        EXPECT_TRUE(geometryRecordDamage(foreign).contains("not a window geometry record"));
}

// A window fitted into a screen: no larger than its area, inside it, and a
// window that fits already as it was; the record stays one the toolkit takes.
TEST(MainWindowGeometry, ARecordIsFittedIntoTheScreenItOpensOn) {
    mw_test::ensureApplication();
    const QRect area(0, 0, 1280, 770); // a 1280 x 800 screen under a panel
    struct Case {
        QRect window, fitted;
    };
    const Case cases[] = {
        {QRect(0, 25, 1920, 1020), QRect(0, 0, 1280, 770)},
        {QRect(900, 500, 700, 500), QRect(580, 270, 700, 500)},
        {QRect(-300, -50, 600, 400), QRect(0, 0, 600, 400)},
        {QRect(100, 120, 811, 613), QRect(100, 120, 811, 613)},
        {QRect(300, 100, 1000, 900), QRect(280, 0, 1000, 770)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window.x()) + ", " + std::to_string(c.window.y()) + " " +
                     std::to_string(c.window.width()) + " x " + std::to_string(c.window.height()));
        QWidget window;
        window.setGeometry(c.window);
        const QByteArray record = window.saveGeometry();
        const QByteArray fitted = fittedToScreen(record, area, QMargins());
        ASSERT_EQ(fitted.size(), record.size());
        EXPECT_EQ(savedNormalGeometry(fitted), c.fitted);
        if (c.fitted == c.window) {
            EXPECT_EQ(fitted, record) << "a window that fits stays as it was";
        }
        QWidget restored;
        EXPECT_TRUE(restored.restoreGeometry(fitted));
        // The window's own frame borders count: the frame stays inside too.
        const QRect framed = savedNormalGeometry(fittedToScreen(record, area, QMargins(4, 30, 4, 4)));
        EXPECT_TRUE(area.contains(framed.marginsAdded(QMargins(4, 30, 4, 4))));
    }
    for (const QByteArray& other : {QByteArray(), QByteArray("not a geometry"), QByteArray(60, '\xff')})
        EXPECT_EQ(fittedToScreen(other, area, QMargins()), other);
    // A damaged or hand-edited record with coordinates beyond any desktop is
    // left to the toolkit as it is (the fit's sums would overflow on it).
    const QRect farOut[] = {QRect(QPoint(-1936946054, 0), QPoint(1667458941, 500)),
                            QRect(QPoint(0, std::numeric_limits<int>::min()), QPoint(800, 600))};
    for (const QRect& rect : farOut) {
        QByteArray record;
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_0);
        out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << QRect(0, 0, 800, 600) << rect << qint32(0)
            << quint8(0) << quint8(0) << qint32(1920) << rect;
        EXPECT_EQ(fittedToScreen(record, area, QMargins(4, 30, 4, 4)), record);
    }
}

namespace {

QDockWidget* addDock(QMainWindow& window, const char* name, Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(name, &window);
    dock->setObjectName(name);
    dock->setWidget(new QLabel(name));
    window.addDockWidget(area, dock);
    return dock;
}

std::vector<std::string> described(const std::vector<StoredDock>& docks) {
    std::vector<std::string> out;
    for (const StoredDock& d : docks)
        out.push_back(d.name.toStdString() + " in " + std::to_string(d.area) + " at " +
                      std::to_string(d.areaSize.width()) + " x " + std::to_string(d.areaSize.height()));
    return out;
}

} // namespace

// The docks a state shows, read from states the toolkit itself saved: docks
// side by side, tabbed together, hidden and floating.
TEST(MainWindowGeometry, TheShownDocksOfAStoredStateAreRead) {
    mw_test::ensureApplication();
    QMainWindow window;
    window.setCentralWidget(new QLabel("centre"));
    window.resize(1000, 700);
    QDockWidget* left = addDock(window, "leftPanel", Qt::LeftDockWidgetArea);
    QDockWidget* right = addDock(window, "rightPanel", Qt::RightDockWidgetArea);
    QDockWidget* tabbed = addDock(window, "tabbedPanel", Qt::RightDockWidgetArea);
    window.tabifyDockWidget(right, tabbed);
    QDockWidget* hidden = addDock(window, "hiddenPanel", Qt::RightDockWidgetArea);
    window.splitDockWidget(right, hidden, Qt::Vertical);
    hidden->hide();
    QDockWidget* bottom = addDock(window, "bottomPanel", Qt::BottomDockWidgetArea);
    QDockWidget* floating = addDock(window, "floatingPanel", Qt::BottomDockWidgetArea);
    floating->setFloating(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resizeDocks({left}, {150}, Qt::Horizontal);
    window.resizeDocks({bottom}, {120}, Qt::Vertical);
    ASSERT_TRUE(QTest::qWaitFor([&] { return left->width() == 150 && bottom->height() == 120; }, 10000))
        << left->width() << " " << bottom->height();

    std::vector<StoredDock> docks;
    auto size = [](QWidget* w) { return std::to_string(w->width()) + " x " + std::to_string(w->height()); };
    // The docks' areas as the toolkit lays them out: the right one holds the
    // tab group (and the hidden dock's place) at the width of the tab shown.
    std::vector<std::string> seen;
    const bool read = QTest::qWaitFor(
        [&] {
            if (!storedShownDocks(window.saveState(0), docks) || docks.size() != 4) return false;
            seen = described(docks);
            return docks[1].areaSize.width() == tabbed->width() && docks[2].areaSize.width() == tabbed->width();
        },
        10000);
    ASSERT_TRUE(read) << ::testing::PrintToString(seen) << " with the tab shown at " << size(tabbed);
    EXPECT_EQ(seen[0], "leftPanel in 0 at 150 x " + std::to_string(docks[0].areaSize.height()));
    EXPECT_EQ(seen[1].substr(0, seen[1].find(" at ")), "rightPanel in 1");
    EXPECT_EQ(seen[2].substr(0, seen[2].find(" at ")), "tabbedPanel in 1");
    EXPECT_EQ(seen[3], "bottomPanel in 3 at " + std::to_string(docks[3].areaSize.width()) + " x 120");

    // The built-in layout shows the camera preview, the panel bar and the
    // shot list.
    ASSERT_TRUE(storedShownDocks(builtinMainWindowState(), docks));
    EXPECT_EQ(described(docks), (std::vector<std::string>{"CameraPreviewPanel in 0 at 121 x 267",
                                                          "statusDock in 2 at 811 x 32",
                                                          "ShotManagementPanel in 3 at 811 x 259"}));
}

// A damaged state is refused, never read past its end: every truncation,
// counts and name lengths far beyond the data, and random bytes.
TEST(MainWindowGeometry, ADamagedStoredStateIsRefused) {
    const QByteArray state = builtinMainWindowState();
    std::vector<StoredDock> docks;
    for (int n = 0; n < state.size(); ++n) {
        // A cut between the dock areas and the corners still names its docks.
        storedShownDocks(state.left(n), docks);
        EXPECT_LE(docks.size(), 3u);
    }
    // The area count, the first area's item count, the first name's length.
    const struct {
        int offset;
        quint32 value;
    } damages[] = {{9, 0x7fffffffu}, {9, 5u}, {27, 0x7fffffffu}, {27, 0xffffffffu}, {32, 0x7ffffff0u}, {32, 3u}};
    for (const auto& d : damages) {
        SCOPED_TRACE(std::to_string(d.offset) + ": " + std::to_string(d.value));
        QByteArray damaged = state;
        for (int k = 0; k < 4; ++k) damaged[d.offset + k] = char((d.value >> (24 - 8 * k)) & 0xff);
        EXPECT_FALSE(storedShownDocks(damaged, docks));
        EXPECT_TRUE(docks.empty());
    }
    std::mt19937 random(107);
    for (int round = 0; round < 500; ++round) {
        QByteArray noise = state;
        for (int k = 0; k < 6; ++k) noise[int(random() % unsigned(noise.size()))] = char(random() & 0xff);
        storedShownDocks(noise, docks);
        EXPECT_LE(docks.size(), 64u);
    }
}

} // namespace main_window_geometry
