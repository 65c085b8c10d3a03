/*
 * Exercises two item delegates in two ways: by painting a cell into an image and testing single
 * pixels, and by sending mouse and key events and watching signals. The painting tests call the
 * delegate's paint directly, with a style option from optionFor and a white canvas, so no window
 * is needed. The clicking tests on rows and cells show a real view and wait until it is exposed,
 * since the positions they aim at come from its layout. Button positions are taken from the
 * delegate's own buttonRect, which keeps painting and hit testing tied to the same geometry.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>

#include "common/widgets/StarsItemDelegate.h"
#include "common/widgets/VellimItemDelegate.h"
#include "ui/common/framework/ui_testutil.h"

namespace {

constexpr int H = 40; // row height of the painted cells

// Both text roles are black so that whatever is painted in them counts as dark on the white
// canvas. The extra state is how a caller adds a condition such as the mouse being over the row.
QStyleOptionViewItem optionFor(const QRect& rect, QStyle::State extra = QStyle::State_None) {
    QStyleOptionViewItem option;
    option.rect = rect;
    option.state = QStyle::State_Enabled | QStyle::State_Active | extra;
    option.palette.setColor(QPalette::Text, Qt::black);
    option.palette.setColor(QPalette::HighlightedText, Qt::black);
    return option;
}

// Coordinates are truncated to whole pixels, so callers should aim at the middle of a shape and
// not at its edge.
bool dark(const QImage& image, double x, double y) { return qGray(image.pixel(int(x), int(y))) < 128; }

// A new QImage holds undefined pixels, so the fill is needed before any pixel is compared. The
// width of 260 leaves room for five stars 40 pixels apart.
QImage blank() {
    QImage image(260, H, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

QPixmap solid(QColor colour, int w = 16, int h = 16) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

} // namespace

TEST(StarRatings, FilledStarsInBothDelegates) {
    for (int rating : {0, 3, 5}) {
        SCOPED_TRACE(rating);
        // The shot list's delegate: stars 0.7 row heights apart.
        QStandardItemModel model(1, 2);
        // The value 2 in column 0 makes this a row that gets stars; the rating itself sits in
        // column 1, the painted cell.
        model.setData(model.index(0, 0), 2, Qt::UserRole);
        model.setData(model.index(0, 1), rating, StarsItemDelegate::RATING_ROLE);
        StarsItemDelegate stars;
        QImage a = blank();
        {
            // The inner scope ends the painter before the image is read or saved.
            QPainter p(&a);
            stars.paint(&p, optionFor(QRect(0, 0, 260, H)), model.index(0, 1));
        }
        // The panels' delegate: stars one row height apart.
        QStandardItemModel other(1, 1);
        other.setData(other.index(0, 0), rating, Qt::DisplayRole);
        other.setData(other.index(0, 0), VellimItemDelegate::STARS_DISPLAY, VellimItemDelegate::DISPLAY_MODE_ROLE);
        VellimItemDelegate item;
        QImage b = blank();
        {
            QPainter p(&b);
            item.paint(&p, optionFor(QRect(0, 0, 260, H)), other.index(0, 0));
        }
        // Samples the centre of each star: near x 14, 42, 70, 98 and 126 in the first image, and
        // 20, 60, 100, 140 and 180 in the second. With rating 3 the first three must be dark and
        // the last two light.
        for (int j = 1; j <= 5; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(dark(a, (j - 1) * 0.7 * H + 0.35 * H, 0.5 * H), j <= rating);
            EXPECT_EQ(dark(b, (j - 1) * H + 0.5 * H, 0.5 * H), j <= rating);
        }
        if (rating == 3) {
            a.save(QCoreApplication::applicationDirPath() + "/stars_shotlist.png");
            b.save(QCoreApplication::applicationDirPath() + "/stars_panels.png");
        }
    }
}

TEST(StarRatings, OnlyShotRowsGetStars) {
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, 0), 0, Qt::UserRole); // a directory row
    model.setData(model.index(0, 1), 5, StarsItemDelegate::RATING_ROLE);
    StarsItemDelegate stars;
    QImage a = blank();
    {
        QPainter p(&a);
        stars.paint(&p, optionFor(QRect(0, 0, 260, H)), model.index(0, 1));
    }
    // The first star's centre is enough, because any rating from 1 up would darken it.
    EXPECT_FALSE(dark(a, 0.35 * H, 0.5 * H));
}

TEST(StarRatings, AClickGivesTheRatingUnderIt) {
    StarsItemDelegate stars;
    QSignalSpy spy(&stars, &StarsItemDelegate::ratingChanged);
    struct Case {
        int x;
        int rating;
    };
    // Cell at x 100, rows 20 high: one star per 14 pixels.
    const Case cases[] = {{99, -1}, {100, 1}, {113, 1}, {114, 2}, {155, 4}, {169, 5}, {170, -1}, {400, -1}};
    QStandardItemModel model(1, 1);
    int emitted = 0;
    // The star is the offset from the cell divided by 14, rounded down, plus one: x 113 gives 13 /
    // 14, star 1, while x 114 starts star 2. At x 170 the offset of 70 is past the fifth star, so
    // the result is -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(c.x, 5), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        EXPECT_EQ(stars.clickRating(&click, 100, 80, 20, model.index(0, 0)), c.rating);
        if (c.rating > 0) {
            ++emitted;
            ASSERT_EQ(spy.count(), emitted);
            EXPECT_EQ(spy.last().at(1).toInt(), c.rating);
        }
    }
    // Misses must emit nothing; this also covers the two misses at the end of the table, after the
    // last count inside the loop.
    EXPECT_EQ(spy.count(), emitted);
}

TEST(RowButtons, TheRightmostOfThreeReportsTwo) {
    QListWidget list;
    list.resize(300, 200);
    // A view does not own its item delegate, so the list is made its parent and deletes it.
    auto* delegate = new VellimItemDelegate(&list);
    delegate->splitPixmap(solid(Qt::red), false);
    delegate->splitPixmap(solid(Qt::green), false);
    delegate->splitPixmap(solid(Qt::blue), false);
    list.setItemDelegate(delegate);
    list.addItem(delegate->makeListItem("with buttons", VellimItemDelegate::BUTTONS_SHOWN));
    list.addItem(delegate->makeListItem("without", 0));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy spy(delegate, &VellimItemDelegate::buttonClicked);

    const QRect row = list.visualItemRect(list.item(0));
    // Buttons are numbered in the order of the splitPixmap calls, from left to right. Starting
    // with 2 shows that the number does not depend on earlier clicks.
    for (int button : {2, 0, 1}) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          delegate->buttonRect(row, button, 1).center());
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.last().at(0).toInt(), button);
        EXPECT_EQ(spy.last().at(1).value<QModelIndex>().row(), 0);
    }
    EXPECT_GT(delegate->buttonRect(row, 2, 1).left(), delegate->buttonRect(row, 1, 1).right());
    // A row without the button bit ignores clicks in their place.
    const int before = spy.count();
    const QRect second = list.visualItemRect(list.item(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, delegate->buttonRect(second, 2, 1).center());
    EXPECT_EQ(spy.count(), before);
    uitest::saveScreenshot(&list, "row_buttons");
}

TEST(RowButtons, HoverOnlyButtonsShowUnderTheMouseAndItemPicturesReplaceTheirOwn) {
    VellimItemDelegate delegate;
    delegate.splitPixmap(solid(Qt::red), false);
    delegate.splitPixmap(solid(Qt::blue), true);
    QListWidget list;
    // The pictures go by button number: the null one leaves button 0 with the delegate's red, the
    // green one replaces blue on button 1.
    QListWidgetItem* item =
        delegate.makeListItem("row", VellimItemDelegate::BUTTONS_SHOWN, {QPixmap(), solid(Qt::green)});
    list.addItem(item);
    // The hover-only bit was not passed to makeListItem; it appears because button 1 was
    // registered with true.
    EXPECT_EQ(item->data(VellimItemDelegate::BUTTON_STATE_ROLE).toInt(),
              VellimItemDelegate::BUTTONS_SHOWN | VellimItemDelegate::BUTTONS_HOVER_ONLY);
    const QModelIndex index = list.model()->index(0, 0);
    const QRect rect(0, 0, 260, 24);

    // Paints the row afresh for each query and returns the pixel at the button's centre, so white
    // means that the button was not drawn. The painter is ended by hand because it is still in
    // scope when the pixel is read.
    auto colourAt = [&](QStyle::State state, int button) {
        QImage image(260, 24, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        delegate.paint(&p, optionFor(rect, state), index);
        p.end();
        return QColor(image.pixel(delegate.buttonRect(rect, button, 2).center()));
    };
    EXPECT_EQ(colourAt(QStyle::State_None, 0), QColor(Qt::red));
    EXPECT_EQ(colourAt(QStyle::State_None, 1), QColor(Qt::white));
    EXPECT_EQ(colourAt(QStyle::State_MouseOver, 1), QColor(Qt::green));

    // A null pixmap takes the item's own picture away, and the delegate's blue shows again.
    delegate.setListItemButtonPixmap(item, 1, QPixmap());
    EXPECT_EQ(colourAt(QStyle::State_MouseOver, 1), QColor(Qt::blue));
    delegate.setListItemButtonPixmap(item, 7, solid(Qt::black)); // no such button: ignored
    EXPECT_FALSE(item->data(VellimItemDelegate::BUTTON_PIXMAP_ROLE + 7).isValid());
}

TEST(RowButtons, ALockedColumnOpensNoEditor) {
    QTableWidget table(1, 3);
    auto* delegate = new VellimItemDelegate(&table);
    table.setItemDelegate(delegate);
    delegate->setColumnEditable(1, false);
    for (int c = 0; c < 3; ++c) table.setItem(0, c, new QTableWidgetItem(QString("cell %1").arg(c)));
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QApplication::setActiveWindow(&table);
    // The cast picks the overload of editingFinished that carries two ints, here row and column.
    QSignalSpy finished(delegate, static_cast<void (VellimItemDelegate::*)(int, int)>(
                                      &VellimItemDelegate::editingFinished));

    // A plain click goes first so that the cell is already the pressed one when the double click
    // arrives, as with a real mouse.
    auto doubleClick = [&](int column) {
        const QRect cell = table.visualItemRect(table.item(0, column));
        QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };
    // Visibility is tested as well as existence, since a closed editor can linger as a child until
    // the event loop deletes it.
    auto editing = [&] {
        auto* editor = table.viewport()->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    };
    doubleClick(1);
    EXPECT_FALSE(editing());

    // Columns never named stay editable, and the end of the edit names its cell.
    doubleClick(2);
    ASSERT_TRUE(editing());
    auto* editor = table.viewport()->findChild<QLineEdit*>();
    // Selecting everything makes the typed x replace "cell 2" instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "x");
    QTest::keyClick(editor, Qt::Key_Return);
    // The view closes the editor from the event loop.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(finished.at(0).at(1).toInt(), 2);
    EXPECT_EQ(table.item(0, 2)->text(), "x");
}
