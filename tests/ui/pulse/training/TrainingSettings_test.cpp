// The training tool's settings files: the writers' bytes for the documented
// examples, the reader taking back exactly what they write (ids past 32 bits,
// empty values, exercises without a page), its refusals naming file and line,
// and a failed write that keeps the previous file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/settings/UiSettings.h"
#include "training/CWPluginTrainingtool.h"
#include "training/TrainingSettings.h"
#include "ui/pulse/MainWindowSupport_testutil.h"
#include "ui/pulse/training/TrainingTestSupport.h"

using training_test::LogLines;

namespace {

// The values sit in a std::map, so they come out in key order however a test lists them.
std::shared_ptr<TrainingActor> subject(std::map<std::string, std::string> values) {
    return std::make_shared<TrainingActor>(values, false);
}

std::shared_ptr<TrainingFieldInfo> field(int type, const std::string& key, const std::string& label, bool visible,
                                         const std::string& options = "", const std::string& defaultOption = "",
                                         const std::string& tooltip = "") {
    auto f = std::make_shared<TrainingFieldInfo>();
    f->inputType = type;
    f->key = key;
    f->label = label;
    f->visible = visible;
    f->options = options;
    f->defaultOption = defaultOption;
    f->tooltip = tooltip;
    return f;
}

// The label is given again as the map key by the callers; the collections are sorted by that key,
// not by the order of insertion.
std::shared_ptr<TrainingExerciseInfo> exercise(const std::string& label, const std::string& page) {
    auto e = std::make_shared<TrainingExerciseInfo>();
    e->label = label;
    e->page = page;
    return e;
}

// Binary mode keeps line ends as they are on disk, since the tests compare bytes. A file that
// cannot be opened also gives an empty string, so a test expecting an empty file has to check
// separately that it exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TrainingSettings, WritersGiveTheDocumentedBytes) {
    // The subjects file of the example, and one that holds ", " and a line end unescaped.
    EXPECT_EQ(training::serializeActors({subject({{"family", "Family1"}, {"id", "17"}, {"name", "Name1"}})}, "\n"),
              "actor\nfamily, Family1\nid, 17\nname, Name1\n\n");
    // The keys go in as name, note, id and come out as id, name, note. The value 'a\nb' takes up
    // two lines of the file, a text the reader refuses in a later test.
    EXPECT_EQ(training::serializeActors({subject({{"name", "Doe, John"}, {"note", "a\nb"}, {"id", "-4"}})}, "\n"),
              "actor\nid, -4\nname, Doe, John\nnote, a\nb\n\n");
    // A subject without an "id" value gets its id written (and keeps the value).
    auto bare = std::make_shared<TrainingActor>(std::map<std::string, std::string>{{"name", "N"}}, false);
    // Makes sure the map holds no id, whatever the constructor put there, so that the number
    // written can come only from the id member set next.
    bare->values.erase("id");
    bare->id = 5000000000;
    EXPECT_EQ(bare->serialize(", ", "\n"), "id, 5000000000\nname, N\n");
    EXPECT_EQ(bare->values["id"], "5000000000");

    // Each text is produced while the table is built, and the loop below only compares. Squat is
    // listed before Jump but written after it, and an empty page still gives the line 'page, '
    // with its separator. The hidden field shows false written as 0.
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"no subjects", training::serializeActors({}, "\n"), ""},
        {"no fields", training::serializeFields({}, "\n"), ""},
        {"no exercises", training::serializeExercises({}, "\n"), ""},
        {"an exercise with an empty page, in label order",
         training::serializeExercises({{"Squat", exercise("Squat", "")}, {"Jump", exercise("Jump", "p2")}}, "\n"),
         "exercise\nlabel, Jump\npage, p2\n\nexercise\nlabel, Squat\npage, \n\n"},
        {"a hidden choice field",
         training::serializeFields({{"sex", field(3, "sex", "Sex", false, "f/m", "0", "Sex of the subject")}}, "\n"),
         "field\nvisible, 0\nkey, sex\nlabel, Sex\ninputType, 3\noptions, f/m\ndefaultOption, 0\n"
         "tooltip, Sex of the subject\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(TrainingSettings, TheReaderTakesBackWhatTheWritersWrote) {
    // The three subjects cover an id past 32 bits, empty values, an additional key and a value
    // that contains the separator. The last id is one above the smallest 64-bit number, because
    // that smallest number cannot be written as a plain negative literal in C++.
    TrainingActors actors = {subject({{"family", "Family1"}, {"id", "17"}, {"name", "Name1"}}),
                             subject({{"family", ""}, {"id", "5000000000"}, {"name", ""}, {"shoe", "44"}}),
                             subject({{"id", "-9223372036854775807"}, {"name", "Doe, John"}})};
    const std::string actorText = training::serializeActors(actors, "\n");
    TrainingActors read;
    std::string error;
    ASSERT_TRUE(training::parseActors(actorText, "a.settings", read, error)) << error;
    // Fatal on a wrong count, since the loop below indexes three entries without checking.
    ASSERT_EQ(read.size(), 3u);
    const int64_t ids[] = {17, 5000000000, -9223372036854775807};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i]->id, ids[i]);
        EXPECT_EQ(read[i]->values, actors[i]->values);
    }
    // Writing the parsed subjects again must give the same bytes, which also covers order and
    // separators that a comparison of values would miss.
    EXPECT_EQ(training::serializeActors(read, "\n"), actorText);

    // Between them the fields have a hidden entry, an empty label, and empty options, default and
    // tooltip, so each kind of empty value goes through the reader once.
    TrainingFields fields = {{"height", field(4, "height", "Height", true, "100/250/1", "170", "in cm")},
                             {"info", field(0, "info", "", false)},
                             {"sex", field(3, "sex", "Sex", true, "f/m", "", "")}};
    const std::string fieldText = training::serializeFields(fields, "\n");
    TrainingFields readFields;
    ASSERT_TRUE(training::parseFields(fieldText, "f.settings", readFields, error)) << error;
    EXPECT_EQ(training::serializeFields(readFields, "\n"), fieldText);
    ASSERT_EQ(readFields.size(), 3u);
    EXPECT_FALSE(readFields["info"]->visible);
    EXPECT_EQ(readFields["height"]->inputType, 4);
    EXPECT_EQ(readFields["height"]->options, "100/250/1");

    // 'two words' shows that a blank alone does not split a line; the separator is a comma
    // followed by a blank.
    TrainingExercises exercises = {{"Jump", exercise("Jump", "")}, {"Squat", exercise("Squat", "two words")}};
    const std::string exerciseText = training::serializeExercises(exercises, "\n");
    TrainingExercises readExercises;
    ASSERT_TRUE(training::parseExercises(exerciseText, "e.settings", readExercises, error)) << error;
    EXPECT_EQ(training::serializeExercises(readExercises, "\n"), exerciseText);
    EXPECT_EQ(readExercises["Jump"]->page, "");

    // Empty files are empty collections.
    EXPECT_TRUE(training::parseActors("", "a", read, error));
    // read still held three subjects before this call, so the result must replace the old content
    // and not be added to it.
    EXPECT_TRUE(read.empty());
}

TEST(TrainingSettings, TheReaderRefusesWhatNoWriterWrites) {
    const struct {
        const char* what;
        int kind; // 0 subjects, 1 fields, 2 exercises
        std::string text;
        // Only a part of the expected error, searched for within the full text, so some entries
        // leave out the file name or the end of the sentence.
        std::string message;
    } cases[] = {
        {"another record word", 0, "field\nid, 1\n\n", "'x.settings' line 1: expected the record word 'actor'"},
        {"no separator", 0, "actor\nid 1\n\n", "'x.settings' line 2: no ', ' between key and value"},
        {"an open last block", 0, "actor\nid, 1\n", "'x.settings' line 2: the last 'actor' record is not closed"},
        {"no final line end", 2, "exercise\nlabel, a\npage, ", "'x.settings' line 3: the last line has no line end"},
        {"a value with a line end", 0, "actor\nid, 1\nnote, a\nb\n\n", "'x.settings' line 4: no ', '"},
        {"an id that is no number", 0, "actor\nid, abc\n\n", "'x.settings' line 1: the subject's id 'abc' is no"},
        {"an id past 64 bits", 0, "actor\nid, 9223372036854775808\n\n", "the subject's id '9223372036854775808'"},
        {"no id", 0, "actor\nname, x\n\n", "'x.settings' line 1: the subject has no id"},
        {"keys out of order", 0, "actor\nname, x\nid, 1\n\n", "line 3: key 'id' is out of order or repeated"},
        {"a field type beyond 5", 1,
         "field\nvisible, 1\nkey, k\nlabel, l\ninputType, 6\noptions, \ndefaultOption, \ntooltip, \n\n",
         "line 5: 'inputType' is '6', not a number from 0 to 5"},
        {"visible neither 1 nor 0", 1,
         "field\nvisible, yes\nkey, k\nlabel, l\ninputType, 1\noptions, \ndefaultOption, \ntooltip, \n\n",
         "line 2: 'visible' is 'yes'"},
        {"a field without its tooltip", 1,
         "field\nvisible, 1\nkey, k\nlabel, l\ninputType, 1\noptions, \ndefaultOption, \n\n", "lacks 'tooltip'"},
        {"an exercise with a third key", 2, "exercise\nlabel, a\npage, \nextra, 1\n\n",
         "line 4: unexpected key 'extra'"},
        {"two exercises of one label", 2, "exercise\nlabel, a\npage, \n\nexercise\nlabel, a\npage, \n\n",
         "line 5: a second exercise labelled 'a'"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Starts as true, so a row whose kind matches no parser fails instead of passing
        // unnoticed.
        bool ok = true;
        // Each collection starts with one entry. The refused parse has to empty its own
        // collection, which an output merely left untouched would not satisfy; the other two keep
        // their entry, and the kind test in the last checks excludes them.
        TrainingActors a = {subject({{"id", "3"}})};
        TrainingFields f = {{"k", field(1, "k", "", true)}};
        TrainingExercises e = {{"k", exercise("k", "")}};
        if (c.kind == 0) ok = training::parseActors(c.text, "x.settings", a, error);
        if (c.kind == 1) ok = training::parseFields(c.text, "x.settings", f, error);
        if (c.kind == 2) ok = training::parseExercises(c.text, "x.settings", e, error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // Nothing half-read is left behind.
        EXPECT_TRUE(a.empty() || c.kind != 0) << c.what;
        EXPECT_TRUE(f.empty() || c.kind != 1) << c.what;
        EXPECT_TRUE(e.empty() || c.kind != 2) << c.what;
    }
}

// Makes writes beyond the size fail as on a full disk while it exists.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so any file written while the object lives is
    // affected, not just the settings.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the
        // write return an error instead, and this is done before the limit is lowered.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        // Only the soft limit changes. The hard limit stays as it was, so an unprivileged process
        // can raise the soft one again in the destructor.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Undoes the steps in reverse: the limit is lifted first, so the default signal action is not
    // back in force while the small limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(TrainingSettings, ThePanelSavesEachChosenFileWholeOrNotAtAll) {
    mw_test::ensureApplication();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const std::string dir = data.path().toStdString();
    // Has to come before the panel is constructed, since the constructor reads the settings files
    // from this directory.
    UiSettings::instance().setString("dataDirectory", data.path());
    CWPluginTrainingtool panel(nullptr);
    // The directory is new and has no settings files, so missing files give empty collections.
    EXPECT_TRUE(panel.actors.empty());
    // No subjects: an empty subjects file; the fields file is not chosen.
    panel.saveSettings(true, false, false);
    EXPECT_TRUE(QFileInfo::exists(data.path() + "/trainingActors.settings"));
    EXPECT_EQ(readAll(dir + "/trainingActors.settings"), "");
    EXPECT_FALSE(QFileInfo::exists(data.path() + "/trainingFields.settings"));

    panel.actors = {subject({{"family", "Family1"}, {"id", "17"}, {"name", "Name1"}})};
    panel.exercises = {{"Squat", exercise("Squat", "")}};
    panel.fieldInfos = {{"k", field(2, "k", "K", true)}};
    // The first flag picks the subjects file, as the call above with only that flag set shows.
    // With all three set, the directory ends up with three files, the number counted further down.
    panel.saveSettings(true, true, true);
    const std::string example = "actor\nfamily, Family1\nid, 17\nname, Name1\n\n";
    EXPECT_EQ(readAll(dir + "/trainingActors.settings"), example);
    EXPECT_EQ(readAll(dir + "/trainingExercises.settings"), "exercise\nlabel, Squat\npage, \n\n");

    // A panel built on these files starts with what they hold.
    {
        // A second panel in its own scope, so what it holds can only have come from the files and
        // it is gone before the next save.
        CWPluginTrainingtool again(nullptr);
        ASSERT_EQ(again.actors.size(), 1u);
        EXPECT_EQ(again.actors[0]->id, 17);
        EXPECT_EQ(again.exercises.count("Squat"), 1u);
        EXPECT_EQ(again.fieldInfos.count("k"), 1u);
    }

    // A disk that takes no more than 20 bytes: the subjects file cannot be
    // written whole, so the previous one stays and the failure is told.
    panel.actors.push_back(subject({{"family", "Family2"}, {"id", "5000000000"}, {"name", "Name2"}}));
    {
        // Created outside the limited block, so the log is checked after the limit has been
        // lifted.
        LogLines log;
        {
            // Lives for this one save only; the reads and the test's own output afterwards run
            // under the normal limit.
            FileSizeLimit limit(20);
            panel.saveSettings(true, false, false);
        }
        EXPECT_TRUE(log.contains("trainingActors.settings")) << "no warning";
        EXPECT_TRUE(log.contains("the previous file is kept"));
    }
    // The file still holds one subject although the panel now has two: the failed save changed
    // neither the file's length nor its content.
    EXPECT_EQ(readAll(dir + "/trainingActors.settings"), example);
    QDir dataDir(data.path());
    // Three are the subjects, exercises and fields files from the full save; the failed save must
    // not add a fourth.
    EXPECT_EQ(dataDir.entryList(QDir::Files).size(), 3) << "a temporary file was left behind";

    // A damaged file is told about at the next start and read as empty.
    {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the panel below reads it.
        std::ofstream(dir + "/trainingActors.settings") << "actor\nid, x\n\n";
        // Has to exist before the panel, because the warning is given while the panel is being
        // constructed.
        LogLines log;
        CWPluginTrainingtool damaged(nullptr);
        EXPECT_TRUE(damaged.actors.empty());
        EXPECT_TRUE(log.contains("trainingActors.settings' line 1: the subject's id 'x' is no 64-bit number"));
    }
}

} // namespace
