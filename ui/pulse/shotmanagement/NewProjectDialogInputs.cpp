// Rows of the new-shot dialog: from a typed camera/frame pattern and from files
// chosen in a file dialog, with the frame rate they propose.
#include "shotmanagement/NewProjectDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "io/video/SequencePattern.h"
#include "io/video/VideoLoader.h"
#include "shotmanagement/NewShotInputs.h"

namespace {

// Camera numbers 0 to 199 are tried for a pattern with a camera placeholder.
constexpr int MAX_CAMERAS = 200;
// A sequence counts as present when one of its frames 0 to 9 exists; later frames are not looked
// for.
constexpr int FRAMES_SEARCHED = 10;

const char* const FRAME_IN_VIDEO_NOTE = "Video files must not contain a frame pattern (%[frame] or ###).";
const char* const NOTHING_MATCHED_NOTE =
    "No files were matched by pattern.\nYou can use %[camera] and %[frame] or ### to match camera and frame "
    "numbers.\nUse %[camera-3] or %[frame-3] to pad to 3 digits.";
const char* const FILES_FILTER =
    "Video file (*.avi *.mp4 *.mpg *.mpeg *.mxf *.mov *.r3d *.jpg *.jpeg *.png *.vpeg *.pattern *.remote *.AVI "
    "*.MP4 *.MPG *.MPEG *.MXF *.MOV *.R3D *.JPG *.JPEG *.PNG *.VPEG);;All files (*.*)";

// The length test comes first because the sizes are unsigned: for a text shorter than the suffix,
// s.size() - n would wrap around. The comparison is case-sensitive.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// These endings name one stream file per camera. Any other ending is treated as an image sequence,
// which needs a frame number.
bool isVideoPattern(const std::string& expanded) {
    return endsWith(expanded, ".avi") || endsWith(expanded, ".mp4") || endsWith(expanded, ".pattern");
}

// stat follows links, so a link to a regular file counts, while a directory with a matching name
// or a file without read permission does not.
bool readableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The name of camera c's frame f, or "" when the pattern cannot name one.
std::string nameOf(const std::string& expanded, int camera, int frame) {
    // The camera number goes in first and the frame number into the result. Swapping the two
    // passes would exchange the numbers.
    std::string forCamera, name;
    if (!formatPatternNumber(expanded, camera, forCamera)) return std::string();
    if (!formatPatternNumber(forCamera, frame, name)) return std::string();
    return name;
}

// A rate with denominator 0 is shown as 0.0 fps instead of being divided. One decimal is for
// reading only: 30000/1001 appears as 30.0, while the proposal works with the exact fraction.
QString videoStats(VideoLoader& loader) {
    const Rational rate = loader.getFramerate();
    const double fps = rate.den != 0 ? double(rate.num) / double(rate.den) : 0.0;
    return QString::asprintf("%.1f fps, %d frames", fps, int(loader.getFrameCount()));
}

} // namespace

// Has to be called before the first row of a batch is added, because the row count tells a fresh
// list from one whose rate is already in use. The start for an empty list is far above the spin
// box's maximum of 1000, so the first ordinary video rate replaces it.
Rational NewProjectDialog::startProposal() const {
    if (imageFiles->topLevelItemCount() == 0) return Rational{1000000, 1};
    return approximateRational(frameRate->value());
}

// Compares the fractions by cross-multiplying, which is exact, and in 128 bits so that the
// products do not overflow. With a proposal of 30/1 and a rate of 30000/1001, 30000 < 30030 and
// the rate is taken; a following 60/1 gives 60060 against 30000 and changes nothing. Rates that
// are zero or negative are ignored, so an unknown rate cannot become the proposal.
void NewProjectDialog::lowerProposal(Rational& proposal, Rational rate) const {
    if (rate.num <= 0 || rate.den <= 0) return;
    if (__int128(rate.num) * proposal.den < __int128(proposal.num) * rate.den) proposal = rate;
}

void NewProjectDialog::applyProposal(const Rational& proposal) {
    if (proposal.den != 0) frameRate->setValue(double(proposal.num) / double(proposal.den));
}

void NewProjectDialog::warnCannotLoad(const QString& source) {
    QMessageBox::warning(this, "Warning",
                         QString("Cannot load video/geometry from %1.\nIncompatible video format.\nOur recommended "
                                 "format is MJPEG inside an AVI container.")
                             .arg(source));
}

// Runs on each change of the text and looks at the disk: the button is enabled only if at least
// one file fits the pattern at this moment. No video is opened here, so a file that fits may still
// fail to load in addPattern_clicked.
void NewProjectDialog::updateAddPattern_enabled() {
    try {
        const std::string text = pattern->text().toStdString();
        if (text.empty()) {
            patternNotes->hide();
            addPattern->setEnabled(false);
            return;
        }
        const ExpandedPattern p = expandPattern(text);
        bool usable = p.usable;
        QString note;
        if (isVideoPattern(p.expanded) && p.frameWidth >= 0 && !endsWith(p.expanded, ".pattern")) {
            note = FRAME_IN_VIDEO_NOTE;
            usable = false;
        }
        logNote("pattern: %s", p.expanded.c_str());
        if (usable) {
            // Without a placeholder every number names the same file.
            const int cameras = p.cameraWidth >= 0 ? MAX_CAMERAS : 1;
            const int frames = p.frameWidth >= 0 ? FRAMES_SEARCHED : 1;
            bool found = false;
            // Ends at the first readable file. For a video pattern with a camera number, if camera
            // 3 is the lowest present, four names are tried; with both placeholders and no match
            // it is 200 times 10, so 2000 names.
            for (int c = 0; c < cameras && !found; ++c)
                for (int f = 0; f < frames && !found; ++f) {
                    const std::string name = nameOf(p.expanded, c, f);
                    found = !name.empty() && readableFile(name);
                }
            if (!found) {
                note = NOTHING_MATCHED_NOTE;
                usable = false;
            }
        } else if (note.isEmpty()) {
            // A note set above, about a frame number in a video name, is more exact and is kept.
            note = NOTHING_MATCHED_NOTE;
        }
        // An image sequence needs its frame number.
        if (usable && !isVideoPattern(p.expanded) && p.frameWidth < 0) {
            note = NOTHING_MATCHED_NOTE;
            usable = false;
        }
        patternNotes->setText(note);
        addPattern->setEnabled(usable);
        patternNotes->setVisible(!usable);
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
        // Otherwise the button would keep the state it had for the previous text.
        addPattern->setEnabled(false);
    }
}

// Expands the text anew and tries each camera number, adding one row for each camera found, in
// ascending order.
void NewProjectDialog::addPattern_clicked() {
    try {
        const ExpandedPattern p = expandPattern(pattern->text().toStdString());
        const bool video = isVideoPattern(p.expanded);
        if (!p.usable || (video && p.frameWidth >= 0)) return;
        logNote("cameraDisplayPattern: %s", p.display.c_str());
        Rational proposal = startProposal();
        const int cameras = p.cameraWidth >= 0 ? MAX_CAMERAS : 1;
        for (int c = 0; c < cameras; ++c) {
            std::string s;
            // A number the pattern cannot take ends the loop, whereas a missing file below is just
            // a gap: cameras 1, 2 and 5 give three rows.
            if (!formatPatternNumber(p.expanded, c, s)) break;
            if (video) {
                if (!readableFile(s)) continue;
                // Opened just to read the rate and the frame count, then closed again. A file that
                // cannot be loaded is reported and the remaining cameras are still tried.
                std::unique_ptr<VideoLoader> loader = createVideoLoader(s, 0, 0, false);
                if (!loader) {
                    warnCannotLoad(QString::fromStdString(s));
                    continue;
                }
                lowerProposal(proposal, loader->getFramerate());
                addRow(QString::fromStdString(s), videoStats(*loader), QString::fromStdString(s));
                loader->close();
                continue;
            }
            // Image sequences: the source is a sequence pattern of its own.
            SequencePattern sequence;
            if (!SequencePattern::parse(s, sequence, nullptr)) continue;
            // The first frame found is enough: it adds the camera's single row and leaves the
            // loop. Without the break there would be a row for each existing frame.
            for (int f = 0; f < FRAMES_SEARCHED; ++f) {
                if (!readableFile(sequence.format(f))) continue;
                addRow(QString::fromStdString(cameraDisplayName(p, c)), QString(), QString::fromStdString(s));
                break;
            }
        }
        // Set once after the loop, so the streams share the lowest rate found: 60, 30 and 25
        // propose 25.
        applyProposal(proposal);
        update_ok_button_enabled();
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
    }
}

void NewProjectDialog::fillFromImageFile_clicked() {
    int options = 0;
    try {
        options = UiSettings::instance().getInt("qfileDialogFlags");
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
    }
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
    QStringList files = QFileDialog::getOpenFileNames(this, "Select input images/video files", projectDirectory,
                                                      FILES_FILTER, nullptr, QFileDialog::Options(options));
    setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
    if (files.isEmpty()) return;
    // Rows follow this order, and a row's position is its stream index. The sort is by text, not
    // by number: cam10.avi comes before cam2.avi.
    files.sort(Qt::CaseSensitive);
    try {
        Rational proposal = startProposal();
        for (const QString& file : files) {
            const QString name = QFileInfo(file).fileName();
            // The last dot counts, so cam.01.avi has the suffix avi; a name without a dot has an
            // empty one.
            const int dot = name.lastIndexOf('.');
            const std::string suffix = dot < 0 ? std::string() : name.mid(dot + 1).toStdString();
            const std::string path = file.toStdString();
            if (isVideoExtension(suffix) || suffix == "pattern") {
                std::unique_ptr<VideoLoader> loader = createVideoLoader(path, 0, 0, false);
                if (!loader) {
                    warnCannotLoad(file);
                    continue;
                }
                lowerProposal(proposal, loader->getFramerate());
                // getSerial may return null, from which a std::string must not be made. Without a
                // serial in the video, one is sought in the file name, and if that is empty too
                // the stats leave it out.
                std::string serial = loader->getSerial() ? loader->getSerial() : "";
                if (serial.empty()) serial = serialFromFileName(path);
                QString stats = videoStats(*loader);
                if (!serial.empty()) stats += QString(", serial %1").arg(QString::fromStdString(serial));
                addRow(file, stats, file);
                loader->close();
                continue;
            }
            // A filled error means there is no sequence to add; the file is reported and the next
            // one tried. Otherwise the row shows the display name and keeps the sequence pattern
            // as its source.
            std::string display, source, error;
            imageSequenceFromFile(path, display, source, error);
            if (!error.empty()) {
                QMessageBox::warning(this, "Warning",
                                     QString("Cannot load image sequence from %1.\n%2.\nOur recommended format is "
                                             "MJPEG inside an AVI container.")
                                         .arg(file, QString::fromStdString(error)));
                continue;
            }
            addRow(QString::fromStdString(display), QString(), QString::fromStdString(source));
        }
        applyProposal(proposal);
        update_ok_button_enabled();
    } catch (const VellimException& e) {
        // Shown to the user, whereas other exceptions are just logged. Both end the loop, and the
        // rows added before stay in the list.
        QMessageBox::warning(this, "Warning", QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        logWarning("NewProjectDialog: %s", e.what());
    }
}
