#pragma once
// One camera's AVI file of the rendered video export, written under a part
// name beside its target and renamed over the target once it is closed: a
// player never finds a half-written file under the name the user chose, and
// an export that fails to start leaves no file. The part name carries its
// writer (common/shot/ExportLeftovers.h): two exports of one name, in two
// copies of the program, each write a file of their own, and the part a
// killed export left is removed by the next export into the folder.
#include <memory>
#include <string>

#include "core/misc/Rational.h"

class ImageBuffer;
class VideoWriterMJPEG;

class VideoExportFile {
public:
    // Opens the writer on the part file at once.
    VideoExportFile(std::string target, Rational frameRate, int quality);
    // Removes the part file when finish was not reached.
    ~VideoExportFile();
    VideoExportFile(const VideoExportFile&) = delete;
    VideoExportFile& operator=(const VideoExportFile&) = delete;

    // Empty when the part file is open, else the reason it is not.
    const std::string& openFailure() const { return openFailure_; }
    bool writeImage(const std::shared_ptr<ImageBuffer>& frame);
    // Why the system refused a write of the part file ("No space left on
    // device"); empty while it refused none.
    std::string writeFailure() const;
    // Closes the file with the frames it holds (the header's count is the
    // length players show) and renames it over the target; false with the
    // reason when either fails or an earlier write was refused, the part file
    // then removed and the target as it was.
    bool finish(std::string& reason);

    const std::string& target() const { return target_; }
    const std::string& partPath() const { return part_; }

private:
    std::string target_;
    std::string part_;
    std::string openFailure_;
    std::unique_ptr<VideoWriterMJPEG> writer_;
    bool finished_ = false;
};
