// The shortcut editor over the main window's registry, driven as a user would:
// typing a shortcut another action holds (OK and Cancel), the trash button,
// and the search over names and headings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "PulseTestSupport.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimKeySequenceWidget.h"
#include "common/widgets/VellimWarningDialog.h"
#include "mainwindow/MainWindowState.h"
#include "mainwindow/Recorder.h"
#include "shortcuts/ShortcutEditor.h"
#include "shortcuts/ShortcutRegistry.h"
#include "OrvantiResources.h"

using namespace pulse_test;

namespace {

// Gives each test its own main window and editor over an emptied registry, while the application
// object, the private home and the settings store are shared by all tests of the process. That is
// why SetUp puts back every setting the tests change.
class ShortcutEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static. The application is not deleted here, and a suite that finds qApp set reuses
        // it.
        static int argc = 1;
        static char name[] = "orvanti_pulse_tests";
        static char* argv[] = {name, nullptr};
        if (!qApp) new QApplication(argc, argv);
        initOrvantiResources();
    }
    void SetUp() override {
        // Function statics, so one home serves every test of the fixture: the comma expression
        // applies it on the first SetUp only, before the settings are first asked for here.
        static PrivateHome processHome;
        static bool applied = (processHome.applyToThisProcess(), true);
        (void)applied;
        settings = &UiSettings::instance();
        ShortcutRegistry::instance().clear();
        setBuiltinMainWindowState(builtinMainWindowState());
        registerDefaultSettings(*settings);
        settings->setBool("warning/checkForUpdates", false);
        // One test switches this question off, and the conflict tests need it on.
        settings->setBool("warning/showShortCutExists", true);
        // Tests run together share the store: start from the defaults.
        for (const auto& key : {std::pair<const char*, const char*>{"Show Proxies", "P"}, {"Rotate to X-Axis", "X"},
                                {"Show Markers", ""}, {"Hide Skeleton", "H"}, {"Play/Pause", "Space"}}) {
            const QString name = QString("shortcut/") + key.first;
            settings->defineText(name, QString(key.second));
            // Replaces what an earlier test stored: "Show Proxies" left at "X" by a conflict test
            // is "P" again. This has to precede the building of the window and the editor, which
            // the tests expect to start from these values.
            settings->writeValue(name, QString(key.second));
        }
        window = std::make_unique<Recorder>();
        editor = std::make_unique<ShortcutEditor>();
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    void TearDown() override {
        // The editor goes before the window, and the registry is emptied last, once nothing built
        // on it remains. Resetting an editor that a test has already dropped does nothing.
        editor.reset();
        window.reset();
        ShortcutRegistry::instance().clear();
    }
    // The registry's value in memory; stored() reads the settings store instead. The tests compare
    // both, because an edit has to reach both.
    std::string shortcut(const char* name) { return ShortcutRegistry::instance().shortcutText(name).toStdString(); }
    std::string stored(const char* name) { return settings->getText(QString("shortcut/") + name).toStdString(); }

    // Types one key into an action's field and waits until the recording ends
    // and its edit has been handled (the answer to a question included).
    void typeInto(const char* action, Qt::Key key, std::function<void(VellimWarningDialog*)> answer = nullptr) {
        VellimKeySequenceWidget* field = editor->fieldOf(action);
        ASSERT_NE(field, nullptr);
        // Only a finished signal that finds a sequence in the field sets this, and a later one
        // with an empty field does not take it back.
        bool done = false;
        // The editor's own handler runs first: it was connected first.
        QObject::connect(field, &VellimKeySequenceWidget::finished, editor.get(),
                         [&done, field] { done = done || !field->keySequence().isEmpty(); });
        // The question comes up while the typed key is still being handled, so the code below
        // cannot answer it. A timer started before the key looks for the dialog every 10 ms
        // instead.
        if (answer) {
            auto* poll = new QTimer(editor.get());
            QObject::connect(poll, &QTimer::timeout, [poll, answer] {
                auto* dialog = qobject_cast<VellimWarningDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                // Stopped before answering, so that events handled during the click cannot bring a
                // second answer. The timer is inside its own signal here, hence deleteLater.
                poll->stop();
                poll->deleteLater();
                answer(dialog);
            });
            poll->start(10);
        }
        field->setFocus();
        QTest::keyClick(field, key);
        // While the recording runs the field is empty, and the action keeps
        // its shortcut.
        QCoreApplication::processEvents();
        EXPECT_TRUE(field->isRecording());
        // Runs the event loop and returns as soon as the edit is done; the 30 seconds are only the
        // limit for a slow machine.
        EXPECT_TRUE(QTest::qWaitFor([&done] { return done; }, 30000));
        QCoreApplication::processEvents();
    }
    static void click(VellimWarningDialog* dialog, QDialogButtonBox::StandardButton which) {
        QTest::mouseClick(dialog->ui.dialogButtions->button(which), Qt::LeftButton);
    }

    UiSettings* settings = nullptr;
    // Declared before the editor, so that plain destruction also takes the editor first.
    std::unique_ptr<Recorder> window;
    std::unique_ptr<ShortcutEditor> editor;
};

// The names of the rows that are not hidden, headings as "%title".
QStringList shownRows(ShortcutEditor& editor) {
    QStringList rows;
    const auto& entries = ShortcutRegistry::instance().entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        QLayoutItem* item = editor.gridLayout->itemAtPosition(ShortcutEditor::rowOfEntry(int(i)), 0);
        // isHidden tells whether the row itself was hidden, so rows merely scrolled out of view
        // still count as shown.
        if (item && item->widget() && !item->widget()->isHidden()) rows << QString::fromStdString(entries[i]);
    }
    return rows;
}

TEST_F(ShortcutEditorTest, FormAndRows) {
    EXPECT_EQ(editor->windowTitle(), "Edit Shortcuts");
    EXPECT_EQ(editor->minimumSize(), QSize(320, 500));
    EXPECT_EQ(editor->scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const auto& entries = ShortcutRegistry::instance().entries();
    // One row per entry from row 1 on, then the spacer.
    EXPECT_EQ(editor->gridLayout->rowCount(), int(entries.size()) + 2);
    // Row 0 belongs to no entry, so entry 28 sits in row 29. The registry marks a heading with
    // "%", which the label leaves out.
    auto* heading = qobject_cast<QLabel*>(editor->gridLayout->itemAtPosition(29, 0)->widget());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(entries[28], "%Navigation");
    EXPECT_EQ(heading->text(), "Navigation");
    EXPECT_EQ(editor->fieldOf("Play/Pause")->keySequence(), QKeySequence(Qt::Key_Space));
    EXPECT_TRUE(editor->fieldOf("Show Markers")->keySequence().isEmpty());
    EXPECT_EQ(editor->fieldOf("Navigation"), nullptr);
    // A picture to look at, with the search narrowed to one section.
    QTest::keyClicks(editor->searchField, "camera");
    QDir().mkpath(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots"));
    EXPECT_TRUE(editor->grab().save(QString::fromStdString(orvanti_test::binaryDir() + "/screenshots/shortcut_editor.png")));
}

TEST_F(ShortcutEditorTest, TakingAShortcutAsksAndOkMovesIt) {
    QString question;
    typeInto("Show Proxies", Qt::Key_X, [&question](VellimWarningDialog* dialog) {
        question = dialog->ui.warningText->text();
        click(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(question.toStdString(), "Shortcut 'X' is already used for action 'Rotate to X-Axis'.\n Do you want to update the "
                        "shortcut to action 'Show Proxies'?");
    EXPECT_EQ(shortcut("Show Proxies"), "X");
    EXPECT_EQ(stored("Show Proxies"), "X");
    // The running window's action must follow at once, without a restart.
    EXPECT_EQ(window->actions["actionShow_Proxies"]->shortcut(), QKeySequence("X"));
    EXPECT_EQ(shortcut("Rotate to X-Axis"), "");
    EXPECT_EQ(stored("Rotate to X-Axis"), "");
    EXPECT_TRUE(editor->fieldOf("Rotate to X-Axis")->keySequence().isEmpty());
}

TEST_F(ShortcutEditorTest, CancelInAConflictKeepsBothShortcuts) {
    typeInto("Show Proxies", Qt::Key_X, [](VellimWarningDialog* dialog) { click(dialog, QDialogButtonBox::Cancel); });
    EXPECT_EQ(shortcut("Show Proxies"), "P");
    EXPECT_EQ(stored("Show Proxies"), "P");
    // X was typed into this field, so Cancel has to bring P back into it.
    EXPECT_EQ(editor->fieldOf("Show Proxies")->keySequence(), QKeySequence("P"));
    EXPECT_EQ(shortcut("Rotate to X-Axis"), "X");
    EXPECT_EQ(editor->fieldOf("Rotate to X-Axis")->keySequence(), QKeySequence("X"));
}

TEST_F(ShortcutEditorTest, SwitchedOffQuestionMovesAtOnceAndFreeKeysNeedNone) {
    settings->setBool("warning/showShortCutExists", false);
    // No answer is passed: a dialog that did appear would have nobody to close it.
    typeInto("Show Proxies", Qt::Key_X);
    EXPECT_EQ(shortcut("Show Proxies"), "X");
    EXPECT_EQ(shortcut("Rotate to X-Axis"), "");
    // Back on, so that the next step shows a free key raising no question even when questions are
    // allowed.
    settings->setBool("warning/showShortCutExists", true);
    typeInto("Show Markers", Qt::Key_K); // no one holds K: nothing to ask
    EXPECT_EQ(shortcut("Show Markers"), "K");
    EXPECT_EQ(stored("Show Markers"), "K");
}

TEST_F(ShortcutEditorTest, TrashClearsAShortcutAndLeavesAnEmptyOneAlone) {
    auto trashOf = [this](const char* name) {
        const auto& entries = ShortcutRegistry::instance().entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == name)
                return qobject_cast<QToolButton*>(
                    editor->gridLayout->itemAtPosition(ShortcutEditor::rowOfEntry(int(i)), 2)->widget());
        // The cast gives both returns the same type, which a lambda without a declared return type
        // needs.
        return static_cast<QToolButton*>(nullptr);
    };
    QTest::mouseClick(trashOf("Show Markers"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(shortcut("Show Markers"), "");
    EXPECT_EQ(stored("Show Markers"), "");

    QTest::mouseClick(trashOf("Hide Skeleton"), Qt::LeftButton);
    // Polled, since the clearing need not be complete when the click returns.
    EXPECT_TRUE(QTest::qWaitFor([this] { return shortcut("Hide Skeleton").empty(); }, 30000));
    EXPECT_EQ(stored("Hide Skeleton"), "");
    EXPECT_TRUE(window->actions["actionHide_Skeleton"]->shortcut().isEmpty());
}

TEST_F(ShortcutEditorTest, SearchShowsMatchesAndWholeMatchingSections) {
    QStringList cameraRows;
    for (int i = 1; i <= 9; ++i) cameraRows << QString("Activate Camera %1").arg(i);
    cameraRows << "Toggle Orthographic Camera"
               << "%Navigation"
               << "Next Camera"
               << "Previous Camera";
    // Mixed case on purpose: the search must ignore case.
    QTest::keyClicks(editor->searchField, "CaMeRa");
    EXPECT_EQ(shownRows(*editor), cameraRows);

    editor->searchField->clear();
    // "Play/Pause" does not contain the word; it shows because its heading matches. The field is
    // cleared first, as keyClicks adds to the text already there.
    QTest::keyClicks(editor->searchField, "playback");
    EXPECT_EQ(shownRows(*editor), QStringList({"%Playback", "Play/Pause", "Faster Playback", "Slower Playback",
                                               "Loop Playback"}));
    // The fields and buttons follow their rows.
    EXPECT_TRUE(editor->fieldOf("Next Camera")->isHidden());
    EXPECT_FALSE(editor->fieldOf("Play/Pause")->isHidden());

    editor->searchField->clear();
    EXPECT_EQ(shownRows(*editor).size(), int(ShortcutRegistry::instance().entries().size()));
}

TEST_F(ShortcutEditorTest, TheWindowEntryOpensTheEditorModally) {
    editor.reset();
    bool opened = false;
    // Over the main window, so that it draws in the window's sheet.
    QTimer::singleShot(0, [&opened, this] {
        // Queued before the trigger below, which does not return while the modal editor is open;
        // the timer fires inside the editor's event loop. OK is clicked even under a wrong parent,
        // so that the trigger can return and the check can fail.
        auto* dialog = qobject_cast<ShortcutEditor*>(QApplication::activeModalWidget());
        opened = dialog && dialog->parentWidget() == window.get();
        if (dialog) QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    window->findAction("Short&cuts...")->trigger();
    EXPECT_TRUE(opened);
}

} // namespace
