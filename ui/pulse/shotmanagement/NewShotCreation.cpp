// Filling a new shot directory when the new-shot dialog is confirmed: one stream
// file per row (copied, re-encoded as MJPEG or linked by a ".pattern" file),
// the matched calibration and "meta.txt".
#include "shotmanagement/NewProjectDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "common/settings/UiSettings.h"
#include "common/shot/ShotDuration.h"
#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/stream/SafeFileWriter.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoWriter.h"
#include "shotmanagement/NewShotInputs.h"
#include "platform/PlatformFiles.h"

namespace {

// Two digits are a minimum, not a limit: index 3 gives "/stream03." and index 100 gives
// "/stream100.". The buffer has room for any int.
std::string streamName(const std::string& shotDirectory, int index, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "/stream%02d.", index);
    return shotDirectory + name + extension;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Copies a file through a temporary file beside the target; a target that
// exists already is kept (and counts as copied).
bool copyFile(const std::string& from, const std::string& to, std::string& failure) {
    // Checked before the source is opened, so an existing target succeeds even when the source
    // can't be read.
    if (exists(to)) {
        logNote("keeping %s, which exists already", to.c_str());
        return true;
    }
    int error = 0;
    FILE* in = platform::openRegularStream(from, error);
    if (!in) {
        failure = "Could not read " + from + ": " + platform::fileErrorText(error);
        return false;
    }
    SafeFileWriter out;
    if (!out.open(to)) {
        std::fclose(in);
        failure = "Could not create " + to;
        return false;
    }
    std::vector<char> buffer(size_t(1) << 20);
    size_t n = 0;
    bool readFailed = false;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        if (std::fwrite(buffer.data(), 1, n, out.file()) != n) {
            // The short write is recorded on the writer, and the loop ends. The failure is then
            // reported at commit, like other write errors.
            out.markFailed();
            break;
        }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it has to be asked before the stream is closed.
    if (std::ferror(in)) readFailed = true;
    std::fclose(in);
    if (readFailed) {
        // Gives up the temporary file, so a partly read source doesn't become a stream file that
        // looks complete.
        out.abandon();
        failure = "Could not read " + from;
        return false;
    }
    if (!out.commit()) {
        failure = "Could not write " + to;
        return false;
    }
    return true;
}

// Unlike copyFile this does not look for an existing target. The text counts as written only once
// commit succeeds.
bool writeText(const std::string& path, const std::string& text, std::string& failure) {
    SafeFileWriter out;
    if (!out.open(path)) {
        failure = "Could not create " + path;
        return false;
    }
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) out.markFailed();
    if (!out.commit()) {
        failure = "Could not write " + path;
        return false;
    }
    return true;
}

// Takes microseconds since the epoch and drops the fraction of a second. Times that localtime_r
// can't represent give a fixed text instead of an unset structure.
std::string localTimeText(int64_t microseconds) {
    const std::time_t seconds = std::time_t(microseconds / 1000000);
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return "invalid time";
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "invalid time";
    return text;
}

} // namespace

void NewProjectDialog::buttonBox_clicked(QAbstractButton* button) {
    if (buttonBox->buttonRole(button) != QDialogButtonBox::AcceptRole) {
        reject();
        return;
    }
    QString failure;
    QStringList problems;
    bool created = false;
    // Exceptions are turned into a failure text here, because they must not pass through Qt's
    // event loop, which called this slot.
    try {
        created = createShot(failure, problems);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!created) {
        // The dialog stays open, so the user can change the rows and try again.
        logWarning("NewProjectDialog: %s", failure.toUtf8().constData());
        QMessageBox::warning(this, "Warning", failure);
        return;
    }
    // Problems concern single streams and don't undo the shot: the user sees them once and the
    // dialog still closes as accepted.
    if (!problems.isEmpty())
        QMessageBox::warning(this, "Warning", QString("The new shot was created, but:\n%1").arg(problems.join("\n")));
    accept();
}

// Works in a fixed order: stream files and loaders first, then the calibration that needs their
// sizes and serials, then "meta.txt", and last the registry. False means a step failed and
// failureText is set, but files written before that stay in the directory. Streams that merely
// don't load are added to problems and the work goes on.
bool NewProjectDialog::createShot(QString& failureText, QStringList& problems) {
    std::string failure;
    // Returns false so that a failing step can set the text and leave in one statement.
    auto fail = [&](const std::string& why) {
        failureText = QString::fromStdString(why);
        return false;
    };
    const std::string shotDirectory = (projectDirectory + "/" + shotName).toStdString();
    // The rate is kept as a fraction, so pattern files, the frame count and the metadata work with
    // the same exact value.
    const Rational rate = approximateRational(frameRate->value());
    if (rate.num <= 0 || rate.den <= 0) return fail("The frame rate must not be 0.");
    const int mode = copyVideos->currentIndex();
    const std::string calibrationPath = calibrationFile->text().toStdString();
    const float scale = float(calibScale->value());
    // Stored before any file is made, so the choice is remembered even when the creation fails.
    UiSettings::instance().setInt("newShot/importMode", mode);

    const int rows = imageFiles->topLevelItemCount();
    std::vector<Stream> streams(static_cast<size_t>(rows));
    // Zero as 0/1 keeps a valid denominator for the comparison and the later divisions, even when
    // no stream has a usable frame rate.
    Rational longest{0, 1}; // seconds

    // The null button text leaves out the cancel button: the loop below has no way to stop
    // halfway.
    QProgressDialog progress("Creating the new shot...", QString(), 0, rows, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);

    for (int i = 0; i < rows; ++i) {
        progress.setValue(i);
        Stream& stream = streams[size_t(i)];
        QTreeWidgetItem* item = imageFiles->topLevelItem(i);
        const std::string text = item->text(0).toStdString();
        // A row has two texts: the shown one is the path used for copying and for the suffix, the
        // stored one is what the loader opens and what a pattern file names.
        const std::string source = item->data(0, Qt::UserRole).toString().toStdString();
        const QString fileName = QFileInfo(item->text(0)).fileName();
        const int dot = fileName.lastIndexOf('.');
        // Lower case and without the dot, so "clip.MP4" gives "mp4". A name without a dot gives an
        // empty suffix.
        const std::string suffix = dot < 0 ? std::string() : fileName.mid(dot + 1).toLower().toStdString();
        const bool videoSuffix = isVideoExtension(suffix);
        // The source is written into a pattern file with one entry per line, where a line break
        // would start another entry. The check comes before the mode is looked at, so it holds for
        // copies and imports too.
        if (source.find_first_of("\r\n") != std::string::npos)
            return fail("The source " + source + " holds a line break.");

        // A row with another suffix, such as an image sequence, can't be copied as one file. In
        // Copy mode it falls through to the re-encoding branch.
        if (mode == Copy && videoSuffix) {
            // A copy keeps its container: an MP4 stays an MP4.
            stream.fileName = streamName(shotDirectory, i, suffix == "mp4" ? "mp4" : "avi");
            if (!copyFile(text, stream.fileName, failure)) return fail(failure);
            stream.loader = createVideoLoader(stream.fileName, i, 0, false);
        } else if (mode == Link) {
            stream.fileName = streamName(shotDirectory, i, "pattern");
            // An existing pattern file is copied as it is and keeps its own frame rate; for other
            // sources a file is written with the dialog's rate, for example "25/1".
            if (suffix == "pattern") {
                if (!copyFile(text, stream.fileName, failure)) return fail(failure);
            } else {
                const std::string lines = "Pattern\t" + source + "\nFramerate\t" + std::to_string(rate.num) + "/" +
                                          std::to_string(rate.den) + "\n";
                if (!writeText(stream.fileName, lines, failure)) return fail(failure);
            }
            stream.loader = createVideoLoader(stream.fileName, i, 0, false);
        } else {
            // Re-encoded frames always go into an AVI container, whatever the source's.
            stream.fileName = streamName(shotDirectory, i, "avi");
            logNote("importing '%s' (%s) as %s", source.c_str(), text.c_str(), stream.fileName.c_str());
            // Opens the source, not the new file. This loader stays in the stream and later
            // supplies the size, serial and frame rate of the original.
            stream.loader = createVideoLoader(source, i, 0, false);
            if (!stream.loader) {
                logWarning("failed to load '%s'", source.c_str());
                problems << QString("%1 could not be loaded.").arg(QString::fromStdString(source));
            } else {
                VideoWriterMJPEG writer(stream.fileName, rate);
                if (!writer.isOpen()) return fail("Could not create " + stream.fileName);
                const int32_t frames = stream.loader->getFrameCount();
                for (int32_t j = 0; j < frames; ++j) {
                    std::shared_ptr<ImageBuffer> image =
                        stream.loader->getImage(videoframe_t{i, j}, false, 0, false);
                    if (!image) {
                        // The writer needs an image: the stream ends with what was read.
                        logWarning("importing '%s' ended at frame %d of %d: the frame could not be read",
                                   source.c_str(), int(j), int(frames));
                        problems << QString("%1 could be read only up to frame %2 of %3.")
                                        .arg(QString::fromStdString(source))
                                        .arg(j)
                                        .arg(frames);
                        // Leaves only the frame loop: the frames read so far are kept, and the
                        // writer is still closed below.
                        break;
                    }
                    if (!writer.writeImage(image)) return fail("Could not write " + stream.fileName);
                    // Lets the progress window repaint on every 16th frame, starting with the
                    // first. User input is held back, so the dialog can't be operated while its
                    // rows are being read.
                    if ((j & 15) == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                }
                // Passes the number of frames really written, which is smaller than the source's
                // count when reading ended early.
                if (!writer.close(writer.getFramesWritten())) return fail("Could not write " + stream.fileName);
            }
        }
        // The import branch has already reported a source that didn't load, and Copy uses that
        // branch for non-video rows. Leaving out both cases avoids a second message for the same
        // row.
        if (!stream.loader && mode != ImportMjpeg && !(mode == Copy && !videoSuffix)) {
            logWarning("the stream file %s does not open", stream.fileName.c_str());
            problems << QString("%1 does not open as a video.").arg(QString::fromStdString(stream.fileName));
        }

        if (stream.loader) {
            const Rational r = stream.loader->getFramerate();
            if (r.num > 0 && r.den > 0) {
                // The length in seconds is frames times den over num: 250 frames at 25/1 give 10.
                const Rational seconds = makeRational(int64_t(stream.loader->getFrameCount()) * r.den, r.num);
                // Compares two fractions by cross-multiplying, which needs no rounding. The
                // 128-bit products have room for 64-bit terms.
                if (__int128(seconds.num) * longest.den > __int128(longest.num) * seconds.den) longest = seconds;
            }
            const int32_t w = stream.loader->getWidth(), h = stream.loader->getHeight();
            // Negative sizes are raised to 0 first, since the cast would turn them into huge
            // unsigned values.
            stream.width = uint32_t(std::max(w, 0));
            stream.height = uint32_t(std::max(h, 0));
            stream.loader->getCamera(-1); // makes the default record when there is none
            std::map<int32_t, Camera> records = stream.loader->getCalibrations();
            if (!records.empty() && w > 0) {
                Camera& first = records.begin()->second;
                const CamVec2 sensor = first.getSensorSize();
                // Keeps the sensor width and fits its height to the image: a width of 32 with
                // 1920x1080 pixels gives 18. The records are a copy, so they have to be set again.
                first.setSensorSize(sensor.x, sensor.x * float(h) / float(w));
                stream.loader->setCalibrations(records);
            }
            const char* known = stream.loader->getSerial();
            // A serial reported by the loader wins. The guess from the name is made before the
            // calibration is matched, because pass 1 there compares serials.
            if ((!known || !*known) && (videoSuffix || suffix == "pattern")) {
                const std::string serial = serialFromFileName(source);
                if (!serial.empty()) {
                    logNote("guessing serial number '%s' from file name '%s'", serial.c_str(), source.c_str());
                    stream.loader->setSerial(serial);
                }
            }
        } else {
            // A stream that didn't open counts as 1x1, so its canvas item and its entry in the
            // size lists keep their places with a nonzero size.
            stream.width = stream.height = 1;
        }
    }
    // Reaching the maximum makes the progress dialog reset and hide itself.
    progress.setValue(rows);

    std::string canvasText;
    bool canvasChanged = false;
    if (!matchCalibrationToStreams(streams, calibrationPath, scale, shotDirectory, canvasText, canvasChanged, failure))
        return fail(failure);

    // meta.txt: what an earlier step wrote (the shot's uid) stays; the keys of
    // this step replace their old values.
    const std::string metaPath = shotDirectory + "/meta.txt";
    ShotMetaData meta;
    if (exists(metaPath)) FileSystemDatabase::readMetaData(metaPath, meta);
    // The shot's folder is the one it is made in, whatever the file says.
    meta.erase("Filename");
    // Read once, so "Time" and "StartTimestamp" describe the same moment.
    const int64_t now = getTime();
    // Frames of the longest stream at the shot's rate, rounded up: exact.
    const __int128 numerator = __int128(longest.num) * rate.num, denominator = __int128(longest.den) * rate.den;
    // Adding denominator - 1 rounds up: 10 seconds at 30000/1001 are 299.7 frames and become 300.
    const __int128 frames = denominator > 0 ? (numerator + denominator - 1) / denominator : 0;
    // In the form of recorded and cut shots, so the shot list shows one form.
    const __int128 microseconds = longest.den > 0 ? __int128(longest.num) * 1000000 / longest.den : 0;
    // The limit is applied in 128 bits, before the cast, so a very long duration can't wrap to a
    // negative value.
    meta["Duration"] = shotDurationText(int64_t(std::min<__int128>(microseconds, INT64_MAX)));
    meta["DurationInFrames"] = std::to_string(uint64_t(frames));
    meta["Framerate"] = std::to_string(rate.num) + "/" + std::to_string(rate.den);
    if (!shotName.isEmpty())
        meta["Name"] = shotName.toStdString();
    meta["Time"] = localTimeText(now);
    meta["StartTimestamp"] = std::to_string(now);
    // The text has an item for every stream, even when only one camera changed its canvas. Without
    // a change, a value left by an earlier step is removed.
    if (canvasChanged)
        meta["Canvas"] = canvasText;
    else
        meta.erase("Canvas");
    if (!FileSystemDatabase::writeMetaDataFile(metaPath, meta, true)) return fail("Could not write " + metaPath);

    // The panel refreshes the shot's row from the registry.
    ShotMetaDataRegistry::instance().with(shotId, [&](ShotMetaData& entry) {
        // Merges key by key, so registry values whose keys are not in meta stay as they were.
        for (const auto& kv : meta) entry[kv.first] = kv.second;
    });
    return true;
}
