#pragma once
// The timeline of the shot-management panel: frame ticks and labels over the
// playback shot's frames, the in and out points and the markers. This is the
// widget's outline with the signals the panel connects; the playback side of
// the panel gives it its drawing and interaction.
#include <QGraphicsView>

class TimelineWidget : public QGraphicsView {
    Q_OBJECT
public:
    explicit TimelineWidget(QWidget* parent = nullptr);

signals:
    void positionChanged(int frame);
    void exportDNNTrainingData(int frame);
    void setNeedsSaving();
};
