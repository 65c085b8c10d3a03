// The issues list: one row per open issue, rows that keep their first text,
// closing that hides an issue for good and closes the dock with the last
// row, and texts shown as the UTF-8 they are stored in.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "core/misc/log.h"
#include "mainwindow/IssuesPanel.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace {

QLabel* rowText(IssuesPanel& panel, int id) {
    for (QWidget* row : panel.rows())
        if (row->property("IssueId").toInt() == id) return row->findChild<QLabel*>("text");
    return nullptr;
}
QToolButton* rowClose(IssuesPanel& panel, int id) {
    for (QWidget* row : panel.rows())
        if (row->property("IssueId").toInt() == id) return row->findChild<QToolButton*>("close");
    return nullptr;
}

// Ids of this suite's own; other suites' issues stay out of the way.
void hideOthers() {
    for (const auto& entry : getKeyedMessages())
        if (entry.first < 900) setKeyedMessageHidden(entry.first, true);
}

} // namespace

TEST(IssuesPanel, RowsKeepTheirFirstTextAndClosingHidesForGood) {
    mw_test::ensureApplication();
    hideOthers();
    storeKeyedMessage(901, "First", "%s", "the first issue");
    storeKeyedMessage(902, "Second", "%s", "Version 9.1 of Orvanti Viewer is available for <a href=\"https://example.org/\">download</a>.");
    storeKeyedMessage(903, "Path", "%s", "The plugin /tmp/M\xc3\xbcller/XPlugin.so could not be initialized");
    QDockWidget dock;
    auto* panel = new IssuesPanel(&dock);
    dock.setWidget(panel);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));

    struct RowCase {
        int id;
        QString text;
    };
    const RowCase rows[] = {{901, "the first issue"},
                            {903, QString::fromUtf8("The plugin /tmp/M\xc3\xbcller/XPlugin.so could not be initialized")}};
    for (const RowCase& c : rows) {
        QLabel* text = rowText(*panel, c.id);
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_EQ(text->text(), c.text);
        EXPECT_FALSE(getKeyedMessages().at(c.id).changed);
    }
    QLabel* link = rowText(*panel, 902);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains("<a href=\"https://example.org/\">"));
    mw_test::saveScreenshot(&dock, "issues_panel_rows");

    // Nothing new: nothing added. A new text for a shown issue: the row keeps
    // the old one.
    EXPECT_FALSE(panel->addIssueItem());
    storeKeyedMessage(901, "First", "%s", "a later text");
    EXPECT_FALSE(panel->addIssueItem());
    EXPECT_EQ(rowText(*panel, 901)->text(), "the first issue");

    // Closing rows; the last one closes the dock.
    for (int id : {901, 902}) {
        QTest::mouseClick(rowClose(*panel, id), Qt::LeftButton);
        EXPECT_EQ(rowText(*panel, id), nullptr) << id;
        EXPECT_TRUE(getKeyedMessages().at(id).hidden);
        EXPECT_TRUE(dock.isVisible());
    }
    QTest::mouseClick(rowClose(*panel, 903), Qt::LeftButton);
    EXPECT_TRUE(panel->rows().empty());
    EXPECT_FALSE(dock.isVisible());

    // Stored again, a hidden issue stays away; a new one shows.
    storeKeyedMessage(902, "Second", "%s", "again");
    EXPECT_FALSE(panel->addIssueItem());
    storeKeyedMessage(904, "Fourth", "%s", "a new one");
    EXPECT_TRUE(panel->addIssueItem());
    EXPECT_EQ(panel->rows().size(), 1u);
    EXPECT_NE(rowText(*panel, 904), nullptr);
}
