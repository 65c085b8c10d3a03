/*
 * Gives the plugin's methods named access to the panel's widgets without owning them: Qt's parent
 * tree deletes them with the panel, after which these pointers must not be used. The widget types
 * are only declared here, so a source file that calls into a member has to include that widget's
 * header itself.
 */
#pragma once
// The panel's form "ShotManagementPanel": the playback bar over the shot list
// with its side buttons and the recording controls.
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;
class SearchBox;
class ShotTreeWidget;
class TimelineWidget;

// Every pointer is null until setupUi() has run, so no member may be used before that.
struct ShotManagementPanel {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* playbackBar = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    // Holds the two view buttons together so that just one is checked at a time.
    QButtonGroup* liveOrPlayback = nullptr;
    QToolButton* showLiveShot = nullptr;
    QToolButton* showPlaybackShot = nullptr;
    SearchBox* search = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    TimelineWidget* tickLabels = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QToolButton* jumpStart = nullptr;
    QToolButton* stepLeft = nullptr;
    QToolButton* play = nullptr;
    QToolButton* stepRight = nullptr;
    QToolButton* jumpEnd = nullptr;
    QToolButton* playbackRepeat = nullptr;
    QWidget* bottomPanel = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QToolButton* addDirectory = nullptr;
    QToolButton* addShot = nullptr;
    QToolButton* importShot = nullptr;
    QToolButton* menu = nullptr;
    QPushButton* welcome = nullptr;
    ShotTreeWidget* shotList = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QProgressBar* bufferFillStatus = nullptr;
    QCheckBox* recordActors = nullptr;
    QCheckBox* recordVideos = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QCheckBox* timeLimit = nullptr;
    QDoubleSpinBox* recordingTimeLimit = nullptr;
    QPushButton* record = nullptr;

    // Fills in every member above, with `panel` as the root of the widget tree.
    void setupUi(QWidget* panel);
};
