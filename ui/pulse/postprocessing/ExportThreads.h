#pragma once
// The export jobs of the post-processing queue: asking the remote archives
// that hold a shot's take to export it (following their progress), exporting
// a shot with the recording settings, and the download from remote archives,
// which this build does not have.
#include "postprocessing/BatchTask.h"

class RemoteExportThread : public BatchTask {
    Q_OBJECT
public:
    RemoteExportThread(std::string shotPath, shotid_t shotId);
    ~RemoteExportThread() override;

    // The take id the archives know a shot by: the shot id when its bit 32 is
    // set, else the MurmurHash3 of the path (a '/' put in front when missing).
    static uint64_t remoteTakeId(shotid_t shotId, const std::string& shotPath);
    // The archives' code for the video format the pattern ends with (0, with a
    // warning, for one no archive knows).
    static int videoFormatCode(const std::string& pattern);

protected:
    void run() override;

private:
    void work();
};

class ExportToLocalThread : public BatchTask {
    Q_OBJECT
public:
    ExportToLocalThread(std::string shotPath, shotid_t shotId);
    ~ExportToLocalThread() override;

protected:
    void run() override;
};

class ReExportThread : public BatchTask {
    Q_OBJECT
public:
    ReExportThread(std::string shotPath, shotid_t shotId);
    ~ReExportThread() override;

protected:
    void run() override;

private:
    void work();
};
