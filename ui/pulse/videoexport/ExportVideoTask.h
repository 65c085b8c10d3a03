#pragma once
// Rendered video export: for every selected camera of a shot the main viewport
// looks through that camera, the shot is stepped frame by frame, and each frame
// is rendered offscreen and written as one image file per frame (PNG or JPEG)
// or as one AVI file per camera. Runs on the GUI thread (the viewport and its
// OpenGL context live there) and processes pending events after every frame,
// so that a progress dialog stays responsive and its Cancel arrives.
//
// Every file is written under a temporary name beside its target and renamed
// over it when complete: a cancelled or failed export never leaves a half
// written file under a name the user chose, and never truncates a file it did
// not get to.
#include <string>
#include <vector>

#include "videoexport/ProcessingThread.h"

class CWInterface;
class Shot;

class ExportVideoTask : public ProcessingThread {
    Q_OBJECT
public:
    ExportVideoTask(const std::string& outputTemplate, int exportWidth, int exportHeight, Shot* shotToExport,
                    CWInterface* interface, bool writeImages, const std::vector<unsigned char>& cameraSelection,
                    bool useInOutRange, bool useCameraRange, bool useCameraFrameRate, bool distortOutput,
                    float zoomFactor);

    void process() override;

    // Why the export stopped short, for the user (the path and the reason);
    // empty when every selected camera was written or the user cancelled.
    const std::string& failure() const { return failureText; }

public slots:
    void canceled() override;

signals:
    void playbackPositionChanged(int frame);

private:
    std::string outputTemplate;
    int exportWidth = 0, exportHeight = 0;
    bool writeImages = true;
    std::vector<unsigned char> cameraSelection;
    bool useInOutRange = false;
    bool useCameraRange = false;
    bool useCameraFrameRate = false;
    bool distortOutput = false;
    float zoomFactor = 1;
    Shot* shotToExport = nullptr;
    CWInterface* interface = nullptr;
    bool isCanceled = false;
    std::string failureText;
    std::vector<unsigned char> packedRows; // tightly packed RGB rows for the video writer
};

// Installs the video export dialog and task into the shot-management panel's
// tool hooks.
void installVideoExportHooks();
