#include "videoexport/VideoExportFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/shot/ExportLeftovers.h"
#include "core/image/ImageBuffer.h"
#include "io/video/VideoWriter.h"

namespace {

std::mutex hookLock;
std::function<void(const std::string&, int)>& frameHook() {
    static std::function<void(const std::string&, int)> hook;
    return hook;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void setVideoExportFrameHook(std::function<void(const std::string& part, int framesWritten)> hook) {
    std::lock_guard<std::mutex> lock(hookLock);
    frameHook() = std::move(hook);
}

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
    if (!writer_->writeImage(frame)) return false;
    std::function<void(const std::string&, int)> hook;
    {
        std::lock_guard<std::mutex> lock(hookLock);
        hook = frameHook();
    }
    if (hook) hook(part_, int(writer_->getFramesWritten()));
    return true;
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
