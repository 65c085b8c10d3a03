#pragma once
// The reference-shot panel: takes the open shot as the reference, and maps
// every frame of the shot opened afterwards onto a reference frame by one of
// seven matching methods. Once matched, each frame change poses the reference
// shot's actors at the mapped frame and sets its current frame, so that the
// character panel draws the reference skeletons and the live view blends the
// reference camera images (both while "playbackShot/showReference" is set).
//
// Shots are remembered by weak identity only: a matched shot that was closed
// never compares equal to a new shot at the same address.
#include <memory>
#include <vector>

#include "common/framework/CWPlugin.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class Shot;

struct ReferencePanelForm {
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* setAsReference = nullptr;
    QLabel* label_2 = nullptr;
    QComboBox* matchingMethod = nullptr;
    QPushButton* match = nullptr;
    QLabel* label = nullptr;
    QSlider* skeletonOpacity = nullptr;
    QLabel* label_3 = nullptr;
    QSlider* videoOpacity = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginReferenceShot : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginReferenceShot(CWInterface* interface);
    ~CWPluginReferenceShot() override;

    void shotChanged() override;
    void playbackFrameChanged() override;

    const std::vector<int>& getFrameMapping() const { return frameMapping; }
    int getMatchedMethod() const { return matchedMethod; }
    // Matching runs so far (each run of the matcher, not each button press).
    int matchingRuns() const { return runs; }

    ReferencePanelForm form;

public slots:
    void skeletonOpacityChanged(int value);
    void videoOpacityChanged(int value);
    void setReference();
    void match();
    void matchingMethodChanged(int method);

private:
    void matchShotToReference(Shot& active, Shot& reference);
    // Enables the buttons and sets "playbackShot/showReference" for the active shot.
    void updateForShot();

    std::weak_ptr<Shot> matchedReferenceShot;
    std::weak_ptr<Shot> matchedActiveShot;
    bool matchedReferenceNone = false;
    bool everMatched = false;
    int matchedMethod = 0;
    std::vector<int> frameMapping;
    int runs = 0;
};
