#pragma once
// The frame scale of the shot-management panel: frame numbers and ticks, the
// current frame, the in and out points with the frames outside them shaded,
// every annotation as a coloured bracket, one thin bar per run of frames in
// which an actor has poses, and a blue selection. The user scrubs with the left
// button, zooms with Ctrl and the wheel, scrolls with the wheel, drags with
// Shift to annotate a range, and sets in and out points, annotations and pose
// interpolation from the context menu.
//
// Frames are 0-based here and in the signals; every number shown to the user
// is the frame plus one. The owner creates and attaches the scene; every
// rebuild makes the scene rectangle the widget's rectangle, so scene
// coordinates are widget pixels. Items belong to the scene: the widget keeps
// plain pointers to the few it moves later and forgets all of them whenever it
// clears the scene. GUI thread only.
#include <QGraphicsView>

#include <array>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsPolygonItem;
class QGraphicsRectItem;
class Shot;
struct ShotAnnotation;

class TimelineWidget : public QGraphicsView {
    Q_OBJECT
public:
    struct AnnotationMarker {
        int length = 0;
        std::string text;
        std::array<float, 3> colour{0, 0, 0};
        QGraphicsItem* item = nullptr;
    };
    struct PoseRange {
        int from = 0;
        int to = 0; // inclusive
        float red = 0, green = 0, blue = 0;
        int row = 0;
        bool firstFlag = false;
        bool secondFlag = false;
        QGraphicsItem* item = nullptr;
    };

    static constexpr int STRIP_HEIGHT = 25;
    static constexpr int OUT_POINT_UNSET = INT_MAX;

    explicit TimelineWidget(QWidget* parent = nullptr);

    void reset();
    void setFrameCount(int count);
    void setInPoint(int frame);
    void setOutPoint(int frame);
    void clearPoseRanges();
    void addPoseRange(int from, int to, float red, float green, float blue, int row, bool firstFlag,
                      bool secondFlag);
    void updateAnnotationMarkers(const std::multimap<int, ShotAnnotation>& annotations);
    void removeAnnotationMarker(ShotAnnotation annotation);
    void addAnnotationMarker(int frame, const ShotAnnotation& annotation);
    void setCurrentFrame(int frame);
    // Lays the scale out again when the frame count, zoom or width changed.
    void layOut();

    // The frame under a pointer position x (widget pixels), kept inside the shot.
    int pointedFrame(int x) const;
    // Pixels per frame and the position of a frame at the present layout.
    double pixelsPerFrame() const;
    double framePosition(int frame) const;
    // The 1-based numbers shown and their tick step, as of the last rebuild
    // (for the panel's tooltips and for tests).
    std::vector<int> labelNumbers() const;
    int tickStep() const { return tickStep_; }
    int labelStep() const { return labelStep_; }

    // Fields, in order.
    int firstFrame = 0;
    float zoom = 1.0f;
    int frameCount = 0;
    int visibleCount = 0;
    int currentFrame = 0;
    float builtWidth = 0;
    int inPoint = 0;
    int outPoint = OUT_POINT_UNSET;
    int rangeAnchor = -1;
    QGraphicsPolygonItem* rangeBracket = nullptr;
    QGraphicsLineItem* currentLine = nullptr;
    QGraphicsPolygonItem* inMarker = nullptr;
    QGraphicsPolygonItem* outMarker = nullptr;
    QGraphicsRectItem* inShade = nullptr;
    QGraphicsRectItem* outShade = nullptr;
    int selectionStart = -1;
    int selectionEnd = -1;
    int lastFrame = -1;
    QGraphicsRectItem* selectionRect = nullptr;
    std::map<int, AnnotationMarker> markers;
    std::vector<PoseRange> poseRanges;

signals:
    void positionChanged(int frame);
    void exportDNNTrainingData(int frame);
    void setNeedsSaving();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild(int first, int count);
    void forcedRebuild();
    void clearScene();
    void forgetItems();
    void layOutScale(double ppf, double width);
    void drawPoseRange(PoseRange& range, double ppf);
    void placeSelectionRect(int from, int to);
    void centreOn(int frame);
    void runAnnotationDialog(int from, int to);
    QGraphicsScene* ensureScene();

    int tickStep_ = 1;
    int labelStep_ = 1;
    std::vector<int> labelNumbers_;
};
