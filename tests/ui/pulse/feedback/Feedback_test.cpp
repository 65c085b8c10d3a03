// The feedback panel in a test-built main window: curves offered from the
// chart handed in, elements added for them (one per curve, a second add
// replacing the first), removed with the row button, and "feedbacks.settings"
// holding exactly the documented two lines per element after every change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/chart/Chart.h"
#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/VellimMutex.h"
#include "feedback/CWPluginFeedback.h"
#include "mainwindow/Recorder.h"
#include "ui/pulse/MainWindowSupport_testutil.h"

namespace {

// Drives the panel through its widgets and checks each change in the list rows and in the text of
// the settings file. FeedbackWindow points the data directory at a temporary folder, builds a main
// window with the feedback panel added and holds both for one test. The first test is one long
// sequence in which every step starts from the elements and widget values left by the step before;
// the second covers the colour dialog alone. File text is compared exactly, and a file that cannot
// be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets each curveId field itself; shot 0, axis 7 and group 0 come back in the id lines the tests
// expect.
Curve_p curve(int type, int id, int id2nd, int skel, int side, const std::string& name) {
    auto c = std::make_shared<Curve>(type, id, id2nd, ChartColor(255, 0, 0), name);
    c->curveId.curveType = type;
    c->curveId.id = id;
    c->curveId.id2nd = id2nd;
    c->curveId.skelId = skel;
    c->curveId.shotId = 0;
    c->curveId.axis = 7;
    c->curveId.group = 0;
    c->curveId.side = side;
    return c;
}

// The row's name "feedback" is the key under which getPlugin finds the panel later.
std::vector<PanelRow> rowsWithFeedback() {
    std::vector<PanelRow> rows = builtinPanelRows();
    rows.push_back(PanelRow{"feedback", true, &createPanel<CWPluginFeedback>});
    return rows;
}

// Members are destroyed in reverse order, so the temporary folder, declared first, is deleted
// after the window.
struct FeedbackWindow {
    QTemporaryDir data;
    std::unique_ptr<Recorder> window;
    std::shared_ptr<CWPluginFeedback> panel;
    std::string file;
    FeedbackWindow() {
        mw_test::ensureApplication();
        // Set before the window is built, so that the panel works in the temporary folder from the
        // start.
        UiSettings::instance().setString("dataDirectory", data.path());
        file = data.path().toStdString() + "/feedbacks.settings";
        // Built once and kept until the program ends, so the rows outlive every window made from
        // them.
        static std::vector<PanelRow> rows = rowsWithFeedback();
        window = mw_test::makeWindow(rows);
        window->resize(1280, 1000);
        window->show();
        panel = std::dynamic_pointer_cast<CWPluginFeedback>(window->cwInterface->getPlugin("feedback"));
        // The cast gives null for a missing panel. A constructor cannot use ASSERT, so each test
        // checks the pointer first.
        if (panel) panel->setActive(true);
        QApplication::processEvents();
    }
    ~FeedbackWindow() {
        if (window) window->close();
        // Drops this reference before the window goes, so the fixture does not keep the panel
        // alive beyond it.
        panel.reset();
        window.reset();
    }
    // The button is an area computed by the row delegate, not a widget, so the click goes to the
    // list's viewport at the button's centre. A failed ASSERT leaves only this helper; the calling
    // test runs on.
    void clickRemove(int row) {
        QListWidgetItem* item = panel->feedbackList->item(row);
        ASSERT_TRUE(item);
        ASSERT_TRUE(panel->feedbackList->isVisible());
        // Scrolling comes first because visualItemRect depends on the scroll position.
        panel->feedbackList->scrollToItem(item);
        const QRect rect = panel->feedbackList->visualItemRect(item);
        const QPoint at = panel->listDelegate->buttonRect(rect, 0, 1).center();
        ASSERT_TRUE(panel->feedbackList->viewport()->rect().contains(at))
            << at.x() << "," << at.y() << " in " << panel->feedbackList->viewport()->width() << "x"
            << panel->feedbackList->viewport()->height();
        QTest::mouseClick(panel->feedbackList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
    }
    QStringList rows() {
        QStringList out;
        for (int r = 0; r < panel->feedbackList->count(); ++r) out << panel->feedbackList->item(r)->text();
        return out;
    }
};

// Position and opacity are entered as percentages and written as fractions: 10 becomes 0.1, 80
// becomes 0.8. Sizes are written as entered, and red 255 becomes 1. The comma and space before
// each line end belong to the format.
const char* const KNEE_LINES =
    "id, - version = 1, curveType = 3, id = 12, id2nd = -1, skelId = 0, shotId = 0, axis = 7, group = 0, side = 1, \n"
    "feedback, - version - 1, type - 1, anchor - 6, label - Knee, x - 0.1, y - 0.2, sizeX - 0.5, sizeY - 0.25, "
    "opacity - 0.8, colorR - 1, colorG - 0, colorB - 0, \n";

TEST(FeedbackPanel, ElementsPerCurveAndTheirFile) {
    FeedbackWindow w;
    ASSERT_TRUE(w.panel);
    // No charts yet: nothing to choose.
    EXPECT_EQ(w.panel->curveBox->count(), 0);

    // Both charts hold the same curve ids under different names, so a text shows which chart it
    // came from: the box uses the offered one, an empty label the naming one.
    auto naming = std::make_shared<Chart>(0);
    auto offered = std::make_shared<Chart>(0);
    const Curve_p knee = curve(3, 12, -1, 0, 1, "Left knee flexion");
    const Curve_p hip = curve(3, 4, -1, 0, 2, "Right hip flexion");
    Curve_p otherShot = curve(3, 5, -1, 0, 0, "Other shot");
    otherShot->curveId.shotId = 77;
    offered->curves = {knee, hip, otherShot};
    naming->curves = {curve(3, 12, -1, 0, 1, "Knee (named)"), curve(3, 4, -1, 0, 2, "Hip (named)")};
    w.panel->setCharts(naming, offered);
    ASSERT_EQ(w.panel->curveBox->count(), 2) << "only the curves of shot 0";
    EXPECT_EQ(w.panel->curveBox->itemText(0), "Left knee flexion");

    // The documented element.
    w.panel->curveBox->setCurrentIndex(0);
    w.panel->typeBox->setCurrentIndex(1);
    w.panel->xSpin->setValue(10);
    w.panel->ySpin->setValue(20);
    w.panel->sizeXSpin->setValue(0.5);
    w.panel->sizeYSpin->setValue(0.25);
    w.panel->opacitySpin->setValue(80);
    // The colour lives in a property of the button, so it can be set without opening the dialog.
    w.panel->colorButton->setProperty("color", QColor(255, 0, 0));
    QTest::keyClicks(w.panel->labelEdit, "Knee");
    QTest::mouseClick(w.panel->addButton, Qt::LeftButton);
    EXPECT_EQ(readAll(w.file), KNEE_LINES);
    EXPECT_EQ(w.rows(), QStringList({"Knee"}));

    // The same curve again replaces it: one row, one pair of lines; opacity 50 is 0.5.
    w.panel->opacitySpin->setValue(50);
    // Adding leaves the label text in place, so this second element is again "Knee" without
    // typing.
    QTest::mouseClick(w.panel->addButton, Qt::LeftButton);
    EXPECT_EQ(w.rows(), QStringList({"Knee"}));
    std::string replaced = KNEE_LINES;
    // 13 is the length of "opacity - 0.8"; the rest of the text must stay the same.
    replaced.replace(replaced.find("opacity - 0.8"), 13, "opacity - 0.5");
    EXPECT_EQ(readAll(w.file), replaced);

    // An empty label takes the curve's name in the naming chart; map order puts id 4 first.
    w.panel->labelEdit->clear();
    w.panel->curveBox->setCurrentIndex(1);
    QTest::mouseClick(w.panel->addButton, Qt::LeftButton);
    EXPECT_EQ(w.rows(), QStringList({"Hip (named)", "Knee"}));
    const std::string two = readAll(w.file);
    // Position 0 means the file begins with this element. Ids sort as numbers: 4 comes before 12,
    // while as text "12" would come first.
    EXPECT_EQ(two.find("id, - version = 1, curveType = 3, id = 4,"), 0u) << two;
    EXPECT_NE(two.find("label - Hip (named), "), std::string::npos);
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 4);

    // Removing with the row button; the last removal leaves an empty file.
    w.panel->feedbackList->setCurrentRow(1);
    // Row 1 is selected but row 0 is clicked: the button removes its own row, not the selected
    // one.
    w.clickRemove(0);
    EXPECT_EQ(w.rows(), QStringList({"Knee"}));
    EXPECT_EQ(readAll(w.file), replaced);
    w.clickRemove(0);
    EXPECT_TRUE(w.rows().isEmpty());
    EXPECT_EQ(readAll(w.file), "");
    EXPECT_TRUE(w.panel->feedbacks.empty());

    // Without charts the element goes to the default source.
    w.panel->setCharts(nullptr, nullptr);
    EXPECT_EQ(w.panel->curveBox->count(), 0);
    QTest::keyClicks(w.panel->labelEdit, "None");
    QTest::mouseClick(w.panel->addButton, Qt::LeftButton);
    // Only the start is compared, up to the label; the values after it are still those set for the
    // earlier elements.
    EXPECT_EQ(readAll(w.file).find(
                  "id, - version = 1, curveType = 0, id = -1, id2nd = -1, skelId = -1, shotId = 0, axis = 7, "
                  "group = 0, side = 0, \nfeedback, - version - 1, type - 1, anchor - 6, label - None, "),
              0u)
        << readAll(w.file);
}

TEST(FeedbackPanel, ACancelledColourDialogKeepsTheColour) {
    FeedbackWindow w;
    ASSERT_TRUE(w.panel);
    w.panel->colorButton->setProperty("color", QColor(0, 128, 255));
    bool flagWhileOpen = false;
    // The handler must be in place before the click, since the click returns only after the dialog
    // has closed.
    mw_test::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Select feedback color");
        EXPECT_EQ(dialog->currentColor(), QColor(0, 128, 255));
        // Read while the dialog is open and checked after the click, next to the check that
        // cancelling clears the flag too.
        flagWhileOpen = NamedFlags::instance().getBool("fileDialogOpen");
        dialog->reject();
    });
    QTest::mouseClick(w.panel->colorButton, Qt::LeftButton);
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(NamedFlags::instance().getBool("fileDialogOpen"));
    EXPECT_EQ(w.panel->colorButton->property("color").value<QColor>(), QColor(0, 128, 255));
    // A chosen colour is taken.
    mw_test::onNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        dialog->setCurrentColor(QColor(10, 20, 30));
        dialog->accept();
    });
    QTest::mouseClick(w.panel->colorButton, Qt::LeftButton);
    EXPECT_EQ(w.panel->colorButton->property("color").value<QColor>(), QColor(10, 20, 30));
}

} // namespace
