#pragma once
// The training tool: leads an operator through a training session in three
// steps (choose a subject, choose or start a session, record the exercises one
// after another and rate each recording good or bad). Subjects, field
// descriptions and exercises live in three settings files of the data
// directory; sessions are folders of the project and exercises the shots in
// them, tagged with the subject in their meta.txt.
//
// The shot-management panel is reached by name through its slots. A pending
// recording is deleted only while it still is the active shot: a shot the
// user switched to meanwhile is never deleted.
#include <QDateTime>
#include <QModelIndex>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/framework/CWPlugin.h"
#include "training/ShotDatabase.h"
#include "training/TrainingSettings.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class VellimItemDelegate;

// The drag events the tool's hooks forward to the panel base.
using CWDragEvent = DropEventRecord;

class CWPluginTrainingtool : public CWPlugin {
    Q_OBJECT
public:
    // Item data roles of the subject list and the session tree.
    static constexpr int KIND_ROLE = 256;      // 0 session, 1 exercise, 2 "<new session>"
    static constexpr int SESSION_ROLE = 257;   // session uid
    static constexpr int SHOT_ROLE = 258;      // shot id, low 32 bits
    static constexpr int ACTOR_KEY_ROLE = 259; // subject id, low 32 bits as int32
    static constexpr int DIRECTORY_ROLE = 260; // session directory name

    explicit CWPluginTrainingtool(CWInterface* interface);
    ~CWPluginTrainingtool() override;

    void updateUI(bool rebuildSubjects, bool rebuildSessions, bool rebuildExercises);
    std::shared_ptr<TrainingActor> getActor(int key);
    void switchToPlayback(bool playback);

    std::string serializeActors(const std::string& separator, const std::string& terminator);
    std::string serializeExercises(const std::string& separator, const std::string& terminator);
    std::string serializeFields(const std::string& separator, const std::string& terminator);
    // Writes the chosen files into the data directory, each atomically; a file
    // that cannot be written is warned about and keeps its previous content.
    void saveSettings(bool subjects, bool fields, bool exercises);
    // Reads the three files of the data directory; a missing file is an empty
    // collection, a damaged one is warned about and read as empty.
    void loadSettings();

    TrainingActors actors;
    std::shared_ptr<TrainingActor> currentActor;
    TrainingFields fieldInfos;
    TrainingExercises exercises;
    uint64_t currentExerciseId = 0;
    uint64_t currentSessionId = 0;
    std::string currentSessionDirectory;
    int32_t page = 0;
    bool recording = false;
    ShotDatabase* shotDatabase = nullptr;
    // The local time of new session and shot names (tests fix it).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    QPushButton* loginButton = nullptr;
    QPushButton* sessionButton = nullptr;
    QPushButton* exerciseButton = nullptr;
    QStackedWidget* pages = nullptr;
    QLineEdit* search = nullptr;
    QListWidget* actorList = nullptr;
    VellimItemDelegate* actorDelegate = nullptr;
    QPushButton* addActorButton = nullptr;
    QTreeWidget* sessionTree = nullptr;
    VellimItemDelegate* sessionDelegate = nullptr;
    QComboBox* exerciseBox = nullptr;
    QPushButton* startStopButton = nullptr;
    QWidget* ratingWidget = nullptr;
    QPushButton* goodButton = nullptr;
    QPushButton* badButton = nullptr;
    QPlainTextEdit* comment = nullptr;
    QPushButton* proceedButton = nullptr;

public slots:
    void proceedClicked();
    void loginClicked();
    void sessionClicked();
    void exerciseClicked();
    void addActor();
    void searchActor(QString name);
    void editSessionList(QTreeWidgetItem* item, int column);
    void sessionExerciseSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void actorSelected(int index);
    void startStopRecording();
    void goodRecording();
    void badRecording();
    void showReport();
    void commentChanged();
    void clickedActorCharacterButton(int button, QModelIndex mi);
    void clickedSECharacterButton(int button, QModelIndex mi);
    bool handleDragEnterEvent(CWDragEvent e);
    bool handleDragMoveEvent(CWDragEvent e);
    bool handleDropEvent(CWDragEvent e);
    void addShotToSession(int shotId, QString shotPath);

private:
    std::shared_ptr<CWPlugin> shotPanel();
    // Deletes the active shot when it is the pending, unrated recording.
    void discardPendingRecording();
    void resetComment();
    void updateSessions();
    void updateExercises();
    // False, with a message, for a name that would leave its folder.
    bool safeName(const std::string& what, const std::string& name);

    ShotDatabase ownDatabase_;
};
