#pragma once
// The dialogs and the rendering task that the shot-management panel's tools
// open belong to other panels: the video export dialog and its task to the
// video export panel, the replace-actor dialog to the character panels. Those
// panels install their dialogs here when they are built; the shot-management
// panel calls what is installed and, where nothing is, warns that the tool is
// not available and does nothing.
//
// Everything here runs on the GUI thread. The hooks are plain functions so
// that this header names none of the other panels' classes.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Character;
class CWInterface;
class QWidget;
class Shot;
class Skeleton;

// What the video export dialog holds after the user accepted it.
struct VideoExportChoice {
    // The expansion template of the typed pattern: the first frame and camera
    // tokens of its file name are turned into integer conversions; every other
    // character, a stray '%' or a second token included, is escaped so that it
    // stays as typed through every expansion.
    std::string pattern;
    int width = 0;
    int height = 0;
    // One flag per camera box of the dialog, in the dialog's order: ticked.
    std::vector<bool> cameras;
    // Index of the export range: 0 entire sequence, 1 in-marker to out-marker,
    // 2 the camera's own frame range.
    int exportRange = 0;
    // Index of the frame rate: 0 the shot's, 1 the camera's.
    int frameRate = 0;
    bool distort = false;
    double cropFactor = 1.0;
};

// The arguments of the video export task, in the task's argument order.
struct VideoExportTaskArguments {
    std::string pattern;
    int width = 0;
    int height = 0;
    Shot* shot = nullptr; // held by the caller for the whole run
    CWInterface* interface = nullptr;
    bool imageSequence = true;
    std::vector<bool> cameras;
    bool inToOut = false;
    bool cameraFrameRange = false;
    bool cameraFrameRate = false;
    bool distort = false;
    float scale = 1.0f; // the zoom of the export camera: 1 / crop factor
};

// What the replace-actor dialog starts from: one actor of the active shot.
struct ReplaceActorRequest {
    std::shared_ptr<Character> character;
    std::shared_ptr<Skeleton> skeleton;
    std::vector<float> dofs; // a copy of the actor's current dof values
    std::string skeletonName; // the built-in skeleton offered when no file is given
    QString skeletonFile;     // the initial skeleton-file text
};

// The replacement the user accepted.
struct ReplaceActorResult {
    std::shared_ptr<Character> character;
    std::vector<float> dofs;
    // True when dofs already follow the new skeleton's dof order; false when
    // they follow the actor's present skeleton and still need re-mapping.
    bool dofsInNewOrder = false;
};

struct ShotToolHooks {
    // Runs the video export dialog modally; true when it was accepted, with
    // its values in choice.
    std::function<bool(CWInterface* interface, QWidget* parent, VideoExportChoice& choice)> runVideoExportDialog;
    // Runs the video export task under a modal progress dialog titled
    // "Export Video" over parent and returns when the task has finished or was
    // cancelled. followFrame must receive every frame the task moves to.
    std::function<void(const VideoExportTaskArguments& arguments, const std::function<void(int frame)>& followFrame,
                       QWidget* parent)>
        runVideoExportTask;
    // Runs the replace-actor dialog modally without a parent; true when it was
    // accepted, with the replacement in result.
    std::function<bool(const ReplaceActorRequest& request, ReplaceActorResult& result)> runReplaceActorDialog;
};

// The process-wide hooks; empty until the panels install theirs.
ShotToolHooks& shotToolHooks();
