// The new-shot dialog driven as a user drives it, and the shot directories it
// fills, checked with ffprobe, Python and ffmpeg's own decode. Media are made
// by ffmpeg in the test (skipped when ffmpeg is missing).
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <array>
#include <cmath>
#include <iostream>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ShotListTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimItemDelegate.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/image/ImageBuffer.h"
#include "io/calibration/CalibrationDispatch.h"
#include "io/calibration/CalibrationFile.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderFactory.h"
#include "shotmanagement/CWPluginShotManagement.h"
#include "shotmanagement/NewProjectDialog.h"
#include "shotmanagement/ShotManagementPanelForm.h"
#include "testpaths.h"

using namespace shot_test;
using SM = CWPluginShotManagement;

namespace {

// The dialog tests compare these texts with the label's whole text, so a changed space or line
// break in the dialog's wording fails them. The first also covers a well-formed pattern that
// matches no file on disk.
const char* const NOTHING_MATCHED =
    "No files were matched by pattern.\nYou can use %[camera] and %[frame] or ### to match camera and frame "
    "numbers.\nUse %[camera-3] or %[frame-3] to pad to 3 digits.";
const char* const FRAME_IN_VIDEO = "Video files must not contain a frame pattern (%[frame] or ###).";
// QLabel::text() hands back the markup it was given, not the words shown, so the tags and the icon
// path belong to the expected value.
const char* const NO_ROWS =
    "<html><head/><body><p><img src=\":/Ravarid/warning.png\"/>Select some videos.</p></body></html>";
const char* const ZERO_RATE =
    "<html><head/><body><p><img src=\":/Ravarid/warning.png\"/>The frame rate must not be 0.</p></body></html>";

// stat follows symbolic links, so a link to a regular file counts as a file, while a directory or
// a missing path gives false.
bool isFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that can't be opened gives an empty string, so a comparison with expected content fails
// instead of the read itself. Binary mode keeps every byte as it is on disk.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keys in the order of the file's lines. FileSystemDatabase::readMetaData fills a sorted std::map,
// which can't show that order, so the order is checked here on the raw text. A line without a tab
// counts as a key as a whole.
std::vector<std::string> metaKeys(const std::string& path) {
    std::vector<std::string> keys;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('\t')));
    return keys;
}

// codec, frame count and rate of a stream file as ffprobe reads it.
struct Probe {
    std::string codec, rate;
    // Stays -1 when ffprobe reports no count, which no expected row holds; 0 would read as a
    // stream that was counted and found empty.
    int frames = -1;
};
// Has ffprobe decode the first video stream and count what it gets, rather than believe the
// container's header. The output is one key=value pair per line: "r_frame_rate=25/1" becomes rate
// "25/1", kept as text so that rates compare exactly. When no such lines come, the Probe keeps its
// empty strings and -1, and the caller's comparisons fail.
Probe probe(const std::string& file) {
    bool ok = false;
    const std::string out = runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=codec_name,r_frame_rate,nb_read_frames",
                                                "-of", "default=noprint_wrappers=1", file},
                                    &ok);
    Probe p;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") p.codec = value;
        if (key == "r_frame_rate") p.rate = value;
        if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
    }
    return p;
}

// Each test gets fresh sources in a media directory beside the project, and the helpers work on
// the dialog's own widgets. What the tests expect in numbers (rates, frame counts, names) comes
// from the ffmpeg calls in SetUp, so a change there has to be carried into the tests.
class NewProjectDialogTest : public ShotManagementTest {
protected:
    void SetUp() override {
        ShotManagementTest::SetUp();
        // The dialog stores the last import mode in the settings when OK is accepted. Without this
        // reset the first test, which expects index 0 on opening, would depend on which test ran
        // before it.
        UiSettings::instance().setInt("newShot/importMode", 0);
        // The ".." is resolved here because the tests compare row texts and pattern files with
        // media + "/..." as plain strings.
        media = QDir::cleanPath(QString::fromStdString(root + "/../media")).toStdString();
        bool ok = false;
        runTool("ffmpeg", {"-version"}, &ok);
        if (!ok) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg is not available";
        mkdir("../media/seq");
        // 50 frames at 25 fps last 2 s. That makes this the longest source, ahead of b.MP4 with 40
        // / 30 = 1.33 s, and the one the expected Duration is taken from.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "50", "-c:v", "mjpeg", "-q:v",
                "2", media + "/a.avi"});
        // The upper-case extension is intended: copying has to turn it into stream01.mp4. Key
        // frames are up to 12 frames apart, so reading a frame in between needs the frames before
        // it.
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-frames:v", "40", "-c:v", "libx264", "-g",
                "12", "-pix_fmt", "yuv420p", media + "/b.MP4"});
        // Numbers run from img_0100.jpg to img_0149.jpg. Starting at 100 means frame 10 of the
        // stream is img_0110.jpg, and that a typed %[frame-4] finds nothing among the numbers 0 to
        // 9.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25", "-frames:v", "50", "-start_number", "100",
                "-q:v", "2", media + "/seq/img_%04d.jpg"});
        // The digits in the name are the camera serial that the calibration test gives to one of
        // its own cameras.
        ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=160x120:rate=25", "-frames:v", "20", "-c:v", "mjpeg", "-q:v",
                "2", media + "/cam12345678.avi"});
    }
    // The options go in front, so the output file stays the last argument and can be named in the
    // failure message. It returns void because a gtest ASSERT can only be used in such a function.
    void ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), {"-v", "error", "-y"});
        bool ok = false;
        runTool("ffmpeg", args, &ok);
        ASSERT_TRUE(ok) << "ffmpeg failed for " << args.back();
    }
    // The shot directory has to exist before the dialog opens, since the dialog is there to fill
    // it. Waiting for exposure lets the simulated clicks that follow reach a window that is really
    // on screen. EXPECT is used because a function that returns a value can't hold an ASSERT.
    std::unique_ptr<NewProjectDialog> open(const std::string& shot) {
        mkdir(shot);
        auto d = std::make_unique<NewProjectDialog>(QString::fromStdString(root), QString::fromStdString(shot), 0x77);
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        return d;
    }
    void addFiles(NewProjectDialog& d, const std::vector<std::string>& files) {
        // The answer is set up before the click, because the click does not return until the file
        // dialog it opens has been closed. The same holds for every answerMessageBox in these
        // tests.
        auto answer = answerFileDialog(files);
        QTest::mouseClick(d.fillFromImageFile, Qt::LeftButton);
        EXPECT_TRUE(answer->handled());
    }
    // Pastes the pattern but its last character, which is typed (each edit runs
    // the pattern check).
    void typePattern(NewProjectDialog& d, const std::string& text) {
        // Needs a text of at least one character. For "100%" it sets "100" and then types "%"; for
        // the pattern of 5006 characters this saves 5005 key events.
        d.pattern->setText(QString::fromStdString(text.substr(0, text.size() - 1)));
        d.pattern->end(false);
        QTest::keyClicks(d.pattern, QString::fromStdString(text.substr(text.size() - 1)));
        // Shows that the field took the text whole. A length limit or an input filter would
        // otherwise let the checks run on another pattern than the one listed.
        ASSERT_EQ(d.pattern->text().toStdString(), text);
    }
    QPushButton* ok(NewProjectDialog& d) { return d.buttonBox->button(QDialogButtonBox::Ok); }
    // Top-level rows from top to bottom. In column 0 the display role gives the pattern as the
    // user reads it, and Qt::UserRole the printf form of the same row.
    std::vector<std::string> column(NewProjectDialog& d, int c, int role = Qt::DisplayRole) {
        std::vector<std::string> out;
        for (int i = 0; i < d.imageFiles->topLevelItemCount(); ++i)
            out.push_back(d.imageFiles->topLevelItem(i)->data(c, role).toString().toStdString());
        return out;
    }
    // Clicks the delete button a row's delegate draws in column 1.
    void clickDelete(NewProjectDialog& d, int row) {
        // The delete button is painted by the delegate and is no widget of its own. Its place is
        // therefore worked out in viewport coordinates, from the row's height and column 1's
        // position and width, and the click goes to the viewport.
        QTreeWidgetItem* item = d.imageFiles->topLevelItem(row);
        const QRect line = d.imageFiles->visualItemRect(item);
        const QRect cell(d.imageFiles->columnViewportPosition(1), line.top(), d.imageFiles->columnWidth(1),
                         line.height());
        const QPoint at = d.delegate->buttonRect(cell, 0, 1).center();
        QTest::mouseClick(d.imageFiles->viewport(), Qt::LeftButton, {}, at);
    }
    // Moves a row to the top as the list's internal drag does when the row is
    // dropped there. (The offscreen platform runs no drag loop, so the drop is
    // made here; that the list drags its own rows is checked by the caller.)
    void dropRowOnTop(NewProjectDialog& d, int row) {
        // takeTopLevelItem hands the item over without deleting it, and the insert gives it back
        // to the tree, so its texts and data survive. Row 2 of a, b, seq gives seq, a, b.
        QTreeWidgetItem* item = d.imageFiles->takeTopLevelItem(row);
        d.imageFiles->insertTopLevelItem(0, item);
    }
    std::string media;
};

TEST_F(NewProjectDialogTest, FormRowsAndTheOkRule) {
    auto d = open("shot");
    // Opening state.
    EXPECT_EQ(d->windowTitle().toStdString(), "Initialize New Shot");
    EXPECT_EQ(d->copyVideos->currentIndex(), 0);
    // The value before any source is known; the first video added replaces it with its own rate.
    EXPECT_EQ(d->frameRate->value(), 60.0);
    EXPECT_EQ(d->calibScale->value(), 1.0);
    EXPECT_EQ(d->imageFiles->topLevelItemCount(), 0);
    EXPECT_FALSE(ok(*d)->isEnabled());
    EXPECT_FALSE(d->notes->isVisible());
    EXPECT_FALSE(d->addPattern->isEnabled());

    // Typed patterns: the notes, and nothing that reaches a formatter unchecked.
    const struct {
        // The conversions here would be harmful in a printf call: %s and %n take pointers that
        // nobody passes, and %99999d asks for a number 99999 characters wide. The first row
        // matches no file either, yet expects the video note, so that rule comes before the search
        // for files.
        std::string typed;
        const char* note;
    } patterns[] = {
        {media + "/cam%[camera]_%[frame].avi", FRAME_IN_VIDEO},
        {media + "/cam%s%n.avi", NOTHING_MATCHED},
        {media + "/%99999d", NOTHING_MATCHED},
        {"100%", NOTHING_MATCHED},
        {std::string(5000, 'x') + "%d.jpg", NOTHING_MATCHED},
        {media + "/seq/img_%[frame-4].jpg", NOTHING_MATCHED}, // frames 0 to 9 only
        {media + "/nothing_%[camera].avi", NOTHING_MATCHED},
    };
    for (const auto& p : patterns) {
        typePattern(*d, p.typed);
        EXPECT_EQ(d->patternNotes->text().toStdString(), p.note) << p.typed.substr(0, 60);
        EXPECT_TRUE(d->patternNotes->isVisible()) << p.typed.substr(0, 60);
        EXPECT_FALSE(d->addPattern->isEnabled()) << p.typed.substr(0, 60);
    }
    // A plain path without any placeholder is a valid pattern as long as the file exists. The same
    // dialog is used to the end of the test, so from here on each step builds on the rows left by
    // the one before.
    typePattern(*d, media + "/a.avi");
    EXPECT_TRUE(d->addPattern->isEnabled());
    EXPECT_FALSE(d->patternNotes->isVisible());
    QTest::mouseClick(d->addPattern, Qt::LeftButton);
    EXPECT_TRUE(ok(*d)->isEnabled());
    // Taken from a.avi, in place of the 60 on opening.
    EXPECT_EQ(d->frameRate->value(), 25.0);

    // Add Files: sorted, with stats; one image stands for its sequence.
    addFiles(*d, {media + "/seq/img_0100.jpg", media + "/b.MP4"});
    // The sequence was chosen before b.MP4 but is listed after it. Its single image has become a
    // pattern whose padding, 4 digits, is that of img_0100.
    EXPECT_EQ(column(*d, 0), (std::vector<std::string>{media + "/a.avi", media + "/b.MP4",
                                                        media + "/seq/img_%[frame-4].jpg"}));
    EXPECT_EQ(column(*d, 1), (std::vector<std::string>{"25.0 fps, 50 frames", "30.0 fps, 40 frames", ""}));
    // The stored form is what ends up in a linked stream's pattern file; %[frame-4] on screen
    // stands for %04d here.
    EXPECT_EQ(column(*d, 0, Qt::UserRole), (std::vector<std::string>{media + "/a.avi", media + "/b.MP4",
                                                                      media + "/seq/img_%04d.jpg"}));
    EXPECT_EQ(d->frameRate->value(), 25.0) << "a slower list keeps its rate";
    EXPECT_TRUE(d->grab().save(QString::fromStdString(screenshotPath("new_shot_dialog"))));

    // Rows move by dragging within the list, never onto one another.
    EXPECT_EQ(d->imageFiles->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_TRUE(d->imageFiles->topLevelItem(2)->flags() & Qt::ItemIsDragEnabled);
    // If rows accepted drops, a row let go on another would become its child and no longer be a
    // top-level item, and column() and the row count would miss it.
    EXPECT_FALSE(d->imageFiles->topLevelItem(2)->flags() & Qt::ItemIsDropEnabled);
    dropRowOnTop(*d, 2);
    EXPECT_EQ(column(*d, 0), (std::vector<std::string>{media + "/seq/img_%[frame-4].jpg", media + "/a.avi",
                                                        media + "/b.MP4"}));

    // A rate of 0 and deleted rows disable OK with their notes.
    d->frameRate->selectAll();
    QTest::keyClicks(d->frameRate, "0");
    // Leaving the field ends the editing, so the typed 0 is taken as the value whether or not the
    // spin box reports each key.
    QTest::keyClick(d->frameRate, Qt::Key_Tab);
    EXPECT_FALSE(ok(*d)->isEnabled());
    EXPECT_EQ(d->notes->text().toStdString(), ZERO_RATE);
    EXPECT_TRUE(d->notes->isVisible());
    EXPECT_TRUE(d->grab().save(QString::fromStdString(screenshotPath("new_shot_dialog_zero_rate"))));
    d->frameRate->setValue(50);
    // The rows are still there, so a rate other than 0 is enough. OK needs both at once: at least
    // one row and a rate that is not 0.
    EXPECT_TRUE(ok(*d)->isEnabled());
    EXPECT_FALSE(d->notes->isVisible());
    // Always row 0, because the rows below move up after each deletion.
    for (int i = 0; i < 3; ++i) clickDelete(*d, 0);
    EXPECT_EQ(d->imageFiles->topLevelItemCount(), 0);
    EXPECT_FALSE(ok(*d)->isEnabled());
    EXPECT_EQ(d->notes->text().toStdString(), NO_ROWS);

    // A file that is no video, and an image without a number: warning boxes, no rows.
    writeFile("../media/broken.avi", "RIFF....AVI garbage");
    writeFile("../media/plain.jpg", "not really");
    std::string first, second;
    auto box1 = answerMessageBox("OK", &first);
    addFiles(*d, {media + "/broken.avi"});
    EXPECT_TRUE(box1->handled());
    EXPECT_NE(first.find("Cannot load video/geometry from " + media + "/broken.avi"), std::string::npos) << first;
    auto box2 = answerMessageBox("OK", &second);
    addFiles(*d, {media + "/plain.jpg"});
    EXPECT_TRUE(box2->handled());
    EXPECT_NE(second.find("Invalid filename, expected numbered image sequence"), std::string::npos) << second;
    EXPECT_EQ(d->imageFiles->topLevelItemCount(), 0);

    // Cancel leaves the directory as it was.
    QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(d->result(), int(QDialog::Rejected));
    // Both files belong to what OK writes. Adding rows, changing the rate and raising warnings
    // must have left the disk alone until then.
    EXPECT_FALSE(isFile(root + "/shot/meta.txt"));
    EXPECT_FALSE(isFile(root + "/shot/camera.calib"));
}

TEST_F(NewProjectDialogTest, EachImportModeFillsTheShotDirectory) {
    ORVANTI_REQUIRE_PROGRAMS("ffprobe");
    const struct {
        // Used as the combo box index as well, so the enum values and the order of the entries in
        // copyVideos have to agree.
        int mode;
        std::vector<std::string> files;
        // Copy keeps b.MP4's codec and its 30 fps. ImportMjpeg writes it at the list's 25 fps with
        // all 40 frames: they are kept one for one and not resampled, so the stream lasts 1.6 s
        // instead of 1.33 s. In both modes the image sequence becomes an MJPEG AVI file.
        std::vector<Probe> probes; // per stream file, when it holds video
    } cases[] = {
        {NewProjectDialog::Copy,
         {"stream00.avi", "stream01.mp4", "stream02.avi"},
         {{"mjpeg", "25/1", 50}, {"h264", "30/1", 40}, {"mjpeg", "25/1", 50}}},
        {NewProjectDialog::ImportMjpeg,
         {"stream00.avi", "stream01.avi", "stream02.avi"},
         {{"mjpeg", "25/1", 50}, {"mjpeg", "25/1", 40}, {"mjpeg", "25/1", 50}}},
        {NewProjectDialog::Link, {"stream00.pattern", "stream01.pattern", "stream02.pattern"}, {}},
    };
    for (const auto& c : cases) {
        const std::string shot = "mode" + std::to_string(c.mode);
        auto d = open(shot);
        addFiles(*d, {media + "/a.avi", media + "/b.MP4", media + "/seq/img_0100.jpg"});
        // Linked, the third row is dropped on top: it becomes stream 0.
        if (c.mode == NewProjectDialog::Link) dropRowOnTop(*d, 2);
        d->copyVideos->setCurrentIndex(c.mode);
        ASSERT_EQ(d->frameRate->value(), 25.0);
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        ASSERT_EQ(d->result(), int(QDialog::Accepted)) << shot;
        // The accepted mode is remembered for the next dialog; SetUp puts it back to 0 for the
        // next test.
        EXPECT_EQ(UiSettings::instance().getInt("newShot/importMode"), c.mode);
        const std::string dir = root + "/" + shot;
        for (size_t i = 0; i < c.files.size(); ++i) {
            ASSERT_TRUE(isFile(dir + "/" + c.files[i])) << shot << " " << c.files[i];
            // Linked streams are small text files without video, so only their existence is
            // checked here and their content further down.
            if (c.probes.empty()) continue;
            const Probe p = probe(dir + "/" + c.files[i]);
            EXPECT_EQ(p.codec, c.probes[i].codec) << shot << " " << c.files[i];
            EXPECT_EQ(p.rate, c.probes[i].rate) << shot << " " << c.files[i];
            EXPECT_EQ(p.frames, c.probes[i].frames) << shot << " " << c.files[i];
        }
        if (c.mode == NewProjectDialog::Link) {
            // Stream numbers follow the row order at the moment of OK, not the order in which
            // files were added: the sequence, dropped on top, is stream 0 and a.avi moves to
            // stream 1.
            EXPECT_EQ(slurp(dir + "/stream00.pattern"), "Pattern\t" + media + "/seq/img_%04d.jpg\nFramerate\t25/1\n");
            EXPECT_EQ(slurp(dir + "/stream01.pattern"), "Pattern\t" + media + "/a.avi\nFramerate\t25/1\n");
        }
        // meta.txt: the keys in byte order, the longest stream (a.avi, 2 s) at 25 fps.
        EXPECT_EQ(metaKeys(dir + "/meta.txt"), (std::vector<std::string>{"Duration", "DurationInFrames", "Framerate",
                                                                          "Name", "StartTimestamp", "Time"}));
        std::map<std::string, std::string> meta;
        ASSERT_TRUE(FileSystemDatabase::readMetaData(dir + "/meta.txt", meta));
        // 50 frames / 25 fps = 2 s. The other video stays shorter in every mode, 1.33 s or 1.6 s,
        // so it never sets the duration.
        EXPECT_EQ(meta["Duration"], "02.000") << shot;
        EXPECT_EQ(meta["DurationInFrames"], "50") << shot;
        EXPECT_EQ(meta["Framerate"], "25/1");
        EXPECT_EQ(meta["Name"], shot);
        CameraMap cameras;
        CalibrationColorTables tables;
        // Both start as false, so the check below passes only if reading the file turned them to
        // true.
        bool floorNotSet = false, unscaled = false;
        readCalibrationFile(dir + "/camera.calib", cameras, tables, floorNotSet, unscaled);
        EXPECT_EQ(cameras.size(), 3u) << shot;
        EXPECT_TRUE(floorNotSet && unscaled) << "without a calibration the file says so";
    }
}

TEST_F(NewProjectDialogTest, CalibrationsAreMatchedBySerialThenByOrder) {
    // Our own calibration: camera 1 has the serial of the file name cam12345678.avi.
    std::vector<std::unique_ptr<VideoLoader>> owners;
    // Plain pointers into owners, which has to stay alive until the file is written.
    std::vector<CameraBase*> calibCameras;
    const struct {
        const char* serial;
        CamVec3 centre;
    } own[] = {{"87654321", {100, 200, 300}}, {"12345678", {-1000, 1500, 2500}}};
    for (int i = 0; i < 2; ++i) {
        owners.emplace_back(new VideoLoaderDummy(i, 0, Rational{25, 1}, 0));
        Camera camera("own" + std::to_string(i));
        camera.setSerial(own[i].serial);
        camera.setPosition(own[i].centre);
        owners.back()->setCalibrations({{0, camera}});
        calibCameras.push_back(owners.back().get());
    }
    ASSERT_TRUE(writeCalibrationFile(root + "/../media/own.calib", calibCameras, {}, false, false));

    const std::string qualisys = std::string(ORVANTI_EXTERNAL_DATA) + "/calibration/qualisys/Calib.qca.txt";
    const bool haveQualisys = isFile(qualisys);
    bool pyOk = false;
    // An independent reading of the Qualisys file, to compare the program's own import with. The
    // columns are x, z, -y, which turns the axes: a centre of (1, 2, 3) is expected at (1, 3, -2).
    // repr prints the numbers without loss of precision.
    const std::string centres =
        haveQualisys ? runTool("/usr/bin/python3", {"-c",
                                                    "import sys, xml.etree.ElementTree as E\n"
                                                    "for t in E.parse(sys.argv[1]).getroot().iter('transform'):\n"
                                                    "  x, y, z = (float(t.get(k)) for k in 'xyz')\n"
                                                    "  print(repr(x), repr(z), repr(-y))\n",
                                                    qualisys},
                               &pyOk)
                     : std::string();
    const struct {
        std::string calibration;
        // Multiplies the centres: with 2, the camera at x = -1000 must end up at -2000.
        float scale;
        std::vector<std::string> files;
    } cases[] = {
        {root + "/../media/own.calib", 2.0f, {media + "/a.avi", media + "/cam12345678.avi"}},
        {qualisys, 0.5f, {media + "/a.avi", media + "/b.MP4", media + "/cam12345678.avi"}},
    };
    for (size_t k = 0; k < 2; ++k) {
        const auto& c = cases[k];
        // The Qualisys row comes last: without its file the case skips after
        // the first row was checked; python3 that ran and failed fails it.
        if (k == 1) {
            if (!haveQualisys) ORVANTI_REQUIRE_EXTERNAL(qualisys);
            if (!pyOk && !orvanti_test::readable("/usr/bin/python3"))
                ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 is missing";
            ASSERT_TRUE(pyOk) << "python3 could not read " << qualisys << ": " << centres;
        }
        const std::string shot = "calib" + std::to_string(k);
        auto d = open(shot);
        addFiles(*d, c.files);
        d->calibrationFile->setText(QString::fromStdString(c.calibration));
        d->calibScale->setValue(c.scale);
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        ASSERT_EQ(d->result(), int(QDialog::Accepted)) << shot;
        CalibrationMap records;
        CalibrationColorTables tables;
        bool floorNotSet = true, unscaled = true;
        readCalibration(root + "/" + shot + "/camera.calib", records, tables, {}, {}, floorNotSet, unscaled);
        ASSERT_EQ(records.size(), c.files.size()) << shot;
        std::map<uint64_t, Camera> cameras;
        // Takes the first calibration record of each camera; the keys are the stream numbers,
        // which the loop at the end uses as index.
        for (const auto& r : records) cameras[r.first] = r.second.begin()->second;
        std::vector<std::array<double, 3>> expected;
        if (k == 0) {
            // a.avi has no serial and takes the other camera by order.
            expected = {{100, 200, 300}, {-1000, 1500, 2500}};
            // Stream 1 is cam12345678.avi, so the serial in its name and the one in the record
            // agree.
            EXPECT_EQ(cameras[1].serialNumber, "12345678");
        } else {
            // One line of three numbers per camera, read until the output ends. The file may hold
            // more cameras than there are streams, but with fewer than 3 the comparison would read
            // past the end of expected.
            std::istringstream lines(centres);
            double x, y, z;
            while (lines >> x >> y >> z) expected.push_back({x, y, z});
            ASSERT_GE(expected.size(), 3u);
        }
        for (size_t i = 0; i < c.files.size(); ++i) {
            const CamVec3 p = cameras[i].getPosition();
            EXPECT_NEAR(p.x, expected[i][0] * c.scale, 1e-3) << shot << " camera " << i;
            EXPECT_NEAR(p.y, expected[i][1] * c.scale, 1e-3) << shot << " camera " << i;
            EXPECT_NEAR(p.z, expected[i][2] * c.scale, 1e-3) << shot << " camera " << i;
        }
    }
}

TEST_F(NewProjectDialogTest, TheNewShotIsListedOpensAndPlaysItsSources) {
    auto d = open("Take");
    addFiles(*d, {media + "/a.avi", media + "/b.MP4", media + "/seq/img_0100.jpg"});
    d->copyVideos->setCurrentIndex(NewProjectDialog::Copy);
    QTest::mouseClick(ok(*d), Qt::LeftButton);
    ASSERT_EQ(d->result(), int(QDialog::Accepted));

    // The panel is made only after the dialog has finished, so its scan finds the new shot
    // directory already filled.
    makePanel(root);
    QTreeWidgetItem* item = itemAt("Take");
    ASSERT_TRUE(item) << "the scanner does not list the new shot";
    EXPECT_EQ(item->data(0, SM::SHOT_DATA_ROLE).toInt(), int(SM::itemIsShot));

    Shot shot;
    ASSERT_TRUE(shot.metaData(root + "/Take", shotid_t(-1), false, false));
    ASSERT_EQ(shot.cameras.size(), 3u);
    // For the sequence the single image is named directly: frame 10 counted from img_0100.jpg is
    // img_0110.jpg.
    const std::string sources[] = {media + "/a.avi", media + "/b.MP4", media + "/seq/img_0110.jpg"};
    for (size_t c = 0; c < 3; ++c) {
        auto image = shot.cameras[c]->getImage(videoframe_t{int(c), 10}, false, 0, false);
        ASSERT_TRUE(image) << c;
        const cv::Mat ours = image->convertToOpenCV();
        bool ffOk = false;
        // n counts frames from 0, so eq(n,10) picks the same frame as getImage does. The comma is
        // escaped because it separates filters in ffmpeg. The image is a single frame already, and
        // "null" passes it through.
        const std::string raw = runTool(
            "ffmpeg", {"-v", "error", "-i", sources[c], "-vf", c == 2 ? "null" : "select=eq(n\\,10)", "-frames:v",
                       "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
            &ffOk);
        ASSERT_TRUE(ffOk) << sources[c];
        // Has to come before the raw bytes are wrapped as a matrix: with a shorter output the
        // matrix would reach beyond the string. For 160 x 120 that is 57600 bytes.
        ASSERT_EQ(raw.size(), size_t(ours.cols) * size_t(ours.rows) * 3) << c;
        // The matrix copies nothing and points into raw, which therefore has to outlive it. The
        // cast is needed because the constructor takes a non-const pointer; the pixels are only
        // read.
        const cv::Mat theirs(ours.rows, ours.cols, CV_8UC3, const_cast<char*>(raw.data()));
        // Camera images hold red, green and blue in that order.
        cv::Mat oursRgb = ours;
        if (ours.channels() == 4) cv::cvtColor(ours, oursRgb, cv::COLOR_RGBA2RGB);
        // Compared in luma: the two decoders upsample chroma differently, which
        // on the test pattern's saturated edges says nothing about the frame.
        cv::Mat oursY, theirsY;
        cv::cvtColor(oursRgb, oursY, cv::COLOR_RGB2GRAY);
        cv::cvtColor(theirs, theirsY, cv::COLOR_RGB2GRAY);
        const double psnr = cv::PSNR(oursY, theirsY);
        // For 8-bit values 30 dB means an RMS difference of about 8 levels out of 255, which
        // leaves room for rounding and lossy decoding.
        EXPECT_GT(psnr, 30.0) << "camera " << c;
    }
}

TEST_F(NewProjectDialogTest, BrokenSourcesGiveWarningsAndTheShotStillOpens) {
    for (int mode : {NewProjectDialog::ImportMjpeg, NewProjectDialog::Copy}) {
        const std::string shot = "broken" + std::to_string(mode);
        const std::string truncated = media + "/t" + std::to_string(mode) + ".avi";
        const std::string empty = media + "/e" + std::to_string(mode) + ".mp4";
        // Copies, one pair per mode, because the files are cut short below and the second pass
        // needs whole ones to choose from.
        ASSERT_EQ(::system(("cp '" + media + "/a.avi' '" + truncated + "' && cp '" + media + "/b.MP4' '" + empty +
                            "'")
                               .c_str()),
                  0);
        auto d = open(shot);
        addFiles(*d, {truncated, empty});
        // Both files are still intact, so they are accepted with their rows. From here on the
        // failure can only come up during the import itself.
        ASSERT_EQ(d->imageFiles->topLevelItemCount(), 2);
        // The sources break after they were chosen.
        ASSERT_EQ(::truncate(truncated.c_str(), 6000), 0);
        ASSERT_EQ(::truncate(empty.c_str(), 0), 0);
        d->copyVideos->setCurrentIndex(mode);
        std::string warning;
        auto box = answerMessageBox("OK", &warning);
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        EXPECT_TRUE(box->handled()) << shot;
        EXPECT_NE(warning.find("The new shot was created, but"), std::string::npos) << warning;
        // A source that can't be read does not undo the shot: the dialog warns and still accepts.
        // When the shot's own files can't be written, it stays open instead, as
        // FailedWritesKeepTheDialogOpen checks.
        EXPECT_EQ(d->result(), int(QDialog::Accepted)) << shot;
        Shot opened;
        EXPECT_TRUE(opened.metaData(root + "/" + shot, shotid_t(-1), false, false)) << shot;
        CameraMap cameras;
        CalibrationColorTables tables;
        bool floorNotSet = false, unscaled = false;
        readCalibrationFile(root + "/" + shot + "/camera.calib", cameras, tables, floorNotSet, unscaled);
        EXPECT_EQ(cameras.size(), 2u) << "every stream keeps its place in the calibration";
    }
}

TEST_F(NewProjectDialogTest, FailedWritesKeepTheDialogOpen) {
    auto d = open("ro");
    addFiles(*d, {media + "/a.avi"});
    d->copyVideos->setCurrentIndex(NewProjectDialog::Link);
    // The shot directory is gone: nothing can be written into it.
    ASSERT_EQ(::system(("rm -rf '" + root + "/ro'").c_str()), 0);
    std::string warning;
    auto box = answerMessageBox("OK", &warning);
    QTest::mouseClick(ok(*d), Qt::LeftButton);
    EXPECT_TRUE(box->handled());
    // With linking, this is the first file to be written for the only row, and the message has to
    // name it in full.
    EXPECT_NE(warning.find(root + "/ro/stream00.pattern"), std::string::npos) << warning;
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(d->result(), int(QDialog::Accepted));
}

} // namespace

namespace {

// Canvases of PrimeX cameras, one "Canvas" item per stream, scaled centres.
TEST_F(ShotManagementTest, NewShotCalibrationCanvasesAndScale) {
    const struct {
        const char* name;
        float sensorW, sensorH;
        // More than one record stands for a camera whose calibration changes within the shot.
        int records;
        uint32_t width, height;
    } cameras[] = {
        {"PrimeX 13 #1", 10, 8, 1, 1024, 768},
        {"PrimeX 41", 16, 9, 1, 1920, 1000},
        {"Cam", 16, 9, 2, 1920, 1080}, // two records: still one canvas item
    };
    std::vector<std::unique_ptr<VideoLoader>> owners;
    std::vector<CameraBase*> list;
    for (int i = 0; i < 3; ++i) {
        owners.emplace_back(new VideoLoaderDummy(i, 0, Rational{25, 1}, 0));
        std::map<int32_t, Camera> records;
        for (int r = 0; r < cameras[i].records; ++r) {
            Camera camera(cameras[i].name);
            camera.setSensorSize(cameras[i].sensorW, cameras[i].sensorH);
            // x differs per camera (1000, 2000, 3000), so a calibration given to the wrong stream
            // shows up in the check on p.x.
            camera.setPosition(CamVec3{1000.0f * (i + 1), 2000, 3000});
            records[r] = camera;
        }
        owners.back()->setCalibrations(records);
        list.push_back(owners.back().get());
    }
    const std::string calib = root + "/primex.calib";
    ASSERT_TRUE(writeCalibrationFile(calib, list, {}, false, false));

    std::vector<NewProjectDialog::Stream> streams(3);
    for (int i = 0; i < 3; ++i) {
        // New loaders without any calibration: whatever they hold afterwards was put there by
        // matchCalibrationToStreams. Each stream owns its loader.
        streams[size_t(i)].loader.reset(new VideoLoaderDummy(i, 0, Rational{25, 1}, 0));
        streams[size_t(i)].width = cameras[i].width;
        streams[size_t(i)].height = cameras[i].height;
    }
    mkdir("shot");
    LogLines log;
    std::string canvas, failure;
    bool changed = false;
    ASSERT_TRUE(matchCalibrationToStreams(streams, calib, 0.001f, root + "/shot", canvas, changed, failure))
        << failure;
    EXPECT_TRUE(changed);
    // The image sits in the middle of the sensor's full canvas: (1280 - 1024) / 2 = 128 and (1024
    // - 768) / 2 = 128, then (1080 - 1000) / 2 = 40 for the second stream. A camera that is no
    // PrimeX gets 0x0@0,0, so the items still line up with the streams.
    EXPECT_EQ(canvas, "1280x1024@128,128;1920x1080@0,40;0x0@0,0;");
    EXPECT_TRUE(log.contains("PrimeX 13 canvas 1280x1024 @ 128,128"));
    EXPECT_TRUE(log.contains("PrimeX canvas 1920x1080 @ 0,40"));
    EXPECT_FALSE(log.contains("Calibration loading: matching")) << "no serials and ids up to 50 are quiet";
    for (int i = 0; i < 3; ++i) {
        const std::map<int32_t, Camera> records = streams[size_t(i)].loader->getCalibrations();
        // Scaling and matching must keep every record, including both of the third camera,
        // although its canvas is listed once.
        ASSERT_EQ(int(records.size()), cameras[i].records) << i;
        const CamVec3 p = records.begin()->second.getPosition();
        // 1000 * (i + 1) times the scale 0.001.
        EXPECT_NEAR(p.x, 1.0 * (i + 1), 1e-4) << i;
        EXPECT_NEAR(p.y, 2.0, 1e-4) << i;
        EXPECT_NEAR(p.z, 3.0, 1e-4) << i;
    }
    // The sensor follows the canvas: 0.8 for the PrimeX 13 stream.
    const CamVec2 sensor = streams[0].loader->getCalibrations().begin()->second.getSensorSize();
    // 1024 / 1280 = 0.8. The ratio of the stream's own image, 768 / 1024 = 0.75, would be wrong
    // here.
    EXPECT_NEAR(sensor.y / sensor.x, 0.8, 1e-5);
}

} // namespace
