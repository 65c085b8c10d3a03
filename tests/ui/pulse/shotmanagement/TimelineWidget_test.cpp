// The timeline driven as a user drives it: clicks and drags scrub, Ctrl and the
// wheel zoom, the wheel scrolls, a Shift-drag annotates a range through the
// marker dialog; and the layout it computes (pointed frames, tick step, labels).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <functional>
#include <string>

#include "FixtureShot.h"
#include "ShotManagementTestSupport.h"
#include "common/shot/Shot.h"
#include "io/shot/FileSystemDatabase.h"
#include "common/widgets/VellimSpinBox.h"
#include "shotmanagement/AnnotationDialog.h"
#include "shotmanagement/TimelineWidget.h"

using namespace sm_test;

namespace {

// Runs each test on a real TimelineWidget in a shown window, fed with Qt events, and reads the
// widget's fields and scene items back. Most expected numbers follow from one mapping: n visible
// frames over w pixels stand w / (n - 1) apart, so the first lies on the left edge and the last on
// the right. 100 frames over 500 px are about 5.05 px apart.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    // The active shot is global state, so it is cleared even when an ASSERT ends a test early;
    // otherwise the next test's timeline would start with this test's shot.
    void TearDown() override { Shot::makeActive(nullptr); }

    // A timeline of the given width over a shot of the given frames, laid out.
    std::unique_ptr<TimelineWidget> makeTimeline(int width, int frames) {
        auto t = std::make_unique<TimelineWidget>();
        // setScene() takes no ownership, so the view is made the scene's parent and deletes it.
        t->setScene(new QGraphicsScene(t.get()));
        // A frame or scroll bar would take pixels from the viewport. Without them the viewport is
        // exactly `width` wide, which the x positions in the tests rely on.
        t->setFrameStyle(0);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setFixedSize(width, TimelineWidget::STRIP_HEIGHT);
        // Qt holds back the resize event of a hidden widget until it is shown, so the widget is
        // shown before the frame count is set and the strip laid out.
        t->show();
        t->reset();
        t->setFrameCount(frames);
        t->setCurrentFrame(0);
        return t;
    }

    // Sends one wheel event to the viewport and returns whether the timeline accepted it, which
    // the tests read as "something changed". A delta of 120 is one notch: positive zooms in with
    // Ctrl and scrolls towards the first frame without it.
    bool wheel(TimelineWidget& t, int delta, Qt::KeyboardModifiers mods) {
        const QPointF pos(10, 10);
        QWheelEvent ev(pos, t.viewport()->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                       Qt::NoScrollPhase, false);
        // Qt events start out accepted; clearing the flag makes the return value depend on the
        // handler, and the loops that run until a step is refused need that to end.
        ev.setAccepted(false);
        QApplication::sendEvent(t.viewport(), &ev);
        return ev.isAccepted();
    }
};

// Clicks the real OK button, so the dialog closes by the route a user takes. The button box is
// found by its object name, which must stay "buttonBox".
void pressOk(AnnotationDialog* d) {
    d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
}

TEST_F(TimelineTest, PointedFrame) {
    struct Case {
        int width, frames, zoomSteps, x, frame;
    } cases[] = {
        {500, 100, 0, 0, 0},    {500, 100, 0, 2, 0},   {500, 100, 0, 3, 1},   {500, 100, 0, 250, 50},
        {500, 100, 0, 500, 99}, {500, 100, 0, -40, 0}, {500, 100, 0, 900, 99},
        // Five frames zoomed in as far as it goes lay out ten: the pointer past
        // the shot's end still names its last frame.
        {500, 5, 1, 111, 2},    {500, 5, 1, 250, 4},   {500, 5, 1, 499, 4},
    };
    for (const Case& c : cases) {
        auto t = makeTimeline(c.width, c.frames);
        for (int i = 0; i < c.zoomSteps; ++i) wheel(*t, 120, Qt::ControlModifier);
        EXPECT_EQ(t->pointedFrame(c.x), c.frame) << c.width << " px, " << c.frames << " frames, x " << c.x;
    }
}

TEST_F(TimelineTest, ClicksAndDragsScrub) {
    auto t = makeTimeline(500, 100);
    QSignalSpy spy(t.get(), &TimelineWidget::positionChanged);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 12));
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 12));
    // In a Qt move event the held button is in buttons(), and button() is NoButton. The event is
    // built by hand so that the left button counts as held during the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 12), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t->viewport(), &move);
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(45, 12));
    std::vector<int> frames;
    for (const QList<QVariant>& args : spy) frames.push_back(args.at(0).toInt());
    EXPECT_EQ(frames, (std::vector<int>{50, 1, 9}));
}

TEST_F(TimelineTest, CtrlWheelZoomStopsAtTenFramesAndAtOne) {
    auto t = makeTimeline(500, 100);
    t->setCurrentFrame(50);
    // Counts accepted steps only; the refused one ends the loop. The limit of 100 turns a zoom
    // that never stops into a failure instead of a hang.
    int steps = 0;
    while (wheel(*t, 120, Qt::ControlModifier)) ASSERT_LT(++steps, 100);
    EXPECT_FLOAT_EQ(t->zoom, 0.1f);
    EXPECT_EQ(t->visibleCount, 10);
    EXPECT_LE(t->firstFrame, 50);
    EXPECT_GT(t->firstFrame + t->visibleCount, 50) << "the current frame stays in view";
    // 0.9^21 is 0.109 and 0.9^22 is 0.098, so the 22nd step is cut to 0.1 and the 23rd changes
    // nothing.
    EXPECT_EQ(steps, 22) << "0.9 per step down to 10 frames";
    steps = 0;
    while (wheel(*t, -120, Qt::ControlModifier)) ASSERT_LT(++steps, 100);
    EXPECT_FLOAT_EQ(t->zoom, 1.0f);
    EXPECT_EQ(t->visibleCount, 100);
    EXPECT_EQ(t->firstFrame, 0);
    EXPECT_FALSE(wheel(*t, -120, Qt::ControlModifier)) << "a step that changes nothing is not accepted";
}

TEST_F(TimelineTest, WheelScrollsByATenthOfTheView) {
    auto t = makeTimeline(500, 100);
    EXPECT_FALSE(wheel(*t, -120, Qt::NoModifier)) << "nothing to scroll at full view";
    for (int i = 0; i < 5; ++i) wheel(*t, 120, Qt::ControlModifier); // 0.9^5: 59 frames
    ASSERT_EQ(t->visibleCount, 59);
    const int first = t->firstFrame;
    EXPECT_TRUE(wheel(*t, -120, Qt::NoModifier));
    // A tenth of 59 frames is 5 in whole frames, and the view can start no later than 100 - 59 =
    // 41.
    EXPECT_EQ(t->firstFrame, std::min(first + 5, 100 - 59));
    // Ends only because a scroll at the limit is not accepted.
    while (wheel(*t, -120, Qt::NoModifier)) {
    }
    EXPECT_EQ(t->firstFrame, 41) << "scrolling stops with the last frame at the right edge";
    while (wheel(*t, 120, Qt::NoModifier)) {
    }
    EXPECT_EQ(t->firstFrame, 0);
}

// The tick step is the smallest of 1, 2, 5, 10, 20, 50 and so on that leaves the ticks far enough
// apart. The cases close to the limit place it at 5 px: at 250 px a step of two gives 2 x 250 /
// 100 = 5.0 and passes, at 248 px it gives 4.96 and the step becomes 5.
TEST_F(TimelineTest, TickStepAndLabelThinning) {
    struct Case {
        int width, frames, tickStep;
    } cases[] = {
        {500, 100, 1},     {200, 100, 5},       {250, 100, 2},
        // 2 x 248 / 99 would pass, but steps of two are measured over 100.
        {248, 100, 5},     {500, 1000, 10},     {20000, 100000, 50},
        {1200, 60, 1},     {60, 5000, 500},
    };
    for (const Case& c : cases) {
        auto t = makeTimeline(c.width, c.frames);
        EXPECT_EQ(t->tickStep(), c.tickStep) << c.width << " px, " << c.frames << " frames";
        // Labels: multiples of the label step only, which is the tick's decade
        // times 1, 2 or 5 times a power of ten, and shown labels never overlap.
        const int m = t->labelStep();
        // The largest power of ten not above the tick step: 1 for a step of 5, 10 for 50, 100 for
        // 500.
        int decade = 1;
        while (decade * 10 <= c.tickStep) decade *= 10;
        // Strips the decade and then the trailing zeros, leaving the leading digit. With a tick
        // step of 5, a label step of 20 gives n = 20 and then 2.
        int n = m / decade;
        while (n % 10 == 0) n /= 10;
        EXPECT_TRUE(m % decade == 0 && (n == 1 || n == 2 || n == 5)) << "label step " << m;
        const std::vector<int> labels = t->labelNumbers();
        ASSERT_FALSE(labels.empty());
        for (int k : labels) EXPECT_EQ(k % m, 0) << k;
        std::vector<QRectF> boxes;
        for (QGraphicsItem* item : t->scene()->items(Qt::AscendingOrder))
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) boxes.push_back(text->sceneBoundingRect());
        // Ties the drawn text items to labelNumbers(): every simple text item in the scene must be
        // a label, so a new kind of text item there would break this count.
        ASSERT_EQ(boxes.size(), labels.size());
        // Scene order is stacking order, so the boxes are sorted by left edge before neighbours
        // are compared.
        std::sort(boxes.begin(), boxes.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
        // The edge labels are pushed inside the strip and the test pairs are of
        // the label spacing, not the very labels kept: allow a digit's overlap.
        for (size_t i = 2; i + 1 < boxes.size(); ++i)
            EXPECT_LE(boxes[i - 1].right(), boxes[i].left() + 3.0) << c.width << " px, label " << i;
    }
}

// The labels as drawn, left to right, stand at least a digit's width apart:
// the first and last ones, pushed inside the strip, included (the last two
// once read "145150", touching or 2 px apart).
TEST_F(TimelineTest, NoTwoLabelsOverlapAtAnyWidth) {
    // Measures the boxes actually drawn, the edge labels included, and stops at the first pair
    // that is too close, so a bad layout gives one message. Its ASSERT leaves only the lambda, and
    // the sweep goes on.
    auto check = [](TimelineWidget& t, const std::string& what) {
        std::vector<QGraphicsSimpleTextItem*> texts;
        for (QGraphicsItem* item : t.scene()->items(Qt::AscendingOrder))
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) texts.push_back(text);
        EXPECT_FALSE(texts.empty()) << what;
        if (texts.empty()) return;
        // The width of a digit in the labels' own font, as the reader sees it.
        const double digit = QFontMetricsF(texts.front()->font()).horizontalAdvance(QLatin1Char('0'));
        ASSERT_GT(digit, 1.0) << what;
        std::vector<QRectF> boxes;
        for (auto* text : texts) boxes.push_back(text->sceneBoundingRect());
        std::sort(boxes.begin(), boxes.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
        for (size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].left() - boxes[i - 1].right() < digit - 1e-6) {
                ADD_FAILURE() << what << ": labels " << i - 1 << " and " << i << " are "
                              << boxes[i].left() - boxes[i - 1].right() << " px apart, less than a digit (" << digit
                              << " px: " << boxes[i - 1].left() << ".." << boxes[i - 1].right() << " and "
                              << boxes[i].left() << ".." << boxes[i].right() << ")";
                return;
            }
    };
    // The demo shot's 150 frames at the window widths users meet, a sweep over
    // widths for it, and other shot lengths.
    for (int width : {811, 1280, 1920}) {
        auto t = makeTimeline(width, 150);
        check(*t, std::to_string(width) + " px, 150 frames");
    }
    auto t = makeTimeline(400, 150);
    // Reuses one widget for the whole sweep. Since check() looks at all the text in the scene,
    // labels left over from the previous layout would show up as overlaps.
    auto lay = [&](int width, int frames) {
        t->setFixedSize(width, TimelineWidget::STRIP_HEIGHT);
        t->setFrameCount(frames);
        t->layOut();
        check(*t, std::to_string(width) + " px, " + std::to_string(frames) + " frames");
    };
    for (int width = 120; width <= 2000; width += 11) lay(width, 150);
    for (int frames : {60, 999, 1000, 12345})
        for (int width : {246, 811, 1280, 1920}) lay(width, frames);
    // Zoomed in, the view starting inside the shot.
    for (int width : {811, 1280, 1920}) {
        auto z = makeTimeline(width, 150);
        z->setCurrentFrame(75);
        // Seven steps of 0.9 leave about 48% of the 150 frames; with frame 75 current, the view no
        // longer starts at frame 0.
        for (int i = 0; i < 7; ++i) {
            wheel(*z, 120, Qt::ControlModifier);
            check(*z, std::to_string(width) + " px, zoomed to " + std::to_string(z->visibleCount) + " frames from " +
                          std::to_string(z->firstFrame));
        }
    }
}

// Setting a point writes to the widget, the active shot and the metadata registry, which keeps it
// as text. If the two would cross, the other point is moved along, so in <= out holds after each
// call.
TEST_F(TimelineTest, InAndOutPointsKeepInBeforeOutAndReachTheMetadata) {
    MemoryShotOptions o;
    o.frames = 100;
    auto shot = makeMemoryShot(o);
    Shot::makeActive(shot);
    auto t = makeTimeline(500, 100);
    t->setInPoint(30);
    EXPECT_EQ(shot->inPoint, 30);
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(shot->shotId, "InPoint"), "30");
    EXPECT_TRUE(shot->needsSaving);
    t->setOutPoint(20);
    EXPECT_EQ(t->outPoint, 20);
    EXPECT_EQ(t->inPoint, 20) << "an out point before the in point moves the in point";
    t->setInPoint(60);
    EXPECT_EQ(t->outPoint, 60) << "an in point after the out point moves the out point";
    // A negative out point means none. It is stored as the largest int, so it still compares as
    // later than any in point.
    t->setOutPoint(-1);
    EXPECT_EQ(t->outPoint, TimelineWidget::OUT_POINT_UNSET);
    EXPECT_EQ(ShotMetaDataRegistry::instance().value(shot->shotId, "OutPoint"), "2147483647");
    EXPECT_TRUE(t->outMarker->toolTip().isEmpty());
    // With no out point the marker is parked at x = 2^31, far beyond the 500 px strip.
    EXPECT_EQ(t->outMarker->pos().x(), 2147483648.0);
    // Frames are stored from 0 and shown from 1, so in point 60 reads 61.
    EXPECT_EQ(t->inMarker->toolTip(), "In Marker at frame 61");

    // The live shot's points are never touched.
    Shot::makeActive(nullptr);
    // Without an active shot the call is ignored altogether: the widget keeps the 60 set earlier.
    t->setInPoint(5);
    EXPECT_EQ(t->inPoint, 60);
}

// Each jump lands outside the current view, which is what triggers centring. With v = 348, frame
// 700 starts the view at 526; frame 990 would start it at 816, but 1000 - 348 = 652 is the last
// possible start; frame 3 would give a negative start and is held at 0.
TEST_F(TimelineTest, AFrameOutsideTheViewCentresIt) {
    auto t = makeTimeline(500, 1000);
    for (int i = 0; i < 10; ++i) wheel(*t, 120, Qt::ControlModifier); // 348 frames
    const int v = t->visibleCount;
    t->setCurrentFrame(700);
    EXPECT_EQ(t->firstFrame, 700 - v / 2);
    t->setCurrentFrame(990);
    EXPECT_EQ(t->firstFrame, 1000 - v) << "clamped at the end";
    t->setCurrentFrame(3);
    EXPECT_EQ(t->firstFrame, 0);
    EXPECT_DOUBLE_EQ(t->currentLine->pos().x(), 3 * 500.0 / (v - 1));
}

// Markers are keyed by start frame. Of the two annotations on frame 10 the first added keeps the
// marker, so three annotations give two markers.
TEST_F(TimelineTest, AnnotationMarkersOnePerFrame) {
    MemoryShotOptions o;
    o.frames = 100;
    auto shot = makeMemoryShot(o);
    shot->addAnnotation(10, "a", 5, {1, 0, 0});
    shot->addAnnotation(10, "b", 2, {0, 1, 0});
    shot->addAnnotation(40, "c", 0, {0, 0, 1});
    Shot::makeActive(shot);
    auto t = makeTimeline(500, 100);
    ASSERT_EQ(t->markers.size(), 2u);
    EXPECT_EQ(t->markers.at(10).text, "a");
    // Five frames of 5.05 px plus 5 px give about 30.3 px.
    EXPECT_NEAR(t->markers.at(10).item->sceneBoundingRect().width(), 5 * 500.0 / 99 + 5, 1.5);
    ShotAnnotation c;
    // Only the start frame is filled in; removal needs neither the text nor the length.
    c.start = 40;
    t->removeAnnotationMarker(c);
    EXPECT_EQ(t->markers.size(), 1u);
}

TEST_F(TimelineTest, ShiftDragAnnotatesARangeThatSurvivesWritingAndReading) {
    QTemporaryDir dir;
    FixtureShotTruth truth;
    std::string error;
    const std::string path = dir.path().toStdString() + "/shot";
    ASSERT_TRUE(makeFixtureShot(path, orvanti_test::sourceDir() + "/resources/Ravarid/data", truth, error)) << error;
    auto shot = std::make_shared<Shot>();
    // The project scan files each shot's meta.txt under its id before it opens.
    const shotid_t id = 0x7e57000000000001ULL;
    ASSERT_TRUE(ShotMetaDataRegistry::instance().readFile(id, path + "/meta.txt"));
    ASSERT_TRUE(shot->metaData(path, id, true, false));
    // Drops whatever annotations the fixture came with, so the counts below cover only the dragged
    // one.
    shot->annotations.clear();
    Shot::makeActive(shot);
    auto t = makeTimeline(500, 100);
    QSignalSpy saving(t.get(), &TimelineWidget::setNeedsSaving);

    // Must be set up before the release: the dialog is opened and answered inside that mouse
    // event, and the results are checked right after it.
    onNextAnnotationDialog([](AnnotationDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Set Marker");
        EXPECT_EQ(d->startFrame->value(), 10);
        EXPECT_EQ(d->endFrame->value(), 20);
        d->name->setText("stride");
        pressOk(d);
    });
    // Shown frames 10 and 20 lie under x 45 and 96.
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(45, 12));
    QMouseEvent move(QEvent::MouseMove, QPointF(96, 12), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(t->viewport(), &move);
    EXPECT_TRUE(t->rangeBracket) << "the bracket follows the drag";
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(96, 12));
    EXPECT_EQ(t->rangeAnchor, -1);
    EXPECT_FALSE(t->rangeBracket);
    EXPECT_EQ(saving.count(), 1);
    ASSERT_EQ(shot->annotations.size(), 1u);
    EXPECT_EQ(shot->annotations.begin()->first, 9);
    // The length is the distance between the ends, not a count of frames: stored frames 9 to 19
    // give 10.
    EXPECT_EQ(shot->annotations.begin()->second.length, 10);
    EXPECT_EQ(t->markers.count(9), 1u);

    ASSERT_TRUE(shot->write(path));
    // annotations.txt read by a reader of its own: start, text, length, colour.
    const std::string script = "python3 -c \"import sys\nrows=[l.rstrip('\\n').split('\\t') for l in open(sys.argv[1])]\n"
                               "print(';'.join('%s,%s,%s' % (r[0], r[1], r[2]) for r in rows))\" '" +
                               path + "/annotations.txt'";
    FILE* p = popen(script.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    // popen() starts a shell and succeeds even when python3 is absent, so a missing interpreter
    // shows only in the exit status returned here.
    const int status = pclose(p);
    if (status != 0) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    EXPECT_EQ(std::string(buf, n), "9,stride,10\n");

    auto reread = std::make_shared<Shot>();
    // Reads the file back under a new id, so the second shot cannot pick up the registry entry
    // filled for the first.
    ASSERT_TRUE(ShotMetaDataRegistry::instance().readFile(id + 1, path + "/meta.txt"));
    ASSERT_TRUE(reread->metaData(path, id + 1, true, false));
    ASSERT_EQ(reread->annotations.size(), 1u);
    EXPECT_EQ(reread->annotations.begin()->second.start, 9);
    EXPECT_EQ(reread->annotations.begin()->second.length, 10);
    EXPECT_EQ(reread->annotations.begin()->second.text, "stride");
}

// The text is entered before the dialog is rejected, which shows that a filled-in name alone saves
// nothing. The release must still reset the anchor to -1, or the abandoned range would stay open.
TEST_F(TimelineTest, CancelledRangeLeavesNoMarkAndClearsTheAnchor) {
    MemoryShotOptions o;
    o.frames = 100;
    auto shot = makeMemoryShot(o);
    Shot::makeActive(shot);
    auto t = makeTimeline(500, 100);
    QSignalSpy saving(t.get(), &TimelineWidget::setNeedsSaving);
    onNextAnnotationDialog([](AnnotationDialog* d) {
        d->name->setText("x");
        d->reject();
    });
    QTest::mousePress(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(45, 12));
    QTest::mouseRelease(t->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(96, 12));
    EXPECT_EQ(saving.count(), 0);
    EXPECT_TRUE(shot->annotations.empty());
    EXPECT_EQ(t->rangeAnchor, -1);
}

// Every range is recorded, but one with both flags off gets no scene item. In the drawn ones the
// sixth argument sets the stacking, 0 giving z -10 and 1 giving -9, so later ranges lie on top and
// all stay below items at the default z of 0.
TEST_F(TimelineTest, PoseRangesDrawOnlyWithAFlag) {
    auto t = makeTimeline(500, 100);
    t->addPoseRange(0, 49, 1, 0, 0, 0, true, true);
    t->addPoseRange(60, 99, 0, 1, 0, 1, true, false);
    t->addPoseRange(0, 99, 0, 0, 1, 2, false, false);
    ASSERT_EQ(t->poseRanges.size(), 3u);
    EXPECT_TRUE(t->poseRanges[0].item);
    EXPECT_EQ(t->poseRanges[0].item->zValue(), -10);
    EXPECT_EQ(t->poseRanges[1].item->zValue(), -9);
    EXPECT_FALSE(t->poseRanges[2].item);
    const QRectF r = t->poseRanges[1].item->sceneBoundingRect();
    // A range starts half a frame before its first frame: 59.5 x 5.05 is about 300.5 px.
    EXPECT_NEAR(r.left(), (60 - 0.5) * 500.0 / 99, 1.0);
    EXPECT_NEAR(r.top(), 4.0, 1.0);
    t->clearPoseRanges();
    EXPECT_TRUE(t->poseRanges.empty());
}

} // namespace
