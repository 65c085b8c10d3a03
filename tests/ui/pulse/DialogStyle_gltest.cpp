// The dialogs a user opens from the main window's menus and keys, on the demo
// shot: each is drawn in the window's dark sheet (a dialog made without a
// parent fell back to the light system style), and every link in it reads on
// its background.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mainwindow/Recorder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/PulseTestSupport.h"

using namespace pulse_test;

namespace {

double meanGrey(const QImage& grabbed) {
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.width() == 0 || image.height() == 0) return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    return sum / (double(image.width()) * double(image.height()));
}

// The relative luminance of a colour and the contrast of two, as the web's
// accessibility rules define them.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Seen {
    std::string action;
    bool opened = false;
    double grey = -1;
    int links = 0;
    double worstLinkContrast = 100;
    std::string worstLink;
};

// Measures the first top-level dialog that was not open before, then closes
// it; from a timer, since a modal dialog runs its own loop inside the trigger.
void watchForNewDialog(const QSet<QWidget*>& before, Seen& seen, const std::string& screenshot) {
    auto* timer = new QTimer();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, before, &seen, screenshot] {
        QDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !before.contains(w)) dialog = d;
        if (!dialog || !QTest::qWaitForWindowExposed(dialog, 10000)) return;
        timer->stop();
        timer->deleteLater();
        QApplication::processEvents();
        seen.opened = true;
        seen.grey = meanGrey(dialog->grab().toImage());
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains("<a ")) continue;
            ++seen.links;
            // What is behind the link: the label as drawn, mostly background.
            const double grey = meanGrey(label->grab().toImage());
            const QColor behind = QColor(int(grey), int(grey), int(grey));
            const double c = contrast(label->palette().color(QPalette::Link), behind);
            if (c < seen.worstLinkContrast) {
                seen.worstLinkContrast = c;
                seen.worstLink = label->text().left(80).toStdString();
            }
        }
        mw_test::saveScreenshot(dialog, screenshot);
        dialog->reject();
    });
    timer->start();
}

} // namespace

TEST(DialogStyle, EveryDialogOfTheMenusIsDarkAndItsLinksRead) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    struct Case {
        const char* action;   // the action's object name
        const char* shortcut; // pressed instead of triggering, when set
        const char* screenshot;
    };
    const Case cases[] = {
        {"actionExport_In_to_Out", "Ctrl+E", "dialog_export_as_new_shot"},
        {"actionExport_Video", nullptr, "dialog_export_video"},
        {"action_ExportSettings", nullptr, "dialog_export_settings"},
        {"showShortcutEditor", nullptr, "dialog_shortcuts"},
        {"actionPlugins", nullptr, "dialog_panels"},
        {"actionAbout", nullptr, "dialog_about"},
    };
    std::vector<Seen> seen(std::size(cases));
    std::string failure;
    ASSERT_EQ(runProgramOnProject(
                  demo.project,
                  [&](Recorder& window) {
                      auto fail = [&](const std::string& why) {
                          failure = why;
                          window.close();
                      };
                      window.resize(1260, 900);
                      window.activateWindow();
                      if (!QTest::qWaitForWindowActive(&window, 30000)) return fail("the window did not become active");
                      if (const std::string opening = openListedShot(window, "walk"); !opening.empty())
                          return fail(opening);
                      for (size_t i = 0; i < std::size(cases); ++i) {
                          const Case& c = cases[i];
                          seen[i].action = c.action;
                          QAction* action = window.findChild<QAction*>(c.action);
                          if (!action) return fail(std::string("no action ") + c.action);
                          QSet<QWidget*> before;
                          for (QWidget* w : QApplication::topLevelWidgets())
                              if (w->isVisible()) before.insert(w);
                          watchForNewDialog(before, seen[i], c.screenshot);
                          if (c.shortcut) {
                              window.activateWindow();
                              if (!QTest::qWaitForWindowActive(&window, 30000))
                                  return fail("the window did not become active again");
                              QTest::keySequence(&window, QKeySequence(c.shortcut));
                          } else {
                              action->trigger();
                          }
                          // A dialog shown without its own loop is measured here.
                          QElapsedTimer waited;
                          waited.start();
                          while (!seen[i].opened && waited.elapsed() < 30000) QTest::qWait(20);
                      }
                      window.close();
                  },
                  failure),
              0);
    ASSERT_EQ(failure, "");
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.action);
        ASSERT_TRUE(s.opened) << "no dialog opened";
        // The sheet's backgrounds are #202020 to #383838; the light system
        // style draws at about 240.
        EXPECT_LT(s.grey, 90.0) << "the dialog is drawn light";
        if (s.links) {
            EXPECT_GE(s.worstLinkContrast, 4.5) << "a link reads badly: " << s.worstLink;
        }
    }
    EXPECT_GT(seen.back().links, 0) << "About shows no links";
}
