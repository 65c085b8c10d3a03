// The main window over the built-in panels offscreen, laid out as at a first
// start: every panel opened from the panel bar in a fresh window fits its form
// into its dock, the docks the built-in layout sizes keep their sizes, and the
// viewports share a grown window with the data pane below the charts.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDataStream>
#include <QDockWidget>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MainWindowSupport_testutil.h"
#include "ToolPanelSupport_testutil.h"
#include "common/framework/CWInterface.h"
#include "common/framework/CWPlugin.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/PanelRegistry.h"
#include "mainwindow/Recorder.h"
#include "plugininterface/CWPluginPlugin.h"

// In a namespace of its own, so that a unity group compiles it with other test files.
namespace main_window_sizes {

namespace {

// Where every widget of the shown windows sits and whether it shows.
std::vector<std::pair<QRect, bool>> layoutOfWindows() {
    std::vector<std::pair<QRect, bool>> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        out.emplace_back(top->geometry(), true);
        for (QWidget* w : top->findChildren<QWidget*>()) out.emplace_back(w->geometry(), w->isVisible());
    }
    return out;
}

// Lets the queued restore of the layout and the layout requests it starts run
// until they are done: until a pass of the event loop moves no widget. Passes
// of posted events, not a time, so a loaded machine settles as an idle one.
void settle() {
    std::vector<std::pair<QRect, bool>> before = layoutOfWindows();
    for (int unchanged = 0, pass = 0; unchanged < 2 && pass < 200; ++pass) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        std::vector<std::pair<QRect, bool>> now = layoutOfWindows();
        unchanged = now == before ? unchanged + 1 : 0;
        before = std::move(now);
    }
}

// A main window over the built-in panels as at a first start: no stored
// geometry, the built-in layout, shown and restored.
std::unique_ptr<Recorder> firstStartWindow() {
    mw_test::ensureApplication();
    UiSettings& settings = UiSettings::instance();
    settings.writeValue("mainWindowGeometry", QByteArray());
    settings.writeValue("mainWindowState", builtinMainWindowState());
    std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    return window;
}

std::string describe(QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " \"" + w->objectName().toStdString() + "\"";
    return text;
}

// The widgets of a panel's form whose right edge lies beyond the visible part
// of its dock; a widget that scrolls its own content is looked at, its
// content not.
std::vector<std::string> beyondTheDock(QScrollArea* panel) {
    std::vector<std::string> out;
    QWidget* viewport = panel->viewport();
    const int width = viewport->width();
    std::function<void(QWidget*)> walk = [&](QWidget* w) {
        if (w->isWindow() || !w->isVisibleTo(viewport)) return;
        const int right = w->mapTo(viewport, QPoint(w->width(), 0)).x();
        if (right > width)
            out.push_back(describe(w) + " ends at " + std::to_string(right) + " of " + std::to_string(width));
        if (qobject_cast<QAbstractScrollArea*>(w)) return;
        for (QObject* child : w->children())
            if (auto* c = qobject_cast<QWidget*>(child)) walk(c);
    };
    if (panel->widget()) walk(panel->widget());
    return out;
}

} // namespace

TEST(MainWindowSizes, EveryPanelOpensWideEnoughForItsForm) {
    // The panels the registry creates with the default settings, read off a
    // first window; each is then opened in a fresh one.
    std::vector<std::string> ids;
    {
        std::unique_ptr<Recorder> window = firstStartWindow();
        for (const auto& entry : window->cwInterface->getPlugins())
            if (entry.second->dock) ids.push_back(entry.first);
    }
    ASSERT_GE(ids.size(), 10u);
    const QSize sizes[] = {QSize(811, 613), QSize(1280, 800), QSize(1920, 1080)};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::unique_ptr<Recorder> window = firstStartWindow();
        std::shared_ptr<CWPlugin> panel = window->cwInterface->getPlugin(id);
        ASSERT_TRUE(panel && panel->dock);
        if (!panel->dock->isVisible()) panel->toolButton->click();
        settle();
        ASSERT_TRUE(panel->dock->isVisible());
        for (const QSize& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
            window->resize(size);
            settle();
            EXPECT_EQ(beyondTheDock(panel->scrollPanel), std::vector<std::string>());
        }
        window->hide();
    }
}

// A plug-in's panel, filled through the plug-in interface's widgets, gets the
// same room: a row of a long label and a wide field.
TEST(MainWindowSizes, APluginPanelOpensWideEnoughForItsForm) {
    std::unique_ptr<Recorder> window = firstStartWindow();
    PluginDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof(descriptor));
    descriptor.name = "WideFormPlugin";
    descriptor.dockArea = 2;
    auto panel = std::make_shared<CWPluginPlugin>(window->cwInterface, &descriptor);
    auto* row = new QHBoxLayout();
    auto* label = new QLabel("Remote address of the receiving machine:");
    auto* field = new QLineEdit();
    field->setMinimumWidth(220);
    row->addWidget(label);
    row->addWidget(field);
    panel->verticalLayout->addLayout(row);
    window->installPanel(panel);
    ASSERT_TRUE(panel->dock);
    panel->toolButton->click();
    settle();
    ASSERT_TRUE(panel->dock->isVisible());
    EXPECT_EQ(beyondTheDock(panel->scrollPanel), std::vector<std::string>());
    EXPECT_GE(field->width(), 220);
    window->hide();
    window.reset();
}

TEST(MainWindowSizes, TheFirstStartKeepsTheBuiltInSizes) {
    std::unique_ptr<Recorder> window = firstStartWindow();
    EXPECT_EQ(window->size(), QSize(811, 613));
    auto* preview = window->findChild<QDockWidget*>("CameraPreviewPanel");
    auto* shots = window->findChild<QDockWidget*>("ShotManagementPanel");
    ASSERT_TRUE(preview && shots);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->width(), 121);
    EXPECT_TRUE(shots->isVisible());
    EXPECT_GE(shots->width(), 811 - 2);
    // Opening a right-hand panel leaves the camera preview as it was.
    window->cwInterface->getPlugin("stream")->toolButton->click();
    settle();
    EXPECT_EQ(preview->width(), 121);
}

// The colour-marker form in a tall right-hand dock: its rows keep their own
// heights, one spacing apart, from the top; the spare height lies below them.
TEST(MainWindowSizes, TheColourMarkerRowsSitAtTheTopOfATallDock) {
    std::unique_ptr<Recorder> window = firstStartWindow();
    std::shared_ptr<CWPlugin> panel = window->cwInterface->getPlugin("colorMarker");
    ASSERT_TRUE(panel && panel->dock && panel->scrollPanel);
    if (!panel->dock->isVisible()) panel->toolButton->click();
    for (const QSize& size : {QSize(1920, 1080), QSize(1280, 800)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        window->resize(size);
        settle();
        ASSERT_TRUE(panel->dock->isVisible());
        auto* grid = panel->scrollPanel->findChild<QGridLayout*>("gridLayout");
        ASSERT_TRUE(grid);
        QWidget* viewport = panel->scrollPanel->viewport();
        ASSERT_GT(viewport->height(), 500) << "a tall dock";
        // Each row's extent in the viewport, from the widgets the user sees.
        std::vector<QRect> rows;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QRect row;
            for (int c = 0; c < grid->columnCount(); ++c) {
                QLayoutItem* item = grid->itemAtPosition(r, c);
                QWidget* w = item ? item->widget() : nullptr;
                if (!w || !w->isVisibleTo(viewport)) continue;
                row |= QRect(w->mapTo(viewport, QPoint(0, 0)), w->size());
            }
            if (!row.isNull()) rows.push_back(row);
        }
        ASSERT_GE(rows.size(), 10u);
        const int spacing = grid->verticalSpacing();
        const QMargins margins = grid->contentsMargins();
        EXPECT_LE(rows.front().top(), margins.top() + 1) << "the first row starts at the top";
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_LE(rows[i].top() - rows[i - 1].bottom() - 1, std::max(spacing, 0) + 1)
                << "gap above row " << i << ": " << rows[i - 1].bottom() << " to " << rows[i].top();
        EXPECT_GT(viewport->height() - rows.back().bottom(), 100) << "the spare height lies below the rows";
    }
    window->hide();
}

// The viewports' width: the first pane of the main splitter.
int viewportWidth(Recorder& window) { return window.cwInterface->mainSplitter->widget(0)->width(); }
int dataPaneWidth(Recorder& window) { return window.cwInterface->mainSplitter->widget(1)->width(); }

TEST(MainWindowSizes, AGrownWindowWidensTheViewportsBesideTheCharts) {
    std::unique_ptr<Recorder> window = firstStartWindow();
    std::shared_ptr<CWPlugin> chart = window->cwInterface->getPlugin("chart 2.0");
    ASSERT_TRUE(chart && chart->dock);
    // Opened in the window of the first start, which is then maximised on
    // one screen and moved to a wider one.
    chart->toolButton->click();
    settle();
    ASSERT_TRUE(chart->dock->isVisible());
    ASSERT_GT(dataPaneWidth(*window), 0) << "Chart 2.0 opens the data pane";
    int before = viewportWidth(*window);
    for (int width : {1280, 1920}) {
        SCOPED_TRACE(width);
        const int added = width - window->width();
        window->resize(width, 800);
        settle();
        EXPECT_GE(viewportWidth(*window) - before, added / 3)
            << "viewports " << before << " -> " << viewportWidth(*window) << ", data pane " << dataPaneWidth(*window);
        EXPECT_GT(dataPaneWidth(*window), 0);
        before = viewportWidth(*window);
    }

    // A frozen data pane stays closed however the window grows.
    window->cwInterface->freezeSplitter();
    settle();
    window->resize(1280, 800);
    settle();
    window->resize(1920, 1000);
    settle();
    EXPECT_EQ(dataPaneWidth(*window), 0);
    EXPECT_GE(viewportWidth(*window), 1920 / 2);
}

} // namespace main_window_sizes

namespace main_window_sizes {

// A layout the window stored comes back as it was, unless a dock in it is
// squeezed: the shot list's dock a few pixels high (as earlier builds left
// it, and below its form's minimum whoever stored it), or, in a layout an
// earlier build stored, Chart 2.0 at the width "chart" left its column. Such
// a layout is laid out afresh at the next start, with the shot list whole.
// A dock the user widened in this build comes back at its width.
TEST(MainWindowSizes, AStoredLayoutComesBackUnlessItSqueezesADock) {
    struct Case {
        const char* what;
        const char* panel; // the right-hand panel opened and sized
        int shotDockHeight, panelDockWidth;
        bool earlierBuild; // stored without this build's mark
        bool keptAsStored;
    };
    const Case cases[] = {
        {"the shot dock squeezed", "chart 2.0", 71, 310, false, false},
        {"the shot dock squeezed by an earlier build", "chart 2.0", 71, 310, true, false},
        {"Chart 2.0 at another panel's width, by an earlier build", "chart 2.0", 259, 544, true, false},
        {"both squeezed by an earlier build", "chart 2.0", 71, 544, true, false},
        {"Chart 2.0 widened by the user", "chart 2.0", 259, 577, false, true},
        {"chart widened by the user", "chart", 259, 700, false, true},
        {"sizes the user set", "chart 2.0", 330, 360, false, true},
        {"sizes the user set in an earlier build", "chart 2.0", 330, 360, true, true},
        {"a low shot list the user set", "chart 2.0", 200, 310, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSize storedShots, storedPanel;
        {
            // The layout made and stored by the program's own close.
            std::unique_ptr<Recorder> window = firstStartWindow();
            window->resize(1280, 800);
            settle();
            std::shared_ptr<CWPlugin> panel = window->cwInterface->getPlugin(c.panel);
            auto* shots = window->findChild<QDockWidget*>("ShotManagementPanel");
            ASSERT_TRUE(panel && panel->dock && shots);
            panel->toolButton->click();
            settle();
            window->resizeDocks({shots}, {c.shotDockHeight}, Qt::Vertical);
            window->resizeDocks({panel->dock}, {c.panelDockWidth}, Qt::Horizontal);
            settle();
            storedShots = shots->size();
            storedPanel = panel->dock->size();
            ASSERT_NEAR(storedShots.height(), c.shotDockHeight, 2) << "the layout to store";
            ASSERT_NEAR(storedPanel.width(), c.panelDockWidth, 2) << "the layout to store";
            ASSERT_TRUE(window->close());
        }
        ASSERT_FALSE(UiSettings::instance().getByteArray("mainWindowState").isEmpty());
        EXPECT_FALSE(UiSettings::instance().getByteArray("mainWindowStateMark").isEmpty()) << "the close marks it";
        // An earlier build stored the same state without the mark.
        if (c.earlierBuild) UiSettings::instance().writeValue("mainWindowStateMark", QByteArray());
        // The window of the same size again (the test's screen is smaller
        // than the window; a stored geometry would be fitted into it).
        UiSettings::instance().writeValue("mainWindowGeometry", QByteArray());

        std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        ASSERT_EQ(window->size(), QSize(1280, 800));
        auto* shots = window->findChild<QDockWidget*>("ShotManagementPanel");
        std::shared_ptr<CWPlugin> panel = window->cwInterface->getPlugin(c.panel);
        ASSERT_TRUE(shots && panel && panel->dock);
        ASSERT_TRUE(shots->isVisible());
        // The shot list whole: inside the part of its dock the user sees, and
        // with room for its header and a few rows.
        auto* list = shots->findChild<QWidget*>("shotList");
        auto* scroll = qobject_cast<QScrollArea*>(shots->widget());
        ASSERT_TRUE(list && scroll);
        const QRect inDock(list->mapTo(scroll->viewport(), QPoint(0, 0)), list->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inDock))
            << "the list at " << inDock.y() << " + " << inDock.height() << " in a view of "
            << scroll->viewport()->height() << " px";
        EXPECT_GE(list->height(), 4 * list->fontMetrics().height()) << "the shot list shows rows";
        if (c.keptAsStored) {
            EXPECT_EQ(shots->height(), storedShots.height());
            ASSERT_TRUE(panel->dock->isVisible());
            EXPECT_EQ(panel->dock->width(), storedPanel.width());
        } else if (panel->dock->isVisible()) {
            EXPECT_LE(panel->dock->width(), 320);
        }
        mw_test::saveScreenshot(window.get(), std::string("stored_layout_") + (c.keptAsStored ? "kept_" : "afresh_") +
                                                  (c.earlierBuild ? "earlier_" : "") + c.panel + "_" +
                                                  std::to_string(c.shotDockHeight) + "_" +
                                                  std::to_string(c.panelDockWidth));
        window->hide();
    }
}

namespace {

// A window restarted over the settings as they are, at the size given.
std::unique_ptr<Recorder> restartedWindow(QSize size) {
    UiSettings::instance().writeValue("mainWindowGeometry", QByteArray());
    std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
    window->resize(size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    return window;
}

} // namespace

// A layout an earlier build stored with the shot dock squeezed (the state of
// such a build's close, without this build's mark) gets the built-in layout
// once; the layout the user then makes, Chart 2.0 widened past half again its
// form's width, comes back at every start after.
TEST(MainWindowSizes, AnEarlierBuildsSqueezedLayoutIsLaidOutAfreshOnceThenTheUsersIsKept) {
    {
        std::unique_ptr<Recorder> window = firstStartWindow();
        window->resize(1280, 800);
        settle();
        auto* shots = window->findChild<QDockWidget*>("ShotManagementPanel");
        std::shared_ptr<CWPlugin> chart = window->cwInterface->getPlugin("chart 2.0");
        ASSERT_TRUE(shots && chart && chart->dock);
        chart->toolButton->click();
        settle();
        window->resizeDocks({shots}, {71}, Qt::Vertical);
        window->resizeDocks({chart->dock}, {544}, Qt::Horizontal);
        settle();
        ASSERT_TRUE(window->close());
    }
    UiSettings::instance().writeValue("mainWindowStateMark", QByteArray());
    const QByteArray earlier = UiSettings::instance().getByteArray("mainWindowState");
    {
        tool_test::LogCapture log;
        std::unique_ptr<Recorder> window = restartedWindow(QSize(1280, 800));
        EXPECT_TRUE(log.contains("the docks are laid out afresh"));
        auto* shots = window->findChild<QDockWidget*>("ShotManagementPanel");
        std::shared_ptr<CWPlugin> chart = window->cwInterface->getPlugin("chart 2.0");
        ASSERT_TRUE(shots && chart && chart->dock);
        EXPECT_GT(shots->height(), 200) << "the built-in layout";
        EXPECT_FALSE(chart->dock->isVisible()) << "the built-in layout";
        // The user's own layout.
        chart->toolButton->click();
        settle();
        window->resizeDocks({chart->dock}, {577}, Qt::Horizontal);
        settle();
        ASSERT_NEAR(chart->dock->width(), 577, 2);
        ASSERT_TRUE(window->close());
    }
    EXPECT_NE(UiSettings::instance().getByteArray("mainWindowState"), earlier);
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("restart " + std::to_string(start));
        tool_test::LogCapture log;
        std::unique_ptr<Recorder> window = restartedWindow(QSize(1280, 800));
        EXPECT_FALSE(log.contains("the docks are laid out afresh"));
        std::shared_ptr<CWPlugin> chart = window->cwInterface->getPlugin("chart 2.0");
        ASSERT_TRUE(chart && chart->dock);
        ASSERT_TRUE(chart->dock->isVisible());
        EXPECT_NEAR(chart->dock->width(), 577, 2);
        if (start == 3) mw_test::saveScreenshot(window.get(), "stored_layout_users_after_afresh");
        ASSERT_TRUE(window->close());
    }
}

} // namespace main_window_sizes

namespace main_window_sizes {
namespace {

// Damaged window records as a start finds them in the settings.
QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u; // xorshift: the same bytes at every run
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

// The built-in state with the count of its dock areas at the largest a
// 32-bit count holds.
QByteArray stateWithDockCount(qint32 count) {
    QByteArray state = builtinMainWindowState();
    QByteArray field;
    QDataStream out(&field, QIODevice::WriteOnly);
    out << count;
    // After the version marker, the version and the dock-state marker.
    state.replace(4 + 4 + 1, 4, field);
    return state;
}

} // namespace

// A damaged window record, in the user's settings or in the master settings
// file every start merges: the window opens with the built-in layout, the
// shot list and the camera preview shown, at a size a user can work in, and
// the log names the record it refused.
TEST(MainWindowSizes, ADamagedWindowRecordGivesTheBuiltInLayoutAndSaysSo) {
    mw_test::ensureApplication();
    // A record cut where the toolkit still accepts it: inside the frame rectangle.
    QByteArray wholeGeometry;
    {
        std::unique_ptr<Recorder> window = firstStartWindow();
        wholeGeometry = window->saveGeometry();
        window->hide();
    }
    ASSERT_GT(wholeGeometry.size(), 23);
    struct Case {
        const char* what;
        const char* key;
        QByteArray value;
    };
    const Case cases[] = {
        {"3 MB of random bytes as the layout", "mainWindowState", randomBytes(3 << 20)},
        {"a dock count of 2^31 - 1", "mainWindowState", stateWithDockCount(0x7fffffff)},
        {"a geometry record cut at 23 bytes", "mainWindowGeometry", wholeGeometry.left(23)},
    };
    const QString master = UiSettings::instance().dataLocation() + "/OrvantiViewer-master.conf";
    for (bool inMaster : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inMaster ? " in the master settings file" : " in the user's settings"));
            UiSettings& settings = UiSettings::instance();
            settings.writeValue("mainWindowGeometry", QByteArray());
            settings.writeValue("mainWindowState", builtinMainWindowState());
            settings.writeValue("mainWindowStateMark", QByteArray());
            QFile::remove(master);
            if (inMaster) {
                QSettings file(master, QSettings::IniFormat);
                file.setValue(c.key, c.value);
                file.sync();
                ASSERT_EQ(file.status(), QSettings::NoError);
            } else {
                settings.writeValue(c.key, c.value);
            }
            tool_test::LogCapture log;
            std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            settle();
            if (inMaster) {
                EXPECT_EQ(settings.getByteArray(c.key), c.value) << "the start merged the master file";
            }
            for (const char* name : {"ShotManagementPanel", "CameraPreviewPanel"}) {
                auto* dock = window->findChild<QDockWidget*>(name);
                ASSERT_TRUE(dock) << name;
                EXPECT_TRUE(dock->isVisible()) << name;
                EXPECT_GT(dock->width(), 50) << name;
                EXPECT_GT(dock->height(), 50) << name;
            }
            EXPECT_EQ(window->size(), QSize(811, 613)) << "the window's default size";
            EXPECT_TRUE(log.contains(std::string("\"") + c.key + "\"")) << "the log names " << c.key;
            mw_test::saveScreenshot(window.get(), std::string("damaged_record_") + (inMaster ? "master_" : "user_") +
                                                      std::to_string(&c - cases));
            window->hide();
        }
    }
    QFile::remove(master);
    UiSettings::instance().writeValue("mainWindowGeometry", QByteArray());
    UiSettings::instance().writeValue("mainWindowState", builtinMainWindowState());
}

} // namespace main_window_sizes

namespace main_window_sizes {
namespace {

// A geometry record as the toolkit writes it (version 3): frame and normal
// rectangle as left, top, right and bottom, the screen number, the maximised
// and full-screen flags, the width of the screen it was saved on and the
// client rectangle, every field big-endian.
QByteArray geometryRecord(const QRect& normal, bool maximised, int screenWidth) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    auto rect = [&](const QRect& r) { out << qint32(r.left()) << qint32(r.top()) << qint32(r.right()) << qint32(r.bottom()); };
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0);
    rect(normal.adjusted(0, -20, 0, 0));
    rect(normal);
    out << qint32(0) << quint8(maximised ? 1 : 0) << quint8(0) << qint32(screenWidth);
    rect(normal);
    return data;
}

} // namespace

// The window comes back on a screen of another size than the one it was left
// on: maximised when it was left so, else at a size that fits the screen; on
// a screen of the same size as it was.
TEST(MainWindowSizes, AStoredGeometryComesBackOnAScreenOfAnotherSize) {
    mw_test::ensureApplication();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int here = QGuiApplication::primaryScreen()->geometry().width();
    struct Case {
        const char* what;
        QRect normal;
        bool maximised;
        int savedScreenWidth;
    };
    const Case cases[] = {
        {"maximised on a wider screen", QRect(0, 25, 1920, 1020), true, 1920},
        {"maximised on a much wider one", QRect(200, 200, 1200, 700), true, 3840},
        {"nearly the wider screen's size", QRect(10, 40, 1880, 1000), false, 1920},
        {"a small window on a wider screen", QRect(60, 80, 500, 400), false, 1920},
        {"maximised on a narrower screen", QRect(10, 40, 400, 300), true, here / 2},
        {"this screen's size", QRect(30, 50, 520, 410), false, here},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UiSettings& settings = UiSettings::instance();
        settings.writeValue("mainWindowGeometry", geometryRecord(c.normal, c.maximised, c.savedScreenWidth));
        settings.writeValue("mainWindowState", builtinMainWindowState());
        std::unique_ptr<Recorder> window = mw_test::makeWindow(builtinPanelRows());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        EXPECT_EQ(window->isMaximized(), c.maximised) << "the window at " << window->width() << " x " << window->height();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << "frame " << frame.x() << ", " << frame.y() << " " << frame.width()
                                            << " x " << frame.height() << " on " << screen.width() << " x "
                                            << screen.height();
        if (!c.maximised && c.normal.width() < screen.width() && c.normal.height() < screen.height() - 40) {
            EXPECT_EQ(window->size(), c.normal.size()) << "a window that fits keeps its size";
        }
        window->hide();
    }
}

} // namespace main_window_sizes
