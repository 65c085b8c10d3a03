#pragma once
// Rebuilds parts of a cut shot's directory from the shot it was cut from (the
// metadata keys "CutFrom" and "CutFrames"): the camera videos, the
// calibration, the actors' skeletons and motion, and the annotations.

#include "postprocessing/BatchTask.h"

class RecuttingThread : public BatchTask {
    Q_OBJECT
public:
    RecuttingThread(std::string shotPath, shotid_t shotId, bool reImportVideos, bool reImportCalibration,
                    bool reImportMotions, bool reImportAnnotations);
    ~RecuttingThread() override;

    // The version the rewritten videos carry in their info chunk.
    static const char* const VIDEO_SOFTWARE_VERSION;

    std::unique_ptr<Shot> ownedShot; // stays empty: run keeps the original in a local owner
    bool reImportVideos = false;
    bool reImportCalibration = false;
    bool reImportMotions = false;
    bool reImportAnnotations = false;

protected:
    void run() override;

private:
    void work();
};
