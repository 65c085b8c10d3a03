#pragma once
// What the shot-management tests share: an application, a private settings
// store, a temporary project directory, and a panel scanned to its end.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

class CWPluginShotManagement;
class QTreeWidgetItem;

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
