// The normal rectangle of a window geometry record as the toolkit writes it:
// read from records QWidget::saveGeometry made, and replaced so that
// QWidget::restoreGeometry takes the new one.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRect>
#include <QWidget>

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

} // namespace main_window_geometry
