// The video export dialog driven as a user would: its validation messages,
// the file names its patterns give, the camera boxes it offers and the crop
// factor; and the dialog hook that hands its values to the export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "../shotmanagement/ShotManagementTestSupport.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "io/video/VideoLoaderFactory.h"
#include "shotmanagement/ShotToolHooks.h"
#include "videoexport/ExportVideoDialog.h"
#include "videoexport/ExportVideoTask.h"

namespace {

// Does nothing unless ORVANTI_SCREENSHOT_DIR is set. The result of save() is dropped, so a picture
// that cannot be written never fails a test.
void screenshot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("ORVANTI_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Clicks 6 pixels from the left edge, on the box itself: a click at the centre of a widget wider
// than its label would miss the area that reacts. Each call toggles, so a second click on the same
// box unticks it.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2)); }

// Uses key events, so the dialog validates as it would for a user. The old text is deleted
// separately because an empty text sends no keys, and the field must still end up empty.
void typePattern(ExportVideoDialog& d, const QString& text) {
    d.fileName->selectAll();
    QTest::keyClick(d.fileName, Qt::Key_Delete);
    QTest::keyClicks(d.fileName, text);
}

// What a pattern names: the camera expansion, then for image files the frame one.
std::string nameOf(const std::string& pattern, int camera, int frame) {
    // The size test comes first because size() - 4 would wrap around for a shorter pattern and
    // compare() would throw. The match is case-sensitive, so ".AVI" does not count as video.
    const bool video = pattern.size() >= 4 && pattern.compare(pattern.size() - 4, 4, ".avi") == 0;
    const std::string t = convertExportPattern(pattern, video ? 1 : 2);
    // This step must leave the frame part for the next one, even without a camera token:
    // "take#####.jpg" with camera 1 and frame 17 has to become "take00017.jpg", not a name holding
    // the camera number.
    const std::string base = expandExportTemplate(t, camera);
    return video ? base : expandExportTemplate(base, frame);
}

class ExportVideoDialogTest : public ::testing::Test {
protected:
    // The active shot is global state. Clearing it keeps cameras of an earlier test's shot from
    // adding boxes to the dialogs built here.
    void SetUp() override {
        sm_test::ensureApplication();
        Shot::makeActive(nullptr);
    }
    // The hooks are global too, so those installed by the last test are replaced by empty ones.
    void TearDown() override {
        Shot::makeActive(nullptr);
        shotToolHooks() = ShotToolHooks();
    }
    // An active shot with n cameras without images.
    std::shared_ptr<Shot> shotWithCameras(int n) {
        auto shot = sm_test::makeMemoryShot();
        // The dialog adds a box for the 3-D view after those of the shot, so n cameras give n + 1
        // boxes.
        for (int i = 0; i < n; ++i)
            shot->adoptCamera(std::make_unique<VideoLoaderDummy>(i, 0, Rational{50, 1}, 20));
        Shot::makeActive(shot);
        return shot;
    }
};

TEST(ExportPattern, NamesFollowTheFirstTokensOfTheFileNameOnly) {
    // The widths are what convertExportPattern reports: -1 for no token of that kind in the file
    // name, 0 for a token without a width, otherwise the number of digits to pad to.
    // "cam%[camera-2].avi" gives 2 and -1, and camera 2 becomes "02".
    struct Case {
        const char* pattern;
        int camera, frame;
        const char* name;
        int cameraWidth, frameWidth;
    } cases[] = {
        {"shot_%[camera]_%[frame-5].png", 2, 17, "shot_2_00017.png", 0, 5},
        {"take#####.jpg", 1, 17, "take00017.jpg", -1, 5},
        {"cam%[camera-2].avi", 2, 0, "cam02.avi", 2, -1},
        {"out_%05d.png", 1, 7, "out_00007.png", -1, 5},
        {"out_%d.png", 1, 7, "out_7.png", -1, 0},
        {"out_%[frame].png", 1, 1234, "out_1234.png", -1, 0},
        // A folder keeps its '#', '%' and tokens as typed.
        {"/data/take#3/frame###.png", 1, 5, "/data/take#3/frame005.png", -1, 3},
        {"/data/100%/take100%_cam%[camera]_####.png", 1, 10, "/data/100%/take100%_cam1_0010.png", 0, 4},
        {"/x/%[camera-2]/clip.avi", 4, 0, "/x/%[camera-2]/clip.avi", -1, -1},
        // Only the first token of each kind is replaced; strays stay as typed.
        {"a_%d_%d.png", 1, 7, "a_7_%d.png", -1, 0},
        {"cam%[camera]_%[camera].avi", 3, 0, "cam3_%[camera].avi", 0, -1},
        {"x%s%n%_##.png", 1, 7, "x%s%n%_07.png", -1, 2},
        {"50%%_%[frame-3].jpg", 1, 9, "50%%_009.jpg", -1, 3},
    };
    for (const Case& c : cases) {
        // No case expects -9, so a width that the conversion leaves unwritten fails the comparison
        // below.
        int cw = -9, fw = -9;
        const std::string p = c.pattern;
        convertExportPattern(p, p.compare(p.size() - 4, 4, ".avi") == 0 ? 1 : 2, &cw, &fw);
        EXPECT_EQ(nameOf(c.pattern, c.camera, c.frame), c.name) << c.pattern;
        EXPECT_EQ(cw, c.cameraWidth) << c.pattern;
        EXPECT_EQ(fw, c.frameWidth) << c.pattern;
    }
    // A width beyond any file name is bounded, not allocated.
    EXPECT_LE(nameOf("f%[frame-99999999999].png", 1, 1).size(), 270u);
}

// Several checks can fail at once and the last one supplies the note: with no camera ticked and an
// empty pattern, the text is about the pattern. The checked count ticks boxes from the first on,
// so 3 includes the 3-D view.
TEST_F(ExportVideoDialogTest, ValidationShowsTheLastFailingCheck) {
    shotWithCameras(2);
    struct Case {
        int checked;
        const char* pattern;
        const char* note; // empty: valid
    } cases[] = {
        {0, "out_####.png", "At least one camera must be selected for export."},
        {0, "", "The file pattern must not be empty."},
        {1, "clip.AVI", "The file pattern must end with '.jpg', '.png' or '.avi'."},
        {1, "clip_####.avi", "Video file exports must contain neither a %[frame] nor a ### pattern."},
        {1, "clip.png", "Image sequences must contain a %[frame] or ### pattern."},
        {1, "/take#3/clip.png", "Image sequences must contain a %[frame] or ### pattern."},
        {2, "out_####.png", "If more than one camera is selected the pattern must contain %[camera]."},
        {2, "out_%[camera]_####.png", ""},
        {1, "clip.avi", ""},
        {3, "take_%[camera-2].avi", ""},
    };
    for (const Case& c : cases) {
        // A new dialog for each case starts with unticked boxes, which the toggling clicks rely
        // on. It must be shown, since isVisible() on the note is false while its window is hidden.
        ExportVideoDialog d(nullptr, nullptr);
        d.show();
        ASSERT_EQ(d.cameraBoxes.size(), 3u);
        for (int i = 0; i < c.checked; ++i) clickBox(d.cameraBoxes[size_t(i)]);
        typePattern(d, c.pattern);
        const bool valid = std::string(c.note).empty();
        EXPECT_EQ(d.buttonBox->button(QDialogButtonBox::Ok)->isEnabled(), valid) << c.pattern;
        EXPECT_EQ(d.note->isVisible(), !valid) << c.pattern;
        if (!valid) { EXPECT_EQ(d.note->text().toStdString(), c.note) << c.pattern; }
        if (c.checked == 2 && valid) screenshot(d, "export_video_dialog");
    }
}

// The one settings key may hold a folder, some file or a full export pattern. A pattern is offered
// unchanged; from anything else only the folder is taken, so "curves.csv" is replaced by
// "video_%[camera].avi" beside it.
TEST_F(ExportVideoDialogTest, AKeyWithoutAPatternOffersOneInItsFolderThatATickedCameraMakesValid) {
    shotWithCameras(2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const struct {
        const char* what;
        QString stored;   // the key's text
        QString expected; // the pattern the dialog opens with
    } cases[] = {
        {"first start: the documents folder", documents, QDir::cleanPath(documents + "/video_%[camera].avi")},
        {"a folder", folder, folder + "/video_%[camera].avi"},
        {"a folder with a slash", folder + "/", folder + "/video_%[camera].avi"},
        {"a chart's .csv file", folder + "/curves.csv", folder + "/video_%[camera].avi"},
        {"a pattern of an earlier export", folder + "/take_%[camera]_####.png", folder + "/take_%[camera]_####.png"},
    };
    for (const auto& c : cases) {
        UiSettings& settings = UiSettings::instance();
        // Stored before the dialog is built, because the opening text is checked without anything
        // being typed.
        settings.setString("directories/export", c.stored);
        ExportVideoDialog d(nullptr, nullptr);
        d.show();
        EXPECT_EQ(d.fileName->text().toStdString(), c.expected.toStdString()) << c.what;
        // No camera ticked: OK waits for one.
        EXPECT_FALSE(d.buttonBox->button(QDialogButtonBox::Ok)->isEnabled()) << c.what;
        EXPECT_EQ(d.note->text().toStdString(), "At least one camera must be selected for export.") << c.what;
        clickBox(d.cameraBoxes[0]);
        EXPECT_TRUE(d.buttonBox->button(QDialogButtonBox::Ok)->isEnabled()) << c.what;
        EXPECT_FALSE(d.note->isVisible()) << c.what << ": " << d.note->text().toStdString();
        // Two cameras stay valid only because the offered name contains %[camera]; without it,
        // this second tick would disable OK.
        clickBox(d.cameraBoxes[1]);
        EXPECT_TRUE(d.buttonBox->button(QDialogButtonBox::Ok)->isEnabled()) << c.what << ", two cameras";
        // The key keeps what it held until an export is accepted.
        EXPECT_EQ(settings.getText("directories/export"), c.stored) << c.what;
    }
}

TEST_F(ExportVideoDialogTest, OffersTheShotsCamerasAndTheCropFactorFollowsTheWidth) {
    {
        // No shot: only the 3-D view. The stored pattern is valid, so the
        // missing camera is what the note says.
        UiSettings::instance().setString("directories/export", "/tmp/out_####.png");
        ExportVideoDialog d(nullptr, nullptr);
        EXPECT_EQ(d.fileName->text(), "/tmp/out_####.png");
        ASSERT_EQ(d.cameraBoxes.size(), 1u);
        EXPECT_EQ(d.cameraBoxes[0]->text(), "Active 3D View");
        EXPECT_FALSE(d.cameraBoxes[0]->isChecked());
        // Only the text is compared here: this dialog is never shown, so the note's visibility
        // would say nothing.
        EXPECT_EQ(d.note->text(), "At least one camera must be selected for export.");
    }
    // The shot has to be active before the next dialog is built for its cameras to get boxes.
    shotWithCameras(2);
    ExportVideoDialog d(nullptr, nullptr);
    d.show();
    ASSERT_EQ(d.cameraBoxes.size(), 3u);
    EXPECT_EQ(d.cameraBoxes[0]->text(), "Export Camera 1");
    EXPECT_EQ(d.cameraBoxes[1]->text(), "Export Camera 2");
    EXPECT_EQ(d.cameraBoxes[2]->text(), "Active 3D View");
    QTest::mouseClick(d.selectAllCamerasButton, Qt::LeftButton);
    for (QCheckBox* b : d.cameraBoxes) EXPECT_TRUE(b->isChecked());
    std::vector<unsigned char> selection;
    // Writes one byte per box, in box order. The vector is reused below and must again hold
    // exactly three entries, not six.
    d.selectedCameras(selection);
    EXPECT_EQ(selection, (std::vector<unsigned char>{1, 1, 1}));
    QTest::mouseClick(d.deselectAllCamerasButton, Qt::LeftButton);
    d.selectedCameras(selection);
    EXPECT_EQ(selection, (std::vector<unsigned char>{0, 0, 0}));

    const int w0 = d.startWidth, h0 = d.startHeight;
    EXPECT_EQ(d.width->value(), w0);
    EXPECT_EQ(d.height->value(), h0);
    d.zoomMode->setCurrentIndex(1); // "Extend"
    // The factor is the starting width divided by the new one: w0 / (2 * w0) = 0.5. Tripling the
    // height afterwards leaves it at 0.5.
    d.width->setValue(w0 * 2);
    EXPECT_DOUBLE_EQ(d.cropFactor->value(), 0.5);
    d.height->setValue(h0 * 3);
    EXPECT_DOUBLE_EQ(d.cropFactor->value(), 0.5);
    // Leaving "Extend" brings the factor back to 1.0 although the width is still doubled.
    d.zoomMode->setCurrentIndex(0);
    EXPECT_DOUBLE_EQ(d.cropFactor->value(), 1.0);
    // Odd sizes show that halving rounds down: 7 x 5 becomes 3 x 2, and doubling that gives 6 x 4
    // rather than the size before.
    d.width->setValue(7);
    d.height->setValue(5);
    QTest::mouseClick(d.halfResButton, Qt::LeftButton);
    EXPECT_EQ(d.width->value(), 3);
    EXPECT_EQ(d.height->value(), 2);
    QTest::mouseClick(d.doubleResButton, Qt::LeftButton);
    EXPECT_EQ(d.width->value(), 6);
    EXPECT_EQ(d.height->value(), 4);
    d.width->setValue(16000);
    // Twice 16000 would be 32000; the width stops at 16384.
    QTest::mouseClick(d.doubleResButton, Qt::LeftButton);
    EXPECT_EQ(d.width->value(), 16384);
}

TEST_F(ExportVideoDialogTest, TheDialogHookHandsTheAcceptedValuesOn) {
    shotWithCameras(2);
    // Fills the global hooks that the calls below go through; the two checks come first because
    // calling an empty std::function throws.
    installVideoExportHooks();
    ASSERT_TRUE(shotToolHooks().runVideoExportDialog);
    ASSERT_TRUE(shotToolHooks().runVideoExportTask);
    const QString pattern = QDir::current().absoluteFilePath("exports/take_%[camera-2].avi");
    bool sawDialog = false;
    // Queued before the hook is called, since that call returns only once the dialog has closed.
    // The timer fires inside the dialog's own event loop, where it is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<ExportVideoDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        sawDialog = true;
        clickBox(d->cameraBoxes[1]);
        d->exportRange->setCurrentIndex(1);
        d->frameRate->setCurrentIndex(1);
        d->zoomMode->setCurrentIndex(1);
        d->width->setValue(d->startWidth * 2);
        d->height->setValue(360);
        typePattern(*d, pattern);
        // A click on a disabled button does nothing, so the dialog is accepted only if the ticked
        // camera and the typed pattern have passed validation.
        QTest::mouseClick(d->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    VideoExportChoice choice;
    ASSERT_TRUE(shotToolHooks().runVideoExportDialog(nullptr, nullptr, choice));
    EXPECT_TRUE(sawDialog);
    // The pattern arrives already converted, so expanding it with camera 2 is enough: the width of
    // 2 gives "take_02.avi".
    EXPECT_EQ(expandExportTemplate(choice.pattern, 2), QDir::current().absoluteFilePath("exports/take_02.avi").toStdString());
    // One flag per box in the dialog's order, so the last one stands for the 3-D view.
    EXPECT_EQ(choice.cameras, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(choice.exportRange, 1);
    EXPECT_EQ(choice.frameRate, 1);
    // Follows from the doubled width in mode 1, as the dialog hands over no factor that was typed.
    EXPECT_DOUBLE_EQ(choice.cropFactor, 0.5);
    EXPECT_EQ(choice.height, 360);
    // The key receives the pattern as typed, with its token, not the converted form, so the next
    // dialog can offer it again.
    EXPECT_EQ(UiSettings::instance().getText("directories/export"), pattern);

    // Cancel hands nothing on.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<ExportVideoDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    VideoExportChoice none;
    // The false result is how a caller tells a cancelled dialog from an accepted one.
    EXPECT_FALSE(shotToolHooks().runVideoExportDialog(nullptr, nullptr, none));
}

} // namespace
