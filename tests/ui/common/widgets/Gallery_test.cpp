// The shared widgets side by side in the dark style, saved as a picture to
// look at (screenshots/widget_gallery.png beside the test binary).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/widgets/FoldableGroupBox.h"
#include "common/widgets/SearchBox.h"
#include "common/widgets/StarsItemDelegate.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimKeySequenceWidget.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "ui/common/framework/ui_testutil.h"

// The panel is a stack object and the Qt parent of the widgets, so leaving the test deletes them.
// The checks at the end are few because the picture is meant for the eye.
TEST(WidgetGallery, AllSharedWidgetsInTheDarkStyle) {
    QWidget panel;
    panel.setObjectName("gallery");
    panel.setStyleSheet("QWidget#gallery { background: #282828; } QWidget { color: #c8c8c8; font-family: 'Roboto "
                        "Condensed'; font-size: 9pt; } QLineEdit, QAbstractSpinBox, QComboBox { background: #1e1e1e; "
                        "border: 1px solid #404040; padding: 2px; } QGroupBox { border: 1px solid #404040; "
                        "margin-top: 1ex; } QListWidget, QTableView { background: #202020; }");
    panel.resize(360, 640);
    auto* column = new QVBoxLayout(&panel);

    auto* search = new SearchBox(&panel, "dark");
    search->setPlaceholderText("Search");
    column->addWidget(search);

    auto* group = new FoldableGroupBox(&panel);
    auto* form = new QFormLayout(group);
    auto* spin = new VellimSpinBox(group);
    spin->setRange(0, 100);
    // The first value set becomes the default that the reset button goes back to, so 25 has to be
    // set before 40.
    spin->setValue(25);
    spin->setValue(40); // differs from its default: the reset button shows
    form->addRow("Smoothing:", spin);
    auto* dspin = new VellimDoubleSpinBox(group);
    // Value and default are equal here, so this box has no reset button to show, unlike the one
    // above.
    dspin->setValueAndDefault(1.0, 1.0);
    form->addRow("Scale:", dspin);
    auto* combo = new VellimComboBox(group, "+X;-X;+Y;-Y;+Z;-Z", ';');
    combo->setCurrentIndex(2);
    form->addRow("Up axis:", combo);
    auto* slider = new VellimSlider(Qt::Horizontal, group);
    slider->setRange(0, 10);
    slider->setValue(3.25);
    form->addRow("Opacity:", slider);
    auto* keys = new VellimKeySequenceWidget(group);
    keys->setKeySequence(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    form->addRow("Shortcut:", keys);
    group->setTitle("Settings");
    // A group starts folded; the second one below gets no such call and is expected closed at the
    // end.
    group->open(true);
    column->addWidget(group);

    auto* folded = new FoldableGroupBox(&panel);
    auto* foldedLayout = new QVBoxLayout(folded);
    foldedLayout->addWidget(new QLabel("hidden while folded"));
    folded->setTitle("Advanced");
    column->addWidget(folded);

    // One slider on either side of level 1: 0.4 gives value 60 and peak 0.7, 1.3 gives value 150
    // and peak 1.6.
    for (float level : {0.4f, 1.3f}) {
        auto* face = new VellimFaceSlider(&panel);
        face->setRange(0, 200);
        face->setValueBlocked(level > 1 ? 150 : 60, true);
        face->level = level;
        face->peakLevel = level + 0.3f;
        face->setCaption(level > 1 ? "jawOpen" : "browInnerUp");
        face->setFixedHeight(18);
        column->addWidget(face);
    }

    auto* list = new QListWidget(&panel);
    // setItemDelegate does not take ownership, so the list is passed as parent to have the
    // delegate deleted with it.
    auto* delegate = new VellimItemDelegate(list);
    delegate->splitPixmap(QIcon(":/Ravarid/reset.png").pixmap(32, 32), false);
    delegate->splitPixmap(QIcon(":/Ravarid/trash.png").pixmap(32, 32), false);
    list->setItemDelegate(delegate);
    for (const char* name : {"walk_01", "run_02", "jump_03"})
        list->addItem(delegate->makeListItem(name, VellimItemDelegate::BUTTONS_SHOWN));
    auto* rated = new QListWidgetItem("4");
    // The display mode is set per row through this role, which lets a row of stars stand among
    // rows with buttons under one delegate.
    rated->setData(VellimItemDelegate::DISPLAY_MODE_ROLE, VellimItemDelegate::STARS_DISPLAY);
    list->addItem(rated);
    list->setFixedHeight(110);
    column->addWidget(list);

    // Declared after the panel, so it is destroyed first; setModel takes no ownership, and a Qt
    // view whose model goes away falls back to an empty one.
    QStandardItemModel model(3, 2);
    for (int r = 0; r < 3; ++r) {
        model.setData(model.index(r, 0), QString("shot %1").arg(r + 1));
        model.setData(model.index(r, 0), 2, Qt::UserRole);
        // Column 1 carries no text, just the rating for its delegate: 0, 2 and 4 for the three
        // rows.
        model.setData(model.index(r, 1), r * 2, StarsItemDelegate::RATING_ROLE);
    }
    auto* table = new QTableView(&panel);
    table->setModel(&model);
    table->setItemDelegateForColumn(1, new StarsItemDelegate(table));
    table->setColumnWidth(1, 120);
    table->setFixedHeight(110);
    column->addWidget(table);

    panel.show();
    // A window not yet exposed may not have been laid out and painted, so the picture waits for
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QString path = uitest::saveScreenshot(&panel, "widget_gallery");
    // Read back from disk: a file that could not be written or decoded gives a null image.
    EXPECT_FALSE(QImage(path).isNull());
    EXPECT_FALSE(spin->resetButton()->isHidden());
    EXPECT_FALSE(folded->isOpen());
}
