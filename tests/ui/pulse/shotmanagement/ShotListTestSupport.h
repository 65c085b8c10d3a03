#pragma once
// What the shot-management tests share: an application, a private settings
// store, a temporary project directory, and a panel scanned to its end.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWPluginShotManagement;
class QTreeWidgetItem;
class QWidget;

namespace shot_test {

// The log lines written while it exists (from any thread).
class LogLines {
public:
    LogLines();
    ~LogLines();
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    std::vector<std::string> lines() const;
};

// Whether the platform's activation of the shown window has been delivered.
// The offscreen platform activates every window it shows, menus too, through
// its event queue; an answer that acts before that lets the activation arrive
// once the window has closed, where it takes the focus from the main window:
// an in-place editor the answer opened then commits unchanged and closes.
// Other platforms activate no pop-up and are not waited on.
bool activationDelivered(QWidget* window);

// Runs the action on the next modal widget of the given class name (any when
// empty) once it is shown; polls on a timer of its own, so it is armed before
// the call that opens the modal loop, and acts once the widget's activation
// has been delivered. Handled tells whether it ran.
struct ModalAnswer {
    ModalAnswer(const char* className, std::function<void(QWidget*)> action);
    ~ModalAnswer();
    bool handled() const { return *ran; }
    std::shared_ptr<bool> ran;
    std::shared_ptr<std::function<void()>> stop;
};
// Presses the button of that text on the next message box; its text lands in
// *text when given.
std::unique_ptr<ModalAnswer> answerMessageBox(const char* buttonText, std::string* text = nullptr);
// Fills the next file dialog with the path (or cancels it when empty).
std::unique_ptr<ModalAnswer> answerFileDialog(const std::vector<std::string>& paths);
// Runs a program to its end; ok tells whether it ran and exited with 0.
std::string runTool(const std::string& program, const std::vector<std::string>& args, bool* ok = nullptr);
// <build>/screenshots/<name>.png
std::string screenshotPath(const std::string& name);
// Makes the shot directory project/shot and fills it through the new-shot
// dialog as a user does: the files added with the file dialog, the import
// mode chosen (NewProjectDialog::ImportMode), OK clicked. Empty when the
// dialog accepted, else what went wrong.
std::string makeShotWithDialog(const std::string& project, const std::string& shot,
                               const std::vector<std::string>& files, int importMode);

class ShotManagementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A panel over the project (empty: none), its scan run to the end.
    CWPluginShotManagement& makePanel(const std::string& project);
    // Runs the event loop until the panel's scan has been adopted.
    void waitForScan();
    // Starts a scan of the project and waits for it.
    void rescan();
    // The item whose column-0 text path (names joined by "/", below the root) is given.
    QTreeWidgetItem* itemAt(const std::string& relativePath);
    // Every item of the tree in pre-order.
    std::vector<QTreeWidgetItem*> allItems();

    std::string mkdir(const std::string& relative);
    void writeFile(const std::string& relative, const std::string& text);
    std::string readFile(const std::string& relative);
    // A shot directory with camera.calib and, when given, meta.txt entries.
    std::string makeShot(const std::string& relative, const std::vector<std::pair<std::string, std::string>>& meta);

    std::unique_ptr<QTemporaryDir> dir;
    std::string root;
    std::unique_ptr<CWPluginShotManagement> panel;
};

} // namespace shot_test
