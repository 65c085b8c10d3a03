// The metadata CSV export (read back by Python's csv module) and the shot-list
// import, with the cell quoting both share.
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QTreeWidgetItem>

#include <sys/stat.h>

#include "ShotListTestSupport.h"
#include "common/settings/UiSettings.h"
#include "io/shot/FileSystemDatabase.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "shotmanagement/ShotMetaDataCsv.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "testpaths.h"

using namespace shot_test;
using SM = CWPluginShotManagement;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// False for a missing path as well, since stat fails; a symbolic link counts as what it points to.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(ShotListCsvText, RecordsAndCells) {
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {"a;b\nc;d\n", {{"a", "b"}, {"c", "d"}}},
        {"a;b\r\nc;d", {{"a", "b"}, {"c", "d"}}},
        {"a;b\rc;;\r\n", {{"a", "b"}, {"c", "", ""}}},
        {"\"x;y\";\"say \"\"hi\"\"\";\"two\r\nlines\"\n", {{"x;y", "say \"hi\"", "two\r\nlines"}}},
        {"\n\nName\n", {{""}, {""}, {"Name"}}},
        {"\"\";x\n", {{"", "x"}}},
        {"", {}},
    };
    // The table fixes the edge cases: a lone CR ends a record just as LF and CRLF do, "c;;" has
    // three cells, a blank line is a record with one empty cell, and empty text has no records at
    // all.
    for (const auto& c : cases) {
        Rows rows;
        std::string error;
        ASSERT_TRUE(shotcsv::parseRecords(c.text, rows, error)) << c.text << ": " << error;
        EXPECT_EQ(rows, c.rows) << c.text;
    }
    for (const char* bad : {"\"open;x\n", "\"closed\"tail;x\n"}) {
        Rows rows;
        std::string error;
        EXPECT_FALSE(shotcsv::parseRecords(bad, rows, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
        EXPECT_TRUE(rows.empty());
    }
    // What is written reads back as it was.
    const std::vector<std::string> cells = {"plain", "a;b", "q\"uote", "line\nbreak", "", " blank "};
    // All cells go through as one record, so an unquoted line break would show up as a second row.
    // The spaces in " blank " have to survive as well.
    Rows back;
    std::string error;
    ASSERT_TRUE(shotcsv::parseRecords(shotcsv::formatRecord(cells), back, error));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], cells);
    EXPECT_EQ(shotcsv::quoteCell("plain"), "plain");
    EXPECT_EQ(shotcsv::quoteCell("a;b"), "\"a;b\"");
}

TEST(ShotListCsvText, OversizedRecordsAreRefused) {
    Rows rows;
    std::string error;
    // Separators alone make the cells: n of them give n + 1, so this single line is over the limit
    // without any content.
    EXPECT_FALSE(shotcsv::parseRecords(std::string(shotcsv::MAX_CELLS_PER_RECORD + 1, ';'), rows, error));
    EXPECT_NE(error.find("cells"), std::string::npos) << error;
    // One cell without separators, so here the size of the text is what exceeds a limit, not the
    // number of cells.
    EXPECT_FALSE(shotcsv::parseRecords(std::string(shotcsv::MAX_FILE_BYTES + 1, 'x'), rows, error));
}

class ShotMetaDataCsvTest : public ShotManagementTest {
protected:
    // The tests build their panel after this, so it sees these columns; the export's header row
    // lists the same five names in the same order.
    void SetUp() override {
        ShotManagementTest::SetUp();
        UiSettings::instance().setString("recording/columns",
                                         "Name:7:0;Comment:7:0;Quality:4:0:good:bad;Duration:0:0;Filename:0:0");
    }
    // The answer is armed first because the file dialog opens inside the invoked method, which
    // does not return until the dialog is closed. handled() then proves that the dialog really
    // appeared.
    void exportFrom(QTreeWidgetItem* item, const std::string& typedName) {
        auto answer = answerFileDialog({typedName});
        ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "exportMetaDataAsCSV", Q_ARG(QTreeWidgetItem*, item)));
        EXPECT_TRUE(answer->handled());
    }
    void importInto(QTreeWidgetItem* item, const std::string& file) {
        auto answer = answerFileDialog({file});
        ASSERT_TRUE(QMetaObject::invokeMethod(panel.get(), "importMetaDataFromCSV", Q_ARG(QTreeWidgetItem*, item)));
        EXPECT_TRUE(answer->handled());
    }
    // Reads the id from the tree item, so it can be used only after makePanel has listed the shot.
    shotid_t idOf(const char* relative) { return itemAt(relative)->data(0, SM::SHOT_DATA_ID).toULongLong(); }
};

TEST_F(ShotMetaDataCsvTest, ExportCoversTheDirectoryAndQuotesWhatWouldShiftARow) {
    makeShot("Day/S1", {{"Name", "S1"}, {"Comment", "  a;b  "}, {"Quality", "bad"}, {"Duration", "2"}});
    makeShot("Day/S2", {{"Name", "S2"}, {"Comment", "say \"hi\""}});
    makeShot("Day/Inner/S3", {{"Name", "S3"}});
    makeShot("Later/S4", {{"Name", "S4"}});
    makePanel(root);
    // Set after the panel exists, because the id comes from its tree. The line break must stay
    // inside one cell instead of starting a new row.
    ShotMetaDataRegistry::instance().setValue(idOf("Day/Inner/S3"), "Comment", "two\nlines");
    exportFrom(itemAt("Day"), root + "/list");
    ASSERT_TRUE(isFile(root + "/list.csv")) << "\".csv\" is appended";

    bool ok = false;
    // An outside reader is used because parseRecords could share a quoting mistake with the writer
    // and hide it.
    const std::string json =
        runTool("/usr/bin/python3", {std::string(ORVANTI_TEST_TOOLS) + "/csv_rows.py", root + "/list.csv"}, &ok);
    // Only a missing module excuses a failed run; with the modules present, the next assertion
    // reports it as an error.
    if (!ok && !orvanti_test::pythonHas("csv, json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with csv, json is missing";
    ASSERT_TRUE(ok) << "the independent reader ran and failed" << ": " << json;
    Rows rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(QByteArray::fromStdString(json)).array()) {
        rows.emplace_back();
        for (const QJsonValue& cell : row.toArray()) rows.back().push_back(cell.toString().toStdString());
    }
    // The chosen directory has a row of its own, before its contents. An unset Quality is expected
    // as "good", and the blanks around S1's comment are gone although formatRecord itself keeps
    // blanks.
    const Rows expected = {
        {"Name", "Comment", "Quality", "Duration", "Filename"},
        {"", "", "good", "", root + "/Day"},
        {"Inner", "", "good", "", root + "/Day/Inner"},
        {"S3", "two\nlines", "good", "", root + "/Day/Inner/S3"},
        {"S1", "a;b", "bad", "2", root + "/Day/S1"},
        {"S2", "say \"hi\"", "good", "", root + "/Day/S2"},
    };
    ASSERT_EQ(rows.size(), expected.size()) << json;
    // The scanner names directories by their folder; sub-trees are listed in tree order.
    EXPECT_EQ(rows[0], expected[0]);
    // Rows are matched by Filename, the one cell unique to each, so the order of siblings does not
    // matter. Comment, Quality and Duration are then compared.
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 5u) << json;
        const std::string filename = rows[r][4];
        bool found = false;
        for (size_t e = 1; e < expected.size(); ++e)
            if (expected[e][4] == filename) {
                EXPECT_EQ(rows[r][1], expected[e][1]) << filename;
                EXPECT_EQ(rows[r][2], expected[e][2]) << filename;
                EXPECT_EQ(rows[r][3], expected[e][3]) << filename;
                found = true;
            }
        EXPECT_TRUE(found) << filename;
        // "Later" is a sibling of "Day", so a walk that ran on past the chosen subtree would reach
        // S4.
        EXPECT_EQ(filename.find("/Later"), std::string::npos) << "a directory after the chosen one was exported";
    }
}

TEST_F(ShotMetaDataCsvTest, ImportCreatesOneShotPerNameCell) {
    mkdir("Day");
    makePanel(root);
    // CRLF line ends, a quoted cell with ";", "Name" twice and last.
    writeFile("list.csv",
              "Name;Comment;Name\r\nWalk;\"x;y\";Run\r\n;skip;Jump\r\n\"Quoted \"\"one\"\"\";;\r\nWalk;;\r\n");
    importInto(itemAt("Day"), root + "/list.csv");
    // Each filled cell under either "Name" column makes a shot: Walk and Run from the first row,
    // Jump alone from the second, then the quoted name, then Walk again. In the folder name the
    // blank and both quotes become "_", and the repeated Walk gets "_002".
    for (const char* dir : {"Walk", "Run", "Jump", "Quoted__one_", "Walk_002"})
        EXPECT_TRUE(isDirectory(root + "/Day/" + dir)) << dir;
    QTreeWidgetItem* day = itemAt("Day");
    EXPECT_EQ(day->childCount(), 5);
    for (int i = 0; i < day->childCount(); ++i)
        EXPECT_EQ(day->child(i)->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot)) << i;
    std::map<std::string, std::string> meta;
    // Only the folder name is altered; the metadata keeps the name with its quotes.
    ASSERT_TRUE(FileSystemDatabase::readMetaData(root + "/Day/Quoted__one_/meta.txt", meta));
    EXPECT_EQ(meta["Name"], "Quoted \"one\"");

    // A malformed list is refused whole, with a message naming the file.
    writeFile("broken.csv", "Name\r\nA\r\n\"B\r\n");
    std::string warning;
    // Armed before the import, since the message box opens while the import is still running.
    auto box = answerMessageBox("OK", &warning);
    importInto(itemAt("Day"), root + "/broken.csv");
    EXPECT_TRUE(box->handled());
    EXPECT_NE(warning.find("broken.csv"), std::string::npos) << warning;
    // Row "A" is well formed and precedes the unclosed quote, so creating shots while still
    // parsing would leave Day/A behind. The count stays at the five from the first import.
    EXPECT_EQ(itemAt("Day")->childCount(), 5);
    EXPECT_FALSE(isDirectory(root + "/Day/A"));
}

} // namespace
