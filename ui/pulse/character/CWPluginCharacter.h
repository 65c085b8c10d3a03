#pragma once
// The character panel: draws the actors of the active shot, and of the
// reference shot while it is shown, into every viewport in one of six painting
// modes (proxies, skinned mesh, shaded bones, none, colour histograms, line
// bones), with name labels, markers, joint axes, the retargeted characters that
// follow paired actors and the shot's AR tags. It has no dock of its own: the
// main window's View menu and the other panels drive it through its slots, its
// "hidden" property and the rendering settings.
//
// Caches. Posed states are kept per (shot, key) and GPU meshes per (GL context,
// shot, key), where key is an actor id, or the actor id plus
// RETARGET_KEY_OFFSET for the target that follows it. Keying by shot keeps a
// reference shot from another directory, whose actors carry the same ids, from
// sharing the active shot's entries. A mesh entry remembers the character mesh
// it was copied from and is rebuilt when the actor's character mesh is another
// one (a replaced actor whose mesh happens to have equal counts). Entries of
// shots that are neither active nor reference go at the next shot change, and a
// context's meshes are released, with that context current, when it is about
// to be destroyed: GL names must never outlive their context.
//
// GUI thread only: construction, slots, settings callbacks and both paint phases.
#include <QPointer>
#include <QVariant>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "common/framework/CWPlugin.h"

class Character;
class MeshBuffer;
class QOpenGLContext;
class QOpenGLWidget;
class RenderMesh;
class RenderSkeleton;
class Shot;
class Skeleton;
class SkeletonState;

class CWPluginCharacter : public CWPlugin {
    Q_OBJECT
    Q_PROPERTY(bool hidden READ isHidden WRITE hideSkeletons)
public:
    enum paintingMode_t {
        PAINT_PROXIES = 0,
        PAINT_MESH = 1,
        PAINT_BONES = 2,
        PAINT_TRACKING_CONSISTENCY = 3,
        PAINT_HISTOGRAMS = 4,
        PAINT_LINES = 5
    };
    // Added to an actor's id for the cache entries of its retargeted target.
    static constexpr int RETARGET_KEY_OFFSET = 123456;
    // A retargeted pose further than this from the actor's pose is stale.
    static constexpr int64_t TARGET_POSE_TOLERANCE_US = 1000000;

    explicit CWPluginCharacter(CWInterface* interface);
    ~CWPluginCharacter() override;

    bool isInteractive() override { return false; }
    void onActivated() override;
    void shotChanged() override;
    void paintGL(CentralWindow* viewport) override;
    // Its meshes go, in its context.
    void viewportClosing(CentralWindow* viewport) override;
    void paintOverlay(CentralWindow* viewport, QPainter* painter) override;

    int getPaintingMode() const { return paintingMode; }
    int getHandDisplay() const { return handDisplay; }
    bool isHidden() const { return hidden; }
    bool getShowRetargetingMesh() const { return showRetargetingMeshFlag; }
    bool getShowRetargetingSkeleton() const { return showRetargetingSkeletonFlag; }
    const std::unordered_set<std::string>& getDisabledSubmeshes() const { return disabledSubmeshes; }
    // The label joint chosen for an actor of the shot (-1: none yet).
    int labelJoint(const Shot* shot, int actorId) const;
    // Cached GPU meshes (entries with and without mesh) of one context; all
    // contexts for null.
    size_t renderMeshEntries(const QOpenGLContext* context = nullptr) const;
    size_t posedStateEntries() const { return states.size(); }
    // The mesh as last skinned and drawn for (context, shot, key); empty when
    // the cache holds none.
    std::shared_ptr<const MeshBuffer> drawnMesh(const QOpenGLContext* context, const Shot* shot, int key) const;

    // Which actors of a shot pass the marked filter.
    struct ShownActors {
        bool marked = true;
        bool unmarked = true;
    };
    static ShownActors shownActors(bool isLiveShot, bool displayRetrackingResults, bool shotHasMarkedActor);
    // The drawing alpha of an actor by its mode.
    static float actorAlpha(int mode, bool isOriginalCopy, bool showUnmarked, float opacity);
    // The painting mode after toggleVisualization.
    static int nextPaintingMode(int mode);
    // The joint the name label sits on: the highest in y, the last of equal heights.
    static int highestJoint(const std::vector<std::array<float, 3>>& positions);
    // True when a retargeted pose of that timestamp may be drawn beside the
    // actor's pose (unset timestamps on either side never match).
    static bool targetPoseMatches(int64_t targetTimestamp, int64_t actorTimestamp);

public slots:
    void refresh() override;
    void toggleVisualization();
    void toggleHideHands();
    void paintingModeChanged(QVariant mode);
    bool hideSkeletons(bool yes = true);
    bool toggleHideSkeletons();
    void displayRetrackingResultsChanged(QVariant value);
    void displaySkeletonNameChanged(QVariant value);
    void showMarkersChanged(QVariant value);
    void showAxesChanged(QVariant value);
    void showRetargetingMesh(bool yes = true);
    void showRetargetingSkeleton(bool yes = true);
    void enableSubMeshes(std::string name, bool on = true);
    void disableSubMeshes(std::string name);

public:
    // One actor's drawing inputs, copied under the shot's actor lock.
    struct ActorCopy {
        int id = 0;
        std::shared_ptr<Character> character;
        std::shared_ptr<Skeleton> skeleton;
        int mode = 0;
        bool marked = false;
        bool originalCopy = false;
        bool visible = true;
        std::vector<float> fixedPose;
        std::vector<float> currentPose;
        int64_t timestamp = 0;
        int targetId = -1;
        std::array<float, 3> colour{1, 1, 1};
    };
    static std::vector<ActorCopy> copyActors(Shot& shot);

private:
    using StateKey = std::pair<const Shot*, int>;
    using MeshKey = std::tuple<const QOpenGLContext*, const Shot*, int>;
    struct MeshEntry {
        std::shared_ptr<RenderMesh> mesh;
        // The character mesh the copy was made from (compared, never used).
        std::weak_ptr<MeshBuffer> source;
        const MeshBuffer* sourceAddress = nullptr;
    };

    void drawShot(CentralWindow* viewport, Shot& shot, const ShownActors& shown, float opacity);
    void drawActorMesh(CentralWindow* viewport, MeshEntry& entry, const Character& character, SkeletonState& state,
                       const std::array<float, 3>& colour, const float light[3], bool mirrored);
    void drawARTags(CentralWindow* viewport, Shot& shot);
    // Keeps the posed state of (shot, id) bound to the skeleton; rebuilt states
    // choose their label joint from the initial pose.
    SkeletonState* upkeepState(const Shot* shot, const ActorCopy& actor);
    // The cache entry of (context, shot, key), made or rebuilt as needed.
    // retryEmpty: an entry without mesh is tried again.
    MeshEntry& upkeepMesh(QOpenGLContext* context, const Shot* shot, int key, const Character* character,
                          bool retryEmpty);
    void applyDisabledSubmeshes();
    void rememberContext(QOpenGLContext* context, QOpenGLWidget* widget);
    // Deletes the context's meshes with it current (a private surface when no
    // widget of it is at hand).
    void releaseContext(QOpenGLContext* context);
    // Drops entries of shots that are neither active nor reference.
    void pruneShots();

    std::unordered_set<std::string> disabledSubmeshes;
    std::map<MeshKey, MeshEntry> renderMeshes;
    std::map<StateKey, std::shared_ptr<SkeletonState>> states;
    std::map<StateKey, int> labelJoints;
    std::shared_ptr<RenderSkeleton> renderer;
    // The contexts meshes were made in, each with the viewport that can make it
    // current; one leaves with its viewport (viewportClosing).
    std::map<const QOpenGLContext*, QPointer<QOpenGLWidget>> contexts;
    bool hidden = false;
    bool showRetargetingMeshFlag = false;
    bool showRetargetingSkeletonFlag = true;
    int paintingMode = PAINT_BONES;
    int handDisplay = 3;
    bool displayRetrackingResults = true;
    bool displaySkeletonName = true;
    bool showMarkers = false;
    bool showAxes = false;
};
