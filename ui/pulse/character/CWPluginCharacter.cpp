// The character panel object: settings, slots, caches and the two paint phases.
// The drawing of one shot is in CharacterDrawing.cpp.
#include "character/CWPluginCharacter.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>

#include <exception>
#include <limits>
#include <mutex>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// The fallback counts only when the key is absent; a stored false is returned as false.
bool settingBool(const char* key, bool fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getBool(key) : fallback;
}

int settingInt(const char* key, int fallback) {
    UiSettings& s = UiSettings::instance();
    return s.contains(key) ? s.getInt(key) : fallback;
}

// Copies the names into a vector, in the iteration order of the set, for setDisabledSubmeshes.
std::vector<std::string> sortedNames(const std::unordered_set<std::string>& names) {
    return std::vector<std::string>(names.begin(), names.end());
}

} // namespace

CWPluginCharacter::CWPluginCharacter(CWInterface* cw) : CWPlugin(cw, "character", "") {
    paintingMode = settingInt("rendering/skeletonPaintingMode", PAINT_BONES);
    // A stored mode above PAINT_LINES is replaced in the member only; the store keeps its value.
    if (paintingMode > PAINT_LINES) paintingMode = PAINT_BONES;
    displayRetrackingResults = settingBool("rendering/displayRetrackingResults", true);
    displaySkeletonName = settingBool("rendering/displaySkeletonName", true);
    showMarkers = settingBool("rendering/showMarkers", false);
    showAxes = settingBool("rendering/showAxes", false);

    // The store keeps its callbacks for its whole life and may outlive the
    // panel (tests build several): each callback holds a guarded pointer.
    QPointer<CWPluginCharacter> self(this);
    // Builds a callback that calls a slot by name. Only the pointer to the name is captured, so it
    // must be a string literal or live equally long. The direct connection runs the slot before
    // the callback returns.
    auto forward = [self](const char* slot) {
        return [self, slot](const QVariant& v) {
            if (self) QMetaObject::invokeMethod(self.data(), slot, Qt::DirectConnection, Q_ARG(QVariant, v));
        };
    };
    UiSettings& settings = UiSettings::instance();
    settings.addChangeCallback("rendering/skeletonPaintingMode", forward("paintingModeChanged"));
    settings.addChangeCallback("rendering/displaySkeletonName", forward("displaySkeletonNameChanged"));
    settings.addChangeCallback("rendering/showMarkers", forward("showMarkersChanged"));
    settings.addChangeCallback("rendering/showAxes", forward("showAxesChanged"));
    settings.addChangeCallback("rendering/displayRetrackingResults", forward("displayRetrackingResultsChanged"));
}

// Meshes own GL objects that can be freed only with their context current, so they are released
// context by context before the map is cleared.
CWPluginCharacter::~CWPluginCharacter() {
    renderer.reset();
    labelJoints.clear();
    states.clear();
    // The contexts are gathered first because releaseContext erases from renderMeshes, which would
    // break a loop running over that map.
    std::set<const QOpenGLContext*> used;
    for (const auto& e : renderMeshes) used.insert(std::get<0>(e.first));
    for (const QOpenGLContext* c : used) releaseContext(const_cast<QOpenGLContext*>(c));
    renderMeshes.clear();
    disabledSubmeshes.clear();
}

// ---- filters and small rules

CWPluginCharacter::ShownActors CWPluginCharacter::shownActors(bool isLiveShot, bool displayRetracking,
                                                              bool shotHasMarkedActor) {
    // A live shot keeps the defaults of ShownActors. Otherwise there are three cases: retracking
    // display off shows only unmarked actors; on with a marked actor shows only marked ones; on
    // without a marked actor lets the unmarked ones through, so the view does not go empty.
    ShownActors s;
    if (isLiveShot) return s;
    s.marked = displayRetracking;
    s.unmarked = !displayRetracking || !shotHasMarkedActor;
    return s;
}

// The mode sets a share of the given opacity. At opacity 0.5 a scaling actor gets 0.35, a tracking
// one 0.5 and the rest 0.25, except that an inactive original copy keeps the full 0.5 while
// unmarked actors are shown.
float CWPluginCharacter::actorAlpha(int mode, bool isOriginalCopy, bool showUnmarked, float opacity) {
    if (mode == ACTOR_MODE_SCALING) return 0.7f * opacity;
    if (mode == ACTOR_MODE_TRACKING) return opacity;
    if (mode == ACTOR_MODE_INACTIVE && isOriginalCopy && showUnmarked) return opacity;
    return 0.5f * opacity;
}

// Cycles 0, 1, 2, 5 and back to 0. Modes 3 and 4 are not reached by toggling, but leave to 0 when
// set some other way; an unknown mode stays as it is.
int CWPluginCharacter::nextPaintingMode(int mode) {
    switch (mode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 5;
    case 3:
    case 4:
    case 5: return 0;
    default: return mode;
    }
}

// Height is the Y coordinate. An empty list gives 0, which is then no valid index, so callers must
// check the result against their joint count.
int CWPluginCharacter::highestJoint(const std::vector<std::array<float, 3>>& positions) {
    float best = std::numeric_limits<float>::lowest();
    int index = 0;
    for (int i = int(positions.size()) - 1; i >= 0; --i)
        if (positions[size_t(i)][1] > best) {
            best = positions[size_t(i)][1];
            index = i;
        }
    // Walking down and replacing only on a greater height leaves the highest
    // index among equal heights.
    return index;
}

bool CWPluginCharacter::targetPoseMatches(int64_t target, int64_t actor) {
    // INT64_MIN stands for no timestamp. Without this test two missing times would have a
    // difference of 0 and count as a match.
    if (target == INT64_MIN || actor == INT64_MIN) return false;
    // Both are real timestamps; the difference of two microsecond clocks of
    // the same run fits, but guard the subtraction anyway.
    const long double d = (long double)target - (long double)actor;
    // The limit itself is excluded: a difference of exactly TARGET_POSE_TOLERANCE_US does not
    // match.
    return (d < 0 ? -d : d) < (long double)TARGET_POSE_TOLERANCE_US;
}

// ---- slots

void CWPluginCharacter::refresh() {
    if (isActive() && interface) interface->requestRefresh();
}

void CWPluginCharacter::onActivated() {
    if (isActive()) refresh();
}

void CWPluginCharacter::toggleVisualization() {
    // The member changes before the store does, so if the write comes back through
    // paintingModeChanged, that slot sees an equal value and returns without a second refresh.
    paintingMode = nextPaintingMode(paintingMode);
    UiSettings::instance().writeValue("rendering/skeletonPaintingMode", paintingMode);
    refresh();
}

// Cycles 3, 1, 2 and back to 3; any other value is left alone.
void CWPluginCharacter::toggleHideHands() {
    if (handDisplay == 3)
        handDisplay = 1;
    else if (handDisplay == 1)
        handDisplay = 2;
    else if (handDisplay == 2)
        handDisplay = 3;
    refresh();
}

void CWPluginCharacter::paintingModeChanged(QVariant mode) {
    const int m = mode.toInt();
    if (m == paintingMode) return;
    paintingMode = m;
    refresh();
}

// Only the paint phases look at this flag here; cached states and meshes stay, so showing the
// skeletons again needs no rebuild. Returns the new state.
bool CWPluginCharacter::hideSkeletons(bool yes) {
    hidden = yes;
    refresh();
    return hidden;
}

bool CWPluginCharacter::toggleHideSkeletons() { return hideSkeletons(!hidden); }

void CWPluginCharacter::displayRetrackingResultsChanged(QVariant v) {
    displayRetrackingResults = v.toBool();
    refresh();
}

void CWPluginCharacter::displaySkeletonNameChanged(QVariant v) {
    displaySkeletonName = v.toBool();
    refresh();
}

void CWPluginCharacter::showMarkersChanged(QVariant v) {
    showMarkers = v.toBool();
    refresh();
}

void CWPluginCharacter::showAxesChanged(QVariant v) {
    showAxes = v.toBool();
    refresh();
}

void CWPluginCharacter::showRetargetingMesh(bool yes) { showRetargetingMeshFlag = yes; }
void CWPluginCharacter::showRetargetingSkeleton(bool yes) { showRetargetingSkeletonFlag = yes; }

// The set holds the names that are off, so switching a submesh on removes its name. Names that
// match no present mesh are kept and apply to meshes copied later.
void CWPluginCharacter::enableSubMeshes(std::string name, bool on) {
    if (on)
        disabledSubmeshes.erase(name);
    else
        disabledSubmeshes.insert(name);
    applyDisabledSubmeshes();
}

void CWPluginCharacter::disableSubMeshes(std::string name) {
    disabledSubmeshes.insert(name);
    applyDisabledSubmeshes();
}

// Pushes the whole set into every cached mesh, for all contexts and shots. Meshes cached later get
// the same set in upkeepMesh.
void CWPluginCharacter::applyDisabledSubmeshes() {
    const std::vector<std::string> names = sortedNames(disabledSubmeshes);
    for (auto& e : renderMeshes) {
        RenderMesh* m = e.second.mesh.get();
        // Entries for characters without a usable mesh hold no RenderMesh and are passed over.
        if (!m || !m->getMesh()) continue;
        setDisabledSubmeshes(*m->getMesh(), names);
        m->setDirty();
    }
}

// ---- caches

int CWPluginCharacter::labelJoint(const Shot* shot, int actorId) const {
    // Gives -1 until upkeepState has seen this actor of this shot.
    auto it = labelJoints.find({shot, actorId});
    return it == labelJoints.end() ? -1 : it->second;
}

size_t CWPluginCharacter::renderMeshEntries(const QOpenGLContext* context) const {
    // A null context asks for the count over all contexts.
    if (!context) return renderMeshes.size();
    size_t n = 0;
    for (const auto& e : renderMeshes)
        if (std::get<0>(e.first) == context) ++n;
    return n;
}

std::shared_ptr<const MeshBuffer> CWPluginCharacter::drawnMesh(const QOpenGLContext* context, const Shot* shot,
                                                              int key) const {
    const auto it = renderMeshes.find(MeshKey(context, shot, key));
    if (it == renderMeshes.end() || !it->second.mesh) return nullptr;
    return it->second.mesh->getMesh();
}

// Takes a snapshot of the actors under the shared lock, so the slower drawing can run without
// holding it. The copied pointers to character and skeleton keep using the objects that were
// current at that moment, even if the shot's entry changes meanwhile.
std::vector<CWPluginCharacter::ActorCopy> CWPluginCharacter::copyActors(Shot& shot) {
    std::vector<ActorCopy> out;
    std::shared_lock<VellimMutex> lock(shot.actorLock);
    out.reserve(shot.skeletons.size());
    for (const auto& entry : shot.skeletons) {
        const ShotActor& a = entry.second;
        ActorCopy c;
        c.id = entry.first;
        c.character = a.character;
        c.skeleton = a.skeleton;
        c.mode = a.actorMode;
        c.marked = a.replacesOriginal;
        c.originalCopy = a.isOriginalCopy;
        c.visible = a.visible;
        c.fixedPose = a.fixedPose;
        c.currentPose = a.currentPose;
        c.timestamp = a.currentPoseTimestamp;
        c.targetId = a.retargetingCharacterId;
        c.colour = {a.color[0], a.color[1], a.color[2]};
        out.push_back(std::move(c));
    }
    return out;
}

// Returns the cached state of an actor, moved to its current pose, or null without a skeleton. The
// pointer belongs to the cache and must not be kept beyond the paint, since pruneShots may erase
// the entry.
SkeletonState* CWPluginCharacter::upkeepState(const Shot* shot, const ActorCopy& actor) {
    if (!actor.skeleton) return nullptr;
    const StateKey key{shot, actor.id};
    std::shared_ptr<SkeletonState>& slot = states[key];
    // A different skeleton object means other joints and parameters, so both the state and the
    // label joint are made anew.
    if (!slot || slot->getRawSkeleton() != actor.skeleton.get()) {
        slot = std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(actor.skeleton));
        // The label joint is picked once, in the fixed pose, so that the name stays with one joint
        // instead of jumping as the actor moves. A pose whose length differs from the parameter
        // count is not applied.
        if (actor.fixedPose.size() == slot->getNumParameters()) slot->update(actor.fixedPose);
        std::vector<std::array<float, 3>> positions;
        if (slot->isValid()) {
            const std::vector<Float3>& p = slot->jointPositions().jointPositions;
            for (const Float3& q : p) positions.push_back({q[0], q[1], q[2]});
        }
        labelJoints[key] = highestJoint(positions);
    }
    // An empty or mismatched current pose leaves the state in the last pose it was given.
    if (actor.currentPose.size() == slot->getNumParameters()) slot->update(actor.currentPose);
    return slot.get();
}

// Finds or makes the render copy of a character's mesh for one context and shot. The context must
// be current, as replacing an entry frees GL buffers. The returned entry may have no mesh, so
// callers must test it; retryEmpty makes an empty entry be built again instead of reused.
CWPluginCharacter::MeshEntry& CWPluginCharacter::upkeepMesh(QOpenGLContext* context, const Shot* shot, int key,
                                                            const Character* character, bool retryEmpty) {
    const MeshKey k{context, shot, key};
    auto it = renderMeshes.find(k);
    const std::shared_ptr<MeshBuffer> source = character ? character->baseMesh : nullptr;
    // A mesh lacking either faces or vertices is treated like no mesh at all.
    const bool usable = source && !source->faces.empty() && !source->vertices.empty();
    if (it != renderMeshes.end()) {
        MeshEntry& e = it->second;
        // Kept while it still copies the character's mesh; an empty entry is
        // kept for a character that still has none.
        const bool sameSource = e.mesh ? (usable && e.sourceAddress == source.get() && !e.source.expired())
                                       : (!usable && !retryEmpty);
        if (sameSource) return e;
        renderMeshes.erase(it); // the context is current: the old buffers go now
    }
    MeshEntry e;
    if (usable) {
        // The submesh switches are set on a copy, so hiding a part in this panel does not alter
        // the character's own mesh object.
        auto copy = std::make_shared<MeshBuffer>(*source);
        setDisabledSubmeshes(*copy, sortedNames(disabledSubmeshes));
        e.mesh = std::make_shared<RenderMesh>(copy);
        e.source = source;
        // The address is kept beside the weak reference because a new mesh can be allocated where
        // a freed one was. The address would then match, but the expired reference shows that the
        // source has changed.
        e.sourceAddress = source.get();
    }
    return renderMeshes.emplace(k, std::move(e)).first->second;
}

// Lets pruneShots later make the context current through its own widget.
void CWPluginCharacter::rememberContext(QOpenGLContext* context, QOpenGLWidget* widget) { contexts[context] = widget; }

// The meshes go with the viewport's context, which is current now.
void CWPluginCharacter::viewportClosing(CentralWindow* viewport) {
    QOpenGLContext* context = viewport ? viewport->context() : nullptr;
    if (!context) return;
    try {
        releaseContext(context);
    } catch (const std::exception& e) {
        logWarning("character panel: releasing meshes failed: %s", e.what());
    }
    // Done even when releasing failed: a later context could be created at the same address and
    // must not be paired with the closed widget.
    contexts.erase(context);
}

void CWPluginCharacter::releaseContext(QOpenGLContext* context) {
    bool any = false;
    for (const auto& e : renderMeshes)
        if (std::get<0>(e.first) == context) any = true;
    // With nothing to free, the switch of the current context is avoided altogether.
    if (!any) return;
    // The caller may be in the middle of drawing with another context, so that one and its surface
    // are remembered and restored at the end.
    QOpenGLContext* previous = QOpenGLContext::currentContext();
    QSurface* previousSurface = previous ? previous->surface() : nullptr;
    std::unique_ptr<QOffscreenSurface> surface;
    bool current = previous == context;
    if (!current) {
        // The viewport's own surface may not be available here, so an offscreen one of the
        // context's format is used. Qt wants such surfaces created on the GUI thread.
        surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(context->format());
        surface->create();
        current = surface->isValid() && context->makeCurrent(surface.get());
    }
    for (auto it = renderMeshes.begin(); it != renderMeshes.end();) {
        if (std::get<0>(it->first) != context) {
            ++it;
            continue;
        }
        // Without the context current the names cannot be freed: leave them
        // to the driver rather than delete names of whatever context is current.
        if (!current && it->second.mesh) it->second.mesh->abandonGL();
        it = renderMeshes.erase(it);
    }
    // A surface exists only if the context had to be switched. If the context was already current,
    // it is left current for the caller.
    if (surface) {
        context->doneCurrent();
        if (previous && previousSurface) previous->makeCurrent(previousSurface);
    }
}

// Drops the cached data of every shot except the shown one and the reference shot. The keys are
// plain shot addresses, so entries left behind could be taken for those of a new shot allocated at
// the same place.
void CWPluginCharacter::pruneShots() {
    const Shot_p active = CWInterface::shownShot();
    const Shot_p reference = Shot::getReferenceShot();
    auto kept = [&](const Shot* s) { return s == active.get() || s == reference.get(); };
    for (auto it = states.begin(); it != states.end();) it = kept(it->first.first) ? std::next(it) : states.erase(it);
    for (auto it = labelJoints.begin(); it != labelJoints.end();)
        it = kept(it->first.first) ? std::next(it) : labelJoints.erase(it);
    // Grouping by context means each one is made current once, however many meshes it loses.
    std::set<const QOpenGLContext*> touched;
    for (const auto& e : renderMeshes)
        if (!kept(std::get<1>(e.first))) touched.insert(std::get<0>(e.first));
    for (const QOpenGLContext* c : touched) {
        auto w = contexts.find(c);
        QOpenGLWidget* widget = w == contexts.end() ? nullptr : w->second.data();
        // The widget may be gone or may have been given a new context since it was remembered;
        // making it current would then not help to free these meshes.
        const bool viaWidget = widget && widget->context() == c;
        if (viaWidget) widget->makeCurrent();
        for (auto it = renderMeshes.begin(); it != renderMeshes.end();) {
            if (std::get<0>(it->first) != c || kept(std::get<1>(it->first))) {
                ++it;
                continue;
            }
            // Deleting GL names under another context could hit that context's objects, so the
            // mesh gives its names up instead.
            if (!viaWidget && QOpenGLContext::currentContext() != c && it->second.mesh) it->second.mesh->abandonGL();
            it = renderMeshes.erase(it);
        }
        if (viaWidget) widget->doneCurrent();
    }
}

void CWPluginCharacter::shotChanged() {
    // Errors are logged and stop here, so a failed cleanup does not travel into whoever reports
    // the change.
    try {
        pruneShots();
    } catch (const std::exception& e) {
        logWarning("character panel: %s", e.what());
    }
}

// ---- paint phases

void CWPluginCharacter::paintGL(CentralWindow* v) {
    if (hidden || !v) return;
    const Shot_p shot = CWInterface::shownShot();
    // Made at the first paint that is not hidden and reused from then on.
    if (!renderer) renderer = std::make_shared<RenderSkeleton>();
    if (shot) {
        bool marked = false;
        {
            std::shared_lock<VellimMutex> lock(shot->actorLock);
            marked = shot->hasFlaggedActor();
        }
        const ShownActors shown = shownActors(shot->isLiveShot(), displayRetrackingResults, marked);
        drawShot(v, *shot, shown, 1.0f);
    }
    const Shot_p reference = Shot::getReferenceShot();
    // The reference is skipped when it is also the shown shot, which would draw it twice, and
    // while it has no current frame.
    if (reference && reference != shot && NamedFlags::instance().getBool("playbackShot/showReference") &&
        reference->currentFrame >= 0) {
        // The setting is a percentage: the fallback of 50 gives an opacity of 0.5.
        const float opacity = float(settingInt("referenceShot/skeletonOpacity", 50)) * 0.01f;
        // The default filter is used, so the retracking switch does not affect the reference shot.
        drawShot(v, *reference, ShownActors{}, opacity);
    }
}

void CWPluginCharacter::paintOverlay(CentralWindow* v, QPainter* painter) {
    if (hidden || !v) return;
    const Shot_p shot = CWInterface::shownShot();
    if (!shot) return;
    bool marked = false;
    {
        // The lock ends with this block, before copyActors takes the same lock itself.
        std::shared_lock<VellimMutex> lock(shot->actorLock);
        marked = shot->hasFlaggedActor();
    }
    const ShownActors shown = shownActors(shot->isLiveShot(), displayRetrackingResults, marked);
    const CamMat4& P = v->camera.getProjection();
    for (const ActorCopy& a : copyActors(*shot)) {
        if (a.marked ? !shown.marked : !shown.unmarked) continue;
        if (a.mode != ACTOR_MODE_SCALING && a.mode != ACTOR_MODE_TRACKING) continue;
        if (a.currentPose.empty()) continue;
        // Called before the test for displayed names, so the cached pose and label joint stay up
        // to date while names are off.
        SkeletonState* state = upkeepState(shot.get(), a);
        if (!displaySkeletonName || !state || !state->isValid() || !a.skeleton) continue;
        const std::vector<Float3>& joints = state->jointPositions().jointPositions;
        if (joints.empty()) continue;
        int j = labelJoint(shot.get(), a.id);
        // Joint 0 is used when no label joint is known or when it does not fit the present joint
        // list.
        if (j < 0 || size_t(j) >= joints.size()) j = 0;
        const Float3& p = joints[size_t(j)];
        // The label sits 50 units above the joint on the Y axis, so that it clears the figure.
        const float x = p[0], y = p[1] + 50, z = p[2];
        // A homogeneous projection: the first two rows are divided by the third. With u = 600, w2
        // = 400 and d = 2 the label goes to (300, 200). The test on d comes before the division
        // and also drops a d that is zero or not a number.
        const float u = P(0, 0) * x + P(0, 1) * y + P(0, 2) * z + P(0, 3);
        const float w2 = P(1, 0) * x + P(1, 1) * y + P(1, 2) * z + P(1, 3);
        const float d = P(2, 0) * x + P(2, 1) * y + P(2, 2) * z + P(2, 3);
        // A point behind the camera would land mirrored in the view.
        if (!(d > 0)) continue;
        v->drawLabel(u / d, w2 / d, QString::fromStdString(a.skeleton->getName()), painter);
    }
}
