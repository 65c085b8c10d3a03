/*
 * Builds the export form, keeps its OK button in step with the input, and turns the typed pattern
 * into a template through two free string functions. The constructor lays out the widgets first,
 * then fills in the pattern, the size and the camera boxes, and connects the slots last, so that
 * filling in triggers none of them. Pattern edits, ticks and the browse button end in
 * update_ok_button_enabled(), which converts the pattern anew and judges it by the token widths.
 * The order of cameraBoxes is shared state: a box's position is the camera index that
 * selectedCameras() reports.
 */
#include "videoexport/ExportVideoDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

namespace {

// Wider numbers than this make no file name a file system takes.
constexpr int MAX_TOKEN_WIDTH = 255;

bool endsWith(const QString& text, const char* tail) { return text.endsWith(QLatin1String(tail), Qt::CaseSensitive); }

// The match is case-sensitive: "clip.JPG" counts as having no extension, so the note asks for one
// and browsing appends ".jpg" to it.
bool hasExtension(const QString& text) {
    return endsWith(text, ".jpg") || endsWith(text, ".png") || endsWith(text, ".avi");
}

// The export key holds a folder until the first export (the documents folder
// at first start) and the charts store their .csv files' paths under it:
// neither is a pattern an export can use. Such a text gives a video per camera
// in its folder, which a first try with any cameras ticked can write.
QString initialExportPattern(const QString& stored) {
    if (hasExtension(stored)) return stored;
    QString folder = stored.isEmpty() ? QString(".") : stored;
    const QFileInfo info(folder);
    // An existing folder is taken as it is, even with a dot in its name. A path that is no folder
    // and has a suffix is cut back to its parent, so "/data/plot.csv" gives
    // "/data/video_%[camera].avi".
    if (!info.isDir() && !info.suffix().isEmpty()) folder = info.path();
    // cleanPath() drops a leading "./" and a doubled slash, so the folder may be "." or end in
    // '/'.
    return QDir::cleanPath(folder + "/video_%[camera].avi");
}

// Expects digits only, which the \d+ groups of the token expressions ensure. Returning at the
// first value above the limit also keeps n from overflowing on a long run of digits: "0300" gives
// 255, "007" gives 7.
int tokenWidth(const QString& digits) {
    long long n = 0;
    for (QChar c : digits) {
        n = n * 10 + (c.unicode() - '0');
        if (n > MAX_TOKEN_WIDTH) return MAX_TOKEN_WIDTH;
    }
    return int(n);
}

} // namespace

// Copies the name piece by piece, with each '%' escaped once per coming expansion and the tokens
// rewritten as printf-like numbers. With two expansions "s_%[camera]_####.jpg" becomes
// "s_%d_%%04d.jpg"; camera 2 turns that into "s_2_%04d.jpg" and frame 17 into "s_2_0017.jpg".
std::string convertExportPattern(const std::string& pattern, int expansions, int* cameraWidth, int* frameWidth) {
    const QString text = QString::fromStdString(pattern);
    // Tokens count in the file name only: a folder may hold '#' or '%' as typed.
    const int nameStart = text.lastIndexOf('/') + 1;
    QString name = text.mid(nameStart);

    // The leftmost match in the name is the frame token. Group 1 holds the N of "%[frame-N]" and
    // group 2 that of "%0Nd"; the other forms leave both empty. "%0d" fits no alternative, since a
    // digit has to follow the zero, and stays literal text.
    static const QRegularExpression frameToken("%\\[frame\\]|%\\[frame-(\\d+)\\]|#+|%d|%0(\\d+)d");
    static const QRegularExpression cameraToken("%\\[camera\\]|%\\[camera-(\\d+)\\]");
    int frameAt = -1, frameLength = 0, frameN = -1;
    const QRegularExpressionMatch f = frameToken.match(name);
    if (f.hasMatch()) {
        frameAt = f.capturedStart();
        frameLength = f.capturedLength();
        // The width comes from the digits if there are some, else from the length of the '#' run:
        // "%[frame-4]", "%04d" and "####" all give 4.
        const QString whole = f.captured(0);
        if (!f.captured(1).isEmpty()) frameN = tokenWidth(f.captured(1));
        else if (!f.captured(2).isEmpty()) frameN = tokenWidth(f.captured(2));
        else if (whole.startsWith('#')) frameN = std::min(int(whole.size()), MAX_TOKEN_WIDTH);
        else frameN = 0;
    }
    // The camera token is looked for with the frame token taken out.
    QString masked = name;
    // The filler has the token's own length, so offsets found in masked are valid in name too, and
    // the text on both sides of the frame token cannot join into a camera token.
    if (frameAt >= 0) masked.replace(frameAt, frameLength, QString(frameLength, QChar(1)));
    int cameraAt = -1, cameraLength = 0, cameraN = -1;
    const QRegularExpressionMatch c = cameraToken.match(masked);
    if (c.hasMatch()) {
        cameraAt = c.capturedStart();
        cameraLength = c.capturedLength();
        cameraN = c.captured(1).isEmpty() ? 0 : tokenWidth(c.captured(1));
    }
    if (cameraWidth) *cameraWidth = cameraN;
    if (frameWidth) *frameWidth = frameN;

    // An expansion turns "%%" into '%', which halves a run of them. A typed '%' therefore needs
    // two characters to outlive one expansion and four to outlive two.
    const std::string percent = expansions >= 2 ? "%%%%" : "%%";
    auto literal = [&](const QString& part) {
        std::string out;
        for (char ch : part.toStdString()) {
            if (ch == '%') out += percent;
            else out += ch;
        }
        return out;
    };
    // The folder part is escaped as well; an unescaped "%d" in a folder name would be replaced by
    // a number.
    std::string out = literal(text.left(nameStart));
    for (int i = 0; i < name.size();) {
        // An absent token has position -1, which i never takes, so it needs no test of its own. A
        // frame token of width 0 is written as "%%00d"; the camera expansion makes it "%00d",
        // which the frame expansion reads as a number without padding.
        if (i == frameAt) {
            // Kept through the camera expansion, a number at the frame expansion;
            // a single expansion leaves the token as typed.
            if (expansions >= 2) out += "%%0" + std::to_string(frameN) + "d";
            else out += literal(name.mid(i, frameLength));
            i += frameLength;
        } else if (i == cameraAt) {
            out += cameraN > 0 ? "%0" + std::to_string(cameraN) + "d" : std::string("%d");
            i += cameraLength;
        } else {
            out += literal(name.mid(i, 1));
            ++i;
        }
    }
    return out;
}

// Works in one pass from left to right and does not scan its own output again. That is what lets
// "%%04d" come out as "%04d", ready for a second call, instead of being expanded at once.
std::string expandExportTemplate(const std::string& templ, int value) {
    std::string out;
    out.reserve(templ.size() + 16);
    for (size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] != '%') {
            out += templ[i];
            continue;
        }
        if (i + 1 < templ.size() && templ[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // j looks ahead while i stays on the '%', so that nothing is consumed unless a full number
        // token is found. Width digits are read only after a leading zero: "%5d" is no token and
        // is copied as typed.
        size_t j = i + 1;
        int width = 0;
        bool padded = false;
        if (j < templ.size() && templ[j] == '0') {
            padded = true;
            ++j;
            while (j < templ.size() && templ[j] >= '0' && templ[j] <= '9') {
                // Capping at every step keeps the product small however many digits follow.
                width = std::min(MAX_TOKEN_WIDTH, width * 10 + (templ[j] - '0'));
                ++j;
            }
        }
        if (j < templ.size() && templ[j] == 'd') {
            // Widening to long long before the negation lets the smallest int be negated too. The
            // minus sign counts towards the width and goes in front of the zeros: -5 in "%04d"
            // gives "-005".
            std::string digits = std::to_string(value < 0 ? -(long long)value : (long long)value);
            if (padded && int(digits.size()) < width - (value < 0 ? 1 : 0))
                digits.insert(0, size_t(width - (value < 0 ? 1 : 0)) - digits.size(), '0');
            if (value < 0) digits.insert(0, 1, '-');
            out += digits;
            i = j;
        } else {
            // Only the '%' is written and i does not move past it, so the characters that follow
            // go through the loop as plain text.
            out += '%';
        }
    }
    return out;
}

// setupUi() has to come first, because the widget pointers are null until it has run.
ExportVideoDialog::ExportVideoDialog(CWInterface* iface, QWidget* parent) : QDialog(parent), interface(iface) {
    setupUi();
    UiSettings& settings = UiSettings::instance();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The default has to be defined before the getText() below reads the key. Where the platform
    // names no documents folder, the current directory stands in.
    settings.defineText("directories/export", documents.isEmpty() ? QString(".") : documents);
    fileName->setText(initialExportPattern(settings.getText("directories/export")));

    CentralWindow* view = interface ? interface->mainViewport() : nullptr;
    Shot_p shot = Shot::getActiveShot();
    // A negative index means that the viewport shows the free 3D view, not a shot camera. The
    // starting size is then the viewport's; for a shot camera it is the size of that camera's
    // video, so the default export keeps the resolution of the footage.
    const int cameraIndex = view ? view->cameraIndex : -1;
    if (view && cameraIndex < 0) {
        startWidth = view->width();
        startHeight = view->height();
    } else if (shot && cameraIndex >= 0 && size_t(cameraIndex) < shot->cameras.size() &&
               shot->cameras[size_t(cameraIndex)]) {
        startWidth = shot->cameras[size_t(cameraIndex)]->getWidth();
        startHeight = shot->cameras[size_t(cameraIndex)]->getHeight();
    } else if (view) {
        // A camera the shot does not have: the viewport's own size.
        startWidth = view->width();
        startHeight = view->height();
    }
    // A size that is still zero, as when there is no viewport, falls back to 640 x 480. The limits
    // are those of the spin boxes, so startWidth equals the value that the width box shows;
    // resolutionChanged() divides by that box and relies on it.
    startWidth = std::max(1, std::min(16384, startWidth > 0 ? startWidth : 640));
    startHeight = std::max(1, std::min(16384, startHeight > 0 ? startHeight : 480));
    width->setValue(startWidth);
    height->setValue(startHeight);

    const size_t cameraCount = shot ? shot->cameras.size() : 0;
    // The loop makes a box for every entry, a null camera included, so that box i stands for
    // camera i. The fallback label counts from one: entry 0 reads "Export Camera 1".
    for (size_t i = 0; i < cameraCount; ++i) {
        VideoLoader* camera = shot->cameras[i];
        const char* streamName = camera ? camera->getName() : nullptr;
        const QString label = streamName ? tr("Export %1").arg(QString::fromUtf8(streamName))
                                         : tr("Export Camera %1").arg(int(i) + 1);
        auto* box = new QCheckBox(label, this);
        box->setObjectName(QString("camera%1").arg(int(i)));
        exportCams->addWidget(box);
        cameraBoxes.push_back(box);
    }
    // This box goes in after the camera boxes, at an index past the last camera, which
    // ExportVideoTask takes as the free 3D view. With no cameras it is offered in every case, so
    // the list is never empty.
    if (cameraIndex < 0 || cameraCount == 0) {
        auto* box = new QCheckBox(tr("Active 3D View"), this);
        box->setObjectName("active3DView");
        exportCams->addWidget(box);
        cameraBoxes.push_back(box);
    }
    // clicked() fires for the user's clicks but not for setChecked(). Code that ticks boxes itself
    // therefore has to call update_ok_button_enabled() afterwards.
    for (QCheckBox* box : cameraBoxes)
        connect(box, &QCheckBox::clicked, this, &ExportVideoDialog::update_ok_button_enabled);

    connect(browseForFile, &QToolButton::clicked, this, &ExportVideoDialog::browseForFile_clicked);
    // textEdited() likewise ignores setText(), which is why browsing triggers the check by hand.
    connect(fileName, &QLineEdit::textEdited, this, &ExportVideoDialog::update_ok_button_enabled);
    connect(halfResButton, &QToolButton::clicked, this, &ExportVideoDialog::halfRes);
    connect(doubleResButton, &QToolButton::clicked, this, &ExportVideoDialog::doubleRes);
    // valueChanged() also fires for setValue(), so the half and double buttons update the crop
    // factor without further code. The connection comes after the initial setValue() calls.
    connect(width, QOverload<int>::of(&QSpinBox::valueChanged), this, &ExportVideoDialog::resolutionChanged);
    connect(zoomMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ExportVideoDialog::resolutionChanged);
    connect(selectAllCamerasButton, &QToolButton::clicked, this, &ExportVideoDialog::selectAllCameras);
    connect(deselectAllCamerasButton, &QToolButton::clicked, this, &ExportVideoDialog::deselectAllCameras);
    // No box is ticked yet, so the dialog opens with OK disabled and the note showing.
    update_ok_button_enabled();
}

ExportVideoDialog::~ExportVideoDialog() = default;

// Creates the widgets that do not depend on a shot. exportCams stays an empty layout here, and the
// constructor adds the camera boxes to it.
void ExportVideoDialog::setupUi() {
    setObjectName("ExportVideoDialog");
    setWindowTitle(tr("Export"));
    setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* top = new QVBoxLayout(this);

    auto* groupBox_3 = new QGroupBox(tr("Export:"), this);
    groupBox_3->setObjectName("groupBox_3");
    auto* exportLayout = new QVBoxLayout(groupBox_3);
    exportCams = new QVBoxLayout();
    exportCams->setObjectName("exportCams");
    exportLayout->addLayout(exportCams);
    auto* allNone = new QHBoxLayout();
    selectAllCamerasButton = new QToolButton(groupBox_3);
    selectAllCamerasButton->setObjectName("selectAllCameras");
    selectAllCamerasButton->setText(tr("All"));
    deselectAllCamerasButton = new QToolButton(groupBox_3);
    deselectAllCamerasButton->setObjectName("deselectAllCameras");
    deselectAllCamerasButton->setText(tr("None"));
    allNone->addWidget(selectAllCamerasButton);
    allNone->addWidget(deselectAllCamerasButton);
    allNone->addStretch();
    exportLayout->addLayout(allNone);
    auto* rangeRow = new QHBoxLayout();
    const QString rangeTip = tr("Which part of the sequence would you like to save?");
    auto* label_2 = new QLabel(tr("Export Range:"), groupBox_3);
    label_2->setObjectName("label_2");
    label_2->setToolTip(rangeTip);
    exportRange = new VellimComboBox(groupBox_3);
    exportRange->setObjectName("exportRange");
    exportRange->addItems({tr("Entire Sequence"), tr("In-Marker to Out-Marker"), tr("Frame Range for Camera")});
    exportRange->setToolTip(rangeTip);
    exportRange->setCurrentIndex(0);
    rangeRow->addWidget(label_2);
    rangeRow->addWidget(exportRange);
    exportLayout->addLayout(rangeRow);
    top->addWidget(groupBox_3);

    auto* groupBox = new QGroupBox(tr("Settings:"), this);
    groupBox->setObjectName("groupBox");
    auto* form = new QFormLayout(groupBox);
    auto* resolution = new QHBoxLayout();
    auto* label_3 = new QLabel(tr("Resolution:"), groupBox);
    label_3->setObjectName("label_3");
    width = new VellimSpinBox(groupBox);
    width->setObjectName("width");
    // The range 1 to 16384 is repeated in the constructor, halfRes() and doubleRes(); a change
    // here has to be made there too.
    width->setMinimum(1);
    width->setMaximum(16384);
    auto* label_5 = new QLabel(tr("x"), groupBox);
    label_5->setObjectName("label_5");
    height = new VellimSpinBox(groupBox);
    height->setObjectName("height");
    height->setMinimum(1);
    height->setMaximum(16384);
    QFont small("Roboto Condensed");
    small.setPointSize(7);
    halfResButton = new QToolButton(groupBox);
    halfResButton->setObjectName("halfRes");
    halfResButton->setText(QString::fromUtf8("\u00bd"));
    halfResButton->setFont(small);
    doubleResButton = new QToolButton(groupBox);
    doubleResButton->setObjectName("doubleRes");
    doubleResButton->setText("2");
    doubleResButton->setFont(small);
    resolution->addWidget(label_3);
    resolution->addStretch();
    resolution->addWidget(width);
    resolution->addWidget(label_5);
    resolution->addWidget(height);
    resolution->addWidget(halfResButton);
    resolution->addWidget(doubleResButton);
    form->addRow(resolution);
    zoomMode = new VellimComboBox(groupBox);
    zoomMode->setObjectName("zoomMode");
    // resolutionChanged() tells the modes apart by index, with 0 for "Scale", so the order of
    // these items matters.
    zoomMode->addItems({tr("Scale"), tr("Extend")});
    auto* label_9 = new QLabel(tr("Scaling Mode:"), groupBox);
    label_9->setObjectName("label_9");
    form->addRow(label_9, zoomMode);
    cropFactor = new QDoubleSpinBox(groupBox);
    cropFactor->setObjectName("cropFactor");
    // The field is disabled because its value is computed: resolutionChanged() sets it from the
    // width and the scaling mode. Its range and its two decimals also clamp and round what is set.
    cropFactor->setEnabled(false);
    cropFactor->setRange(0.1, 10);
    cropFactor->setSingleStep(0.1);
    cropFactor->setDecimals(2);
    cropFactor->setValue(1);
    auto* label_8 = new QLabel(tr("Crop Factor:"), groupBox);
    label_8->setObjectName("label_8");
    label_8->setToolTip(tr("The following items will be included in the export."));
    form->addRow(label_8, cropFactor);
    frameRate = new VellimComboBox(groupBox);
    frameRate->setObjectName("frameRate");
    frameRate->addItems({tr("Shot Frame Rate"), tr("Camera Frame Rate")});
    auto* label_10 = new QLabel(tr("Frame Rate:"), groupBox);
    label_10->setObjectName("label_10");
    form->addRow(label_10, frameRate);
    distort = new QCheckBox(tr("Distort"), groupBox);
    distort->setObjectName("distort");
    distort->setToolTip(tr("distort output to match original plates"));
    form->addRow(distort);
    top->addWidget(groupBox);

    auto* groupBox_2 = new QGroupBox(tr("Output Pattern:"), this);
    groupBox_2->setObjectName("groupBox_2");
    auto* patternLayout = new QVBoxLayout(groupBox_2);
    auto* fileRow = new QHBoxLayout();
    fileName = new QLineEdit(groupBox_2);
    fileName->setObjectName("fileName");
    fileName->setToolTip(tr("Where would you like to save the file?"));
    browseForFile = new QToolButton(groupBox_2);
    browseForFile->setObjectName("browseForFile");
    browseForFile->setText(tr("Browse"));
    browseForFile->setToolTip(tr("Choose output filename by browsing for it."));
    fileRow->addWidget(fileName);
    fileRow->addWidget(browseForFile);
    patternLayout->addLayout(fileRow);
    auto* label_7 = new QLabel(
        tr("Use %[frame] or %[frame-N] or #### for frame numbers and\n%[camera] or %[camera-N] for camera "
           "numbers.\nSupported extensions are .jpg and .png for image sequences and .avi for videos."),
        groupBox_2);
    label_7->setObjectName("label_7");
    label_7->setStyleSheet("color: #808080;");
    patternLayout->addWidget(label_7);
    // Holds the reason why OK is disabled; update_ok_button_enabled() sets the text and hides the
    // label when nothing is wrong.
    note = new QLabel(groupBox_2);
    note->setObjectName("note");
    note->setStyleSheet("color: #be4948;");
    patternLayout->addWidget(note);
    top->addWidget(groupBox_2);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttonBox);

    // The calls form a chain in which each pair starts with the widget that ended the one before,
    // so their order has to be kept.
    QWidget::setTabOrder(width, height);
    QWidget::setTabOrder(height, halfResButton);
    QWidget::setTabOrder(halfResButton, doubleResButton);
    QWidget::setTabOrder(doubleResButton, fileName);
    QWidget::setTabOrder(fileName, browseForFile);
    QWidget::setTabOrder(browseForFile, buttonBox);
}

// A video name is expanded once, with the camera number, and an image name a second time with the
// frame number. A pattern without a known extension is treated like images here; OK stays disabled
// for it.
void ExportVideoDialog::convertPattern(std::string& out, int* cameraWidth, int* frameWidth) const {
    const QString pattern = fileName->text();
    out = convertExportPattern(pattern.toStdString(), endsWith(pattern, ".avi") ? 1 : 2, cameraWidth, frameWidth);
}

// Entry i belongs to cameraBoxes[i], so the cameras come first and the 3D view, if offered, is the
// last entry. What out held before is overwritten.
void ExportVideoDialog::selectedCameras(std::vector<unsigned char>& out) const {
    out.resize(cameraBoxes.size(), 0);
    for (size_t i = 0; i < cameraBoxes.size(); ++i) out[i] = cameraBoxes[i]->isChecked() ? 1 : 0;
}

// Stores the full pattern, tokens included. It is made absolute so that it names the same place
// when the working directory differs; as it ends in a known extension, initialExportPattern()
// returns it unchanged next time.
void ExportVideoDialog::rememberPattern() const {
    UiSettings::instance().setString("directories/export", QFileInfo(fileName->text()).absoluteFilePath());
}

void ExportVideoDialog::browseForFile_clicked() {
    try {
        UiSettings& settings = UiSettings::instance();
        settings.defineInt("qfileDialogFlags", 0);
        // The flag is raised for as long as the modal dialog is open. getSaveFileName() blocks
        // until the user is done, so the reset can simply follow it.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        QString name = QFileDialog::getSaveFileName(
            this, tr("Select File for Video Export"), fileName->text(),
            tr("Image sequence (*.png *.jpg);;Video (*.avi);;All files (*.*)"), nullptr,
            QFileDialog::Options(settings.getInt("qfileDialogFlags")));
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // An empty name means that the user cancelled; pattern and setting then stay as they were.
        if (name.isEmpty()) return;
        // Only the folder is stored here. If the dialog is then dismissed, the next one opens with
        // "video_%[camera].avi" in that folder, unless rememberPattern() has stored a whole
        // pattern meanwhile.
        settings.setString("directories/export", QFileInfo(name).absolutePath());
        // A name typed as "clip" becomes "clip.jpg", which has no frame token yet; the check below
        // then asks for one.
        if (!hasExtension(name)) name += ".jpg";
        fileName->setText(name);
        update_ok_button_enabled();
    } catch (const std::exception& e) {
        logWarning("ExportVideoDialog: %s", e.what());
    }
}

// Runs every test without stopping at the first failure. Each failure overwrites the note, so the
// user sees the message of the last test that failed, and OK needs all of them to pass.
void ExportVideoDialog::update_ok_button_enabled() {
    bool ok = true;
    auto fail = [&](const char* message) {
        note->setText(tr(message));
        ok = false;
    };
    int checked = 0;
    for (QCheckBox* box : cameraBoxes)
        if (box->isChecked()) ++checked;
    if (checked == 0) fail("At least one camera must be selected for export.");
    const QString pattern = fileName->text();
    if (pattern.isEmpty()) fail("The file pattern must not be empty.");
    else if (!hasExtension(pattern)) fail("The file pattern must end with '.jpg', '.png' or '.avi'.");
    std::string templ;
    int cameraWidth = -1, frameWidth = -1;
    // Only the widths matter here, and the template is dropped. A width of 0 still means that the
    // token is present, hence the comparisons with zero below.
    convertPattern(templ, &cameraWidth, &frameWidth);
    // A video is one file per camera, so there is no frame number to put into its name.
    if (endsWith(pattern, ".avi") && frameWidth >= 0)
        fail("Video file exports must contain neither a %[frame] nor a ### pattern.");
    // Without a frame number every image would get the same name and replace the one before.
    if ((endsWith(pattern, ".jpg") || endsWith(pattern, ".png")) && frameWidth < 0)
        fail("Image sequences must contain a %[frame] or ### pattern.");
    // Without a camera number the files of several cameras would share their names and overwrite
    // each other.
    if (checked > 1 && cameraWidth < 0) fail("If more than one camera is selected the pattern must contain %[camera].");
    note->setVisible(!ok);
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

// Integer division rounds down and the result stays at least 1, so 853 becomes 426, and doubling
// that gives 852, not 853. Setting the width also runs resolutionChanged().
void ExportVideoDialog::halfRes() {
    width->setValue(std::max(1, width->value() / 2));
    height->setValue(std::max(1, height->value() / 2));
}

// Each side is capped by itself. The product stays far below the int limit, since the box holds at
// most 16384.
void ExportVideoDialog::doubleRes() {
    width->setValue(std::min(16384, width->value() * 2));
    height->setValue(std::min(16384, height->value() * 2));
}

// In "Scale" mode the factor is 1. In "Extend" mode it is the starting width over the chosen one:
// from 1920, a width of 960 gives 2 and 3840 gives 0.5. The height plays no part, and the box
// limits the result to 0.1 to 10.
void ExportVideoDialog::resolutionChanged() {
    if (zoomMode->currentIndex() == 0) cropFactor->setValue(1);
    else cropFactor->setValue(double(float(startWidth) / float(std::max(1, width->value()))));
}

// One check after the loop is enough, because setChecked() does not trigger the slot tied to
// clicked().
void ExportVideoDialog::selectAllCameras() {
    for (QCheckBox* box : cameraBoxes) box->setChecked(true);
    update_ok_button_enabled();
}

void ExportVideoDialog::deselectAllCameras() {
    for (QCheckBox* box : cameraBoxes) box->setChecked(false);
    update_ok_button_enabled();
}
