/*
 * Builds the panel's widgets in code: a playback bar on top and, below it, one container with the
 * side buttons, the shot list and the recording controls. setupUi() creates the parts from top to
 * bottom and stores each in a member of the struct, through which the plugin's methods reach it;
 * two local helpers make the buttons that differ only in name, icon and text. Widgets get the
 * panel or the container as parent, so Qt deletes them with it. No signals are connected here.
 * Only the starting state is set, with the transport and record buttons disabled until the
 * plugin's shot and selection handling enables them.
 */
#include "shotmanagement/ShotManagementPanelForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "common/widgets/SearchBox.h"
#include "shotmanagement/ShotTreeWidget.h"
#include "shotmanagement/TimelineWidget.h"

namespace {

// Together with a layout spacing of 0, these three styles make neighbouring buttons look like one
// strip: the left end keeps its rounded left corners, the right end its right ones, and the middle
// has none.
const char* const LEFT_END_STYLE = "QToolButton {\n\tborder-top-right-radius: 0px;\n\tborder-bottom-right-radius: 0px;\n}\n";
const char* const RIGHT_END_STYLE = "QToolButton {\n\tborder-top-left-radius: 0px;\n\tborder-bottom-left-radius: 0px;\n}\n";
const char* const MIDDLE_STYLE = "QToolButton {\n\tborder-radius: 0px;\n}\n";

// Makes one button of the transport group and leaves placing it to the caller. It starts disabled
// because there is nothing to play until a recorded shot is active; shotChanged() and
// enablePlaybackControls() switch it on.
QToolButton* transportButton(QWidget* parent, const char* objectName, const char* icon, const char* tooltip,
                             const char* style, bool checkable) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setEnabled(false);
    b->setCheckable(checkable);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(17, 17));
    b->setText("...");
    b->setToolTip(tooltip);
    // A null style keeps the normal look, for a button that stands on its own.
    if (style) b->setStyleSheet(style);
    return b;
}

// Returns the button and hands its new row layout back through `row`, which is the form's own
// member. The row has no parent yet, so the caller must add it to a layout for Qt to place and own
// it.
QToolButton* sideButton(QWidget* parent, QHBoxLayout*& row, const char* rowName, const char* objectName,
                        const char* icon, const char* text, const char* tooltip) {
    row = new QHBoxLayout();
    row->setObjectName(rowName);
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(24, 24));
    // The menu button passes null here, as it shows its icon alone.
    if (text) b->setText(text);
    b->setToolTip(tooltip);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->addWidget(b);
    return b;
}

} // namespace

// Expects a panel without a layout and is meant to run once for it, since Qt does not replace a
// layout that is already installed. The order of the addWidget() and addLayout() calls is the
// order on screen.
void ShotManagementPanel::setupUi(QWidget* panel) {
    panel->setObjectName("ShotManagementPanel");
    panel->setWindowTitle("ShotManagement");
    panel->resize(857, 399);

    // Giving the panel to the constructor installs this as its layout. Layouts made without a
    // parent get theirs when addLayout() puts them into another one.
    verticalLayout_2 = new QVBoxLayout(panel);
    verticalLayout_2->setObjectName("verticalLayout_2");

    playbackBar = new QHBoxLayout();
    playbackBar->setObjectName("playbackBar");

    horizontalLayout_7 = new QHBoxLayout();
    horizontalLayout_7->setObjectName("horizontalLayout_7");
    horizontalLayout_7->setSpacing(0);
    showLiveShot = new QToolButton(panel);
    showLiveShot->setObjectName("showLiveShot");
    showLiveShot->setToolButtonStyle(Qt::ToolButtonTextOnly);
    showLiveShot->setCheckable(true);
    // Live starts checked to match the plugin's state at that point, where having no active shot
    // means live.
    showLiveShot->setChecked(true);
    showLiveShot->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    showLiveShot->setText("Live");
    showLiveShot->setToolTip("Show live cameras in main window");
    showLiveShot->setStyleSheet(LEFT_END_STYLE);
    showPlaybackShot = new QToolButton(panel);
    showPlaybackShot->setObjectName("showPlaybackShot");
    showPlaybackShot->setToolButtonStyle(Qt::ToolButtonTextOnly);
    showPlaybackShot->setCheckable(true);
    // Stays disabled until a shot row is selected; selectionChanged() enables it and disables it
    // again for folders and placeholders.
    showPlaybackShot->setEnabled(false);
    showPlaybackShot->setText("Playback");
    showPlaybackShot->setToolTip("Show playback shot in main window");
    showPlaybackShot->setStyleSheet(RIGHT_END_STYLE);
    horizontalLayout_7->addWidget(showLiveShot);
    horizontalLayout_7->addWidget(showPlaybackShot);
    liveOrPlayback = new QButtonGroup(panel);
    liveOrPlayback->setObjectName("liveOrPlayback");
    // Checking one of the two buttons unchecks the other. The plugin relies on this: it checks the
    // button it wants and then calls toggleShowLiveShot().
    liveOrPlayback->setExclusive(true);
    liveOrPlayback->addButton(showLiveShot);
    liveOrPlayback->addButton(showPlaybackShot);
    playbackBar->addLayout(horizontalLayout_7);

    search = new SearchBox(panel, "dark");
    search->setObjectName("search");
    search->setFixedWidth(28);
    search->setToolTip("search shots");
    playbackBar->addWidget(search);

    verticalLayout_3 = new QVBoxLayout();
    verticalLayout_3->setObjectName("verticalLayout_3");
    verticalLayout_3->setSpacing(0);
    tickLabels = new TimelineWidget(panel);
    tickLabels->setObjectName("tickLabels");
    tickLabels->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    tickLabels->setFixedHeight(25);
    // Without a frame or scroll bars the whole fixed height of 25 pixels is left for the
    // timeline's content.
    tickLabels->setFrameShape(QFrame::NoFrame);
    tickLabels->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tickLabels->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tickLabels->setBackgroundBrush(QBrush(QColor(240, 240, 240), Qt::SolidPattern));
    verticalLayout_3->addWidget(tickLabels);
    playbackBar->addLayout(verticalLayout_3);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setSpacing(0);
    jumpStart = transportButton(panel, "jumpStart", ":/dark/jump_left.png", "Jump to start", LEFT_END_STYLE, false);
    stepLeft = transportButton(panel, "stepLeft", ":/dark/step_left.png", "Step one frame back", MIDDLE_STYLE, false);
    // Checkable, so that the button shows whether playback runs. play() and stop() set the check
    // themselves with signals blocked.
    play = transportButton(panel, "play", ":/dark/play_fwd.png", "Play", MIDDLE_STYLE, true);
    stepRight = transportButton(panel, "stepRight", ":/dark/step_right.png", "Step one frame forward", MIDDLE_STYLE,
                                false);
    jumpEnd = transportButton(panel, "jumpEnd", ":/dark/jump_right.png", "Jump to end", RIGHT_END_STYLE, false);
    // The order has to match the styles given above: jumpStart has the left rounded end and
    // jumpEnd the right one.
    for (QToolButton* b : {jumpStart, stepLeft, play, stepRight, jumpEnd}) horizontalLayout_3->addWidget(b);
    playbackBar->addLayout(horizontalLayout_3);
    playbackRepeat = transportButton(panel, "playbackRepeat", ":/dark/repeat.png", "Play looping", nullptr, true);
    playbackBar->addWidget(playbackRepeat);
    verticalLayout_2->addLayout(playbackBar);

    bottomPanel = new QWidget(panel);
    bottomPanel->setObjectName("bottomPanel");
    horizontalLayout_2 = new QHBoxLayout(bottomPanel);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    // The panel's outer layout already adds margins; without this line the container would add a
    // second set and sit further in than the playback bar.
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);

    verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setObjectName("verticalLayout_4");
    addDirectory = sideButton(bottomPanel, horizontalLayout, "horizontalLayout", "addDirectory", ":/dark/new_dir.png",
                              "+Dir", "Create New Directory");
    addShot = sideButton(bottomPanel, horizontalLayout_5, "horizontalLayout_5", "addShot", ":/dark/new_take.png",
                         "+Take", "Create New Empty Shot");
    importShot = sideButton(bottomPanel, horizontalLayout_8, "horizontalLayout_8", "importShot",
                            ":/dark/import_take.png", "+Take", "Create New Shot From Imported Videos");
    menu = sideButton(bottomPanel, horizontalLayout_6, "horizontalLayout_6", "menu", ":/dark/menu.png", nullptr,
                      "Other Options");
    // Overrides the text-beside-icon style that sideButton() sets. The menu behind the button is
    // exchanged at run time: the project menu for live, the shot menu for a recorded shot.
    menu->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Qt draws a small arrow on a tool button that has a menu; this removes it so that only the
    // icon is left.
    menu->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    for (QHBoxLayout* row : {horizontalLayout, horizontalLayout_5, horizontalLayout_8, horizontalLayout_6})
        verticalLayout_4->addLayout(row);
    // The expanding spacer takes up the spare height and so keeps the buttons at the top of the
    // column.
    verticalLayout_4->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_2->addLayout(verticalLayout_4);

    welcome = new QPushButton(bottomPanel);
    welcome->setObjectName("welcome");
    welcome->setFlat(true);
    // Expands both ways, so while it is visible it takes its share of the row beside the shot
    // list.
    welcome->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    welcome->setStyleSheet("QPushButton {}");
    welcome->setText("Select Project Directory");
    horizontalLayout_2->addWidget(welcome);

    shotList = new ShotTreeWidget(bottomPanel);
    shotList->setObjectName("shotList");
    // With this policy the tree shows no menu of its own but emits customContextMenuRequested,
    // which a handler can answer for the row under the mouse.
    shotList->setContextMenuPolicy(Qt::CustomContextMenu);
    shotList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::EditKeyPressed);
    shotList->setAlternatingRowColors(true);
    shotList->setSortingEnabled(true);
    // A double click starts editing a cell, as set above, so it must not also open or close the
    // row.
    shotList->setExpandsOnDoubleClick(false);
    // Has to follow setSortingEnabled(true), which turns the indicator on. The rows stay sortable,
    // but the header shows no arrow.
    shotList->header()->setProperty("showSortIndicator", QVariant(false));
    shotList->headerItem()->setText(0, "Day/Session/Shot");
    horizontalLayout_2->addWidget(shotList);

    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName("verticalLayout");
    bufferFillStatus = new QProgressBar(bottomPanel);
    bufferFillStatus->setObjectName("bufferFillStatus");
    bufferFillStatus->setValue(24);
    // Shows the bare number without a percent sign; in the default range of 0 to 100 a value of 24
    // reads "24".
    bufferFillStatus->setFormat("%p");
    bufferFillStatus->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout->addWidget(bufferFillStatus);
    recordActors = new QCheckBox("Record Motion", bottomPanel);
    recordActors->setObjectName("recordActors");
    // Both recording boxes start ticked. selectionChanged() enables the record button only if at
    // least one of them is.
    recordActors->setChecked(true);
    recordActors->setToolTip("Record actor motion");
    verticalLayout->addWidget(recordActors);
    recordVideos = new QCheckBox("Record Videos", bottomPanel);
    recordVideos->setObjectName("recordVideos");
    recordVideos->setChecked(true);
    recordVideos->setToolTip("Record video data");
    verticalLayout->addWidget(recordVideos);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    timeLimit = new QCheckBox("Time Limit", bottomPanel);
    timeLimit->setObjectName("timeLimit");
    recordingTimeLimit = new QDoubleSpinBox(bottomPanel);
    recordingTimeLimit->setObjectName("recordingTimeLimit");
    recordingTimeLimit->setDecimals(1);
    // The lower end is one step of the single decimal shown, so a limit of zero cannot be entered.
    // The upper end of 900 seconds is 15 minutes, and an arrow click moves the value by 10, from
    // 30 to 40.
    recordingTimeLimit->setRange(0.1, 900);
    recordingTimeLimit->setSingleStep(10);
    recordingTimeLimit->setValue(30);
    recordingTimeLimit->setSuffix("s");
    horizontalLayout_4->addWidget(timeLimit);
    horizontalLayout_4->addWidget(recordingTimeLimit);
    verticalLayout->addLayout(horizontalLayout_4);
    record = new QPushButton("Record", bottomPanel);
    record->setObjectName("record");
    // Nothing can be recorded until the plugin enables this, either on going live or when a row
    // that can take a recording is selected.
    record->setEnabled(false);
    record->setToolTip("Start/Stop recording");
    verticalLayout->addWidget(record);
    horizontalLayout_2->addLayout(verticalLayout);

    verticalLayout_2->addWidget(bottomPanel);
}
