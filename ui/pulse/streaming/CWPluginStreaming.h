#pragma once
// The streaming panel: whether poses and AR tags go to plug-ins at all,
// whether the live shot's poses are preferred, the pose scale, whether scale
// is baked into actor records, and the time base of broadcast timestamps.
// It stores them in the settings and applies them to the plug-in interface
// and the stream manager; twice a second it shows the time in the chosen
// time base.
//
// GUI thread only; the broadcasting threads read what it applies.
#include "common/framework/CWPlugin.h"

#include <QTimer>

class QCheckBox;
class QComboBox;
class QLabel;
class QTreeWidget;
class VellimDoubleSpinBox;

struct StreamingPanelForm {
    QCheckBox* enableStreaming = nullptr;
    QCheckBox* useLiveShot = nullptr;
    QComboBox* timestampMode = nullptr;
    QLabel* label = nullptr;
    QLabel* currentTime = nullptr;
    QCheckBox* streamBakedScale = nullptr;
    QLabel* label_2 = nullptr;
    VellimDoubleSpinBox* poseScale = nullptr;
    QTreeWidget* skeletonNames = nullptr;
    void setupUi(QWidget* form);
};

class CWPluginStreaming : public CWPlugin {
    Q_OBJECT
public:
    explicit CWPluginStreaming(CWInterface* interface);
    ~CWPluginStreaming() override;

    // The text "currentTime" shows for a converted time in a mode.
    static QString timeText(int64_t converted, int mode);

    QTimer timer;
    StreamingPanelForm form;

public slots:
    void settingChanged();
    void update();

private:
    void apply();
};
