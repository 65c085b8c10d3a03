#include "videoexport/VideoExportFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/shot/ExportLeftovers.h"
#include "core/image/ImageBuffer.h"
#include "io/video/VideoWriter.h"

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

VideoExportFile::VideoExportFile(std::string target, Rational frameRate, int quality)
    : target_(std::move(target)), part_(exportPartPath(target_)) {
    // What an export of a copy of the program that has ended left here goes
    // now; a part of a writer that still runs is never touched.
    removeAbandonedExportFiles(folderOf(target_));
    writer_ = std::make_unique<VideoWriterMJPEG>(part_, frameRate);
    if (!writer_->isOpen()) {
        openFailure_ = std::strerror(writer_->openError() ? writer_->openError() : EIO);
        writer_.reset();
        std::remove(part_.c_str());
        finished_ = true;
        return;
    }
    writer_->quality = quality;
}

VideoExportFile::~VideoExportFile() {
    if (finished_) return;
    writer_.reset();
    std::remove(part_.c_str());
}

bool VideoExportFile::writeImage(const std::shared_ptr<ImageBuffer>& frame) {
    if (!writer_ || finished_) return false;
    return writer_->writeImage(frame);
}

std::string VideoExportFile::writeFailure() const {
    return writer_ && writer_->writeError() ? std::string(std::strerror(writer_->writeError())) : std::string();
}

bool VideoExportFile::finish(std::string& reason) {
    if (!writer_ || finished_) {
        reason = "the file could not be finished";
        return false;
    }
    // A file the system refused a write of is not whole even when its header
    // can still be put in place: it never replaces the target.
    const bool closed = writer_->close(writer_->getFramesWritten()) && writer_->writeError() == 0;
    const int refused = writer_->writeError();
    writer_.reset();
    finished_ = true;
    const int renamed = closed ? std::rename(part_.c_str(), target_.c_str()) : 0;
    if (closed && renamed == 0) return true;
    reason = closed ? std::strerror(errno) : refused ? std::strerror(refused) : "the file could not be finished";
    std::remove(part_.c_str());
    return false;
}
