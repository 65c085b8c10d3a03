// The whole program paused on the demo walk, maximised: the window is composed
// only for what changed. A composition is an update request of the window that
// paints something (a request with nothing dirty flushes nothing), or a paint
// outside any request; they are counted between the window's own status
// ticks, so the stretch follows the program's clock however loaded the
// machine is.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/pulse/PulseTestSupport.h"
#include "mainwindow/Recorder.h"

using namespace pulse_test;

namespace {

// Counts the window's compositions and names the widgets painted in them.
class CompositionCounter : public QObject {
public:
    explicit CompositionCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~CompositionCounter() override { qApp->removeEventFilter(this); }
    int compositions = 0;
    std::map<std::string, int> painted;

    std::string paintedText() const {
        std::string text;
        for (const auto& p : painted) text += "\n  " + std::to_string(p.second) + " x " + p.first;
        return text;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest && o == window_) ++requests_;
        if (e->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->window() == window_) {
                if (paintedRequest_ != requests_) ++compositions;
                paintedRequest_ = requests_;
                std::string name = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
                if (QWidget* parent = w->parentWidget())
                    name += " in " + std::string(parent->metaObject()->className()) + " " +
                            parent->objectName().toStdString();
                ++painted[name];
            }
        }
        return false;
    }

private:
    QWidget* window_;
    int requests_ = 0, paintedRequest_ = -1;
};

// The compositions between each of the next `ticks` status ticks (the one
// that starts the stretch not counted), in order.
std::vector<int> compositionsPerTick(Recorder& window, int ticks, std::string& painted, std::string& failure) {
    std::vector<int> counts;
    std::unique_ptr<CompositionCounter> counter;
    int last = 0;
    const QMetaObject::Connection tick = QObject::connect(&window.statusTimer, &QTimer::timeout, [&] {
        // Called after the window's own tick: what the tick changes is
        // composed afterwards and counts in the interval the tick starts.
        if (!counter) {
            counter = std::make_unique<CompositionCounter>(&window);
            return;
        }
        counts.push_back(counter->compositions - last);
        last = counter->compositions;
    });
    if (!QTest::qWaitFor([&] { return int(counts.size()) >= ticks; }, 30000 + 5000 * ticks))
        failure = "the status ticks stopped after " + std::to_string(counts.size());
    QObject::disconnect(tick);
    if (counter) painted = counter->paintedText();
    return counts;
}

std::string countsText(const std::vector<int>& counts) {
    std::string text;
    for (int c : counts) text += (text.empty() ? "" : " ") + std::to_string(c);
    return text;
}

struct Seen {
    std::string failure;
    std::vector<int> still, blinking;
    std::string stillPainted, blinkingPainted;
};

void watchPaused(Recorder& window, Seen& o) {
    auto fail = [&](const std::string& why) {
        o.failure = why;
        window.close();
    };
    window.showMaximized();
    // Without a window manager nothing maximises the window: it takes the
    // screen as a maximised window would.
    if (window.screen() && window.size() != window.screen()->availableGeometry().size())
        window.setGeometry(window.screen()->availableGeometry());
    const std::string active = activate(window);
    if (!active.empty()) return fail(active);
    const std::string opening = openListedShot(window, "walk");
    if (!opening.empty()) return fail(opening);
    if (shownFrame() < 0 && waitForFrameChange(-1) < 0) return fail("the walk shows no frame");

    // The opening's own paints settle within a tick or two; the stretch
    // then starts at a tick.
    std::string settling;
    compositionsPerTick(window, 2, settling, o.failure);
    if (!o.failure.empty()) return fail(o.failure);
    o.still = compositionsPerTick(window, 5, o.stillPainted, o.failure);
    if (!o.failure.empty()) return fail(o.failure);

    // Hidden actors: the "Hidden" button blinks once a second.
    QAction* hide = window.actions.count("actionHide_Skeleton") ? window.actions["actionHide_Skeleton"] : nullptr;
    if (!hide) return fail("no Hide Skeleton action");
    hide->trigger();
    if (!window.hiddenSkeletonsButton->isVisible()) return fail("the Hidden button does not show");
    compositionsPerTick(window, 2, settling, o.failure);
    if (!o.failure.empty()) return fail(o.failure);
    o.blinking = compositionsPerTick(window, 5, o.blinkingPainted, o.failure);
    window.close();
}

TEST(PausedWindow, ComposesOnlyWhatChangesAtMostOnceATickWhileAnItemBlinks) {
    DemoStart demo;
    if (!demo.hasDisplay()) GTEST_SKIP() << "needs an X display";
    ASSERT_FALSE(demo.project.empty()) << demo.error;
    Seen o;
    ASSERT_EQ(runProgramOnProject(demo.project, [&](Recorder& window) { watchPaused(window, o); }, o.failure), 0);
    ASSERT_EQ(o.failure, "");

    ASSERT_EQ(o.still.size(), 5u);
    int still = 0;
    for (int c : o.still) still += c;
    EXPECT_EQ(still, 0) << "compositions per status tick with nothing changing: " << countsText(o.still)
                        << "; painted:" << o.stillPainted;

    ASSERT_EQ(o.blinking.size(), 5u);
    int blinks = 0;
    for (int c : o.blinking) {
        EXPECT_LE(c, 1) << "compositions per status tick while the Hidden button blinks: " << countsText(o.blinking)
                        << "; painted:" << o.blinkingPainted;
        blinks += c;
    }
    // The blink itself reaches the screen.
    EXPECT_GE(blinks, 3) << countsText(o.blinking);
}

} // namespace
