// The whole program on the demo project with thirty more shots, with the
// default columns and with a drop-down column: a star clicked on every shot
// row, the first and the last among them, lands in that shot's meta.txt, and
// with the drop-down column every row shows its box once it is in view. The
// shot list with its stars is kept as screenshots/stars_on_every_row_<case>.png
// (what the X server shows) to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QMainWindow>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "ui/pulse/ScreenGrab.h"
#include "mainwindow/Recorder.h"
#include "core/misc/VellimTime.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotTreeWidget.h"

using namespace pulse_test;

namespace {

struct Case {
    const char* name;
    const char* columns; // "recording/columns"; empty: the default
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StarsOnEveryRowProgram : public ::testing::TestWithParam<Case> {};

constexpr int SHOTS = 30;

std::string takeName(int i) { return "take" + std::to_string(100 + i); }

TEST_P(StarsOnEveryRowProgram, AStarClickLandsOnEveryShotRow) {
    const Case c = GetParam();
    DemoStart demo({"--frames=2"});
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    if (*c.columns)
        writeFile(demo.home.settingsFile,
                  readFile(demo.home.settingsFile) + "[recording]\ncolumns=\"" + c.columns + "\"\n");
    // Copies of the demo's walk, each under a name of its own and unrated.
    const std::string walk = demo.project + "/walk";
    const std::string walkMeta = readFile(walk + "/meta.txt");
    ASSERT_NE(walkMeta.find("Name\twalk\n"), std::string::npos) << walkMeta;
    ASSERT_NE(walkMeta.find("Stars\t3\n"), std::string::npos) << walkMeta;
    std::vector<QString> names;
    for (int i = 0; i < SHOTS; ++i) {
        const std::string name = takeName(i);
        const std::string to = demo.project + "/" + name;
        ASSERT_EQ(std::system(("cp -a '" + walk + "' '" + to + "'").c_str()), 0) << to;
        std::string meta = walkMeta;
        meta.replace(meta.find("Name\twalk\n"), 10, "Name\t" + name + "\n");
        meta.erase(meta.find("Stars\t3\n"), 8);
        writeFile(to + "/meta.txt", meta);
        names.push_back(QString::fromStdString(name));
    }

    std::string failure;
    std::vector<std::string> missed;
    int dropDowns = 0;
    ASSERT_EQ(runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) {
                      // The rows as the user sees them listed, nothing more:
                      // a row shown with its stars must take a click.
                      ShotList list;
                      QDockWidget* dock = window.findChild<QDockWidget*>("ShotManagementPanel");
                      if (dock && QTest::qWaitFor([&] { return dock->isVisible(); }, 30000))
                          list.tree = dock->findChild<QTreeWidget*>();
                      for (int col = 0; list.tree && col < list.tree->columnCount(); ++col)
                          if (list.tree->headerItem()->text(col) == "Stars") list.stars = col;
                      if (!list.tree || list.stars < 0) failure = "no shot list with a Stars column";
                      for (const QString& name : names)
                          if (failure.empty() &&
                              !QTest::qWaitFor([&] { return findItem(list.tree, name) != nullptr; }, 60000))
                              failure = name.toStdString() + " was not listed";
                      if (!failure.empty()) {
                          window.close();
                          return;
                      }
                      widenDock(window, list.tree, 900);
                      int scene = -1;
                      for (int col = 0; col < list.tree->columnCount(); ++col)
                          if (list.tree->headerItem()->text(col) == "Scene") scene = col;
                      for (int i = 0; i < SHOTS; ++i) {
                          QTreeWidgetItem* item = findItem(list.tree, names[size_t(i)]);
                          const int rating = i % 5 + 1;
                          const std::string meta = demo.project + "/" + takeName(i) + "/meta.txt";
                          const std::string line = "Stars\t" + std::to_string(rating) + "\n";
                          list.tree->scrollToItem(item);
                          // One click per row, as a user gives it: the tree
                          // takes two presses within the double-click
                          // interval, on any rows, for a double click.
                          if (auto* shots = qobject_cast<ShotTreeWidget*>(list.tree))
                              (void)QTest::qWaitFor(
                                  [&] {
                                      return getTime() / 1000 - shots->lastPressTime >
                                             QApplication::doubleClickInterval();
                                  },
                                  10000);
                          if (!clickStarInView(list.tree, item, list.stars, rating - 0.5)) {
                              missed.push_back(takeName(i) + ": its stars never came into view");
                              continue;
                          }
                          if (!QTest::qWaitFor([&] { return readFile(meta).find(line) != std::string::npos; }, 10000))
                              missed.push_back(takeName(i) + ": no " + line.substr(0, line.size() - 1) + " in " +
                                               readFile(meta));
                          if (scene >= 0 && QTest::qWaitFor(
                                                [&] { return qobject_cast<QComboBox*>(
                                                                 list.tree->itemWidget(item, scene)) != nullptr; },
                                                10000))
                              ++dropDowns;
                      }
                      // The first rows again, as the user sees them after the last click.
                      QTreeWidgetItem* first = findItem(list.tree, names.front());
                      list.tree->scrollToItem(first);
                      (void)QTest::qWaitFor(
                          [&] {
                              return list.tree->viewport()->rect().contains(
                                  list.tree->visualItemRect(first).center());
                          },
                          10000);
                      QCoreApplication::processEvents();
                      saveScreen(std::string("stars_on_every_row_") + c.name);
                      window.close();
                  },
                  failure),
              0);
    EXPECT_EQ(failure, "");
    for (const std::string& m : missed) ADD_FAILURE() << m;
    if (*c.columns) {
        EXPECT_EQ(dropDowns, SHOTS) << "rows in view without their drop-down";
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, StarsOnEveryRowProgram,
                         ::testing::Values(Case{"default", ""},
                                           Case{"dropdown", "Name:7:0;Stars:4:0;Scene:5:110:Indoor:Outdoor:Studio;"
                                                            "Comment:7:0;Time:0:0;Duration:0:0"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
