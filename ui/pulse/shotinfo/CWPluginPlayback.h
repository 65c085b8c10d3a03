#pragma once
// The shot information panel: facts about the active shot from its metadata
// (name, date, duration, frames, frame rate) and its tracked actors with their
// colours and metadata. A row's name is edited in place, its colour through a
// colour dialog. Three controls show how actors are drawn; they are views of
// settings of the "rendering" group, written here and followed when another
// part of the program changes them.
#include "common/framework/CWPlugin.h"

class FoldableGroupBox;
class QCheckBox;
class QLabel;
class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;
class QVariant;
class VellimComboBox;
class VellimItemDelegate;
class VellimSlider;

struct PlaybackPanelForm {
    QLabel* name = nullptr;
    QLabel* date = nullptr;
    QLabel* duration = nullptr;
    QLabel* durationInFrames = nullptr;
    QLabel* framerate = nullptr;
    QCheckBox* showRetracked = nullptr;
    QCheckBox* showSkeletonName = nullptr;
    QTreeWidget* skeletonsList = nullptr;
    VellimComboBox* paintingMode = nullptr;
    FoldableGroupBox* pyramidLabel = nullptr;
    VellimSlider *pyramidWidth = nullptr, *pyramidHeight = nullptr, *tipWidth = nullptr, *tipHeight = nullptr,
                 *scaleWidthFactor = nullptr, *scaleWidthOffset = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginPlayback : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginPlayback(CWInterface* interface);
    ~CWPluginPlayback() override;

    bool inToolbar() override { return true; }
    void shotChanged() override;

    // The frame-rate text of a "Framerate" value ("50/1" gives "50 Hz"); false
    // when the value does not hold two numbers.
    static bool framerateText(const std::string& value, QString& text);

    PlaybackPanelForm form;
    VellimItemDelegate* delegate = nullptr;

public slots:
    void clickedSkeletonCharacterButton(int button, QModelIndex index);
    void renameSkeleton(QTreeWidgetItem* item);
    void displaySkeletonNameChanged(QVariant value);
    void setDisplaySkeletonName(int state);
    void displayRetrackingResultsChanged(QVariant value);
    void setDisplayRetrackingResults(int state);
    void paintingModeChanged(QVariant value);
    void setPaintingMode(int index);
    void pyramidChanged();
};
