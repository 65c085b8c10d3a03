/*
 * Runs a three-step training workflow in one panel: pick a subject, pick or name a session, then
 * record exercises and rate them. The step is held in page (0, 1 or 2), and most slots change that
 * state and then call updateUI, which refreshes the widgets of the current step. The subject,
 * session directory and exercise id chosen on one page are carried to the next, where
 * startStopRecording turns them into a shot path and, on stop, into user keys in meta.txt. A
 * finished recording counts as pending while ratingWidget is enabled, and discardPendingRecording
 * deletes it unless it was rated good first. List and tree rebuilds block the widgets' signals, so
 * a refresh does not run the selection slots and overwrite the shared state.
 */
#include "training/CWPluginTrainingtool.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <vector>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/shot/ShotPaths.h"
#include "common/widgets/VellimItemDelegate.h"
#include "core/misc/log.h"
#include "dialogs/TrainingActorDialog.h"
#include "io/shot/FileSystemDatabase.h"
#include "orvanti/PluginExports.h"

namespace {

// Doubles as a marker: proceedClicked compares the row's text with it, and a row that still reads
// this way gets a time-stamped name instead.
const char* const NEW_SESSION = "<new session>";
// Stands for "no comment yet". commentChanged skips this exact text, so the placeholder is not
// stored with a shot.
const char* const COMMENT = "<comment>";

// Keeps the low 32 bits of an id so that it fits the int stored in a list row. An id of 4294967301
// (2^32 + 5) gives key 5, and one with bit 31 set gives a negative key. Compare keys with keys,
// not with full ids, because the upper half is gone.
int32_t actorKey(int64_t id) { return int32_t(uint32_t(uint64_t(id))); }

// Text settings read with an empty default.
std::string textSetting(const char* key) {
    // The setting is defined before it is read, so a key that was not set before has the empty
    // default to fall back on.
    UiSettings& settings = UiSettings::instance();
    settings.defineText(key, QString());
    return settings.getText(key).toStdString();
}

std::string dataFile(const char* name) { return textSetting("dataDirectory") + "/" + name; }

std::string projectsDirectory() { return textSetting("directories/projects"); }

// The text date holds no slash or backslash, so a generated name passes safeName and can serve as
// a single folder name.
std::string sessionStamp(const QDateTime& now) { return "Session " + now.toString(Qt::TextDate).toStdString(); }

} // namespace

// Builds the three pages, connects the slots and only then loads the records and fills the subject
// list. The order matters in a few places: widgets get their first content before their signals
// are connected, and loadSettings must come before the closing updateUI, which reads the loaded
// subjects.
CWPluginTrainingtool::CWPluginTrainingtool(CWInterface* cw) : CWPlugin(cw, "trainingtool", "") {
    shotDatabase = &ownDatabase_;
    auto* content = new QWidget();
    content->setObjectName("TrainingToolPanel");
    auto* layout = new QVBoxLayout(content);

    auto* steps = new QHBoxLayout();
    loginButton = new QPushButton(tr("Login"), content);
    sessionButton = new QPushButton(tr("Session"), content);
    exerciseButton = new QPushButton(tr("Exercise"), content);
    // Checkable buttons toggle themselves on a click, before the slot runs. updateUI therefore
    // sets all three again, and slots call it even when the step was refused.
    for (QPushButton* b : {loginButton, sessionButton, exerciseButton}) {
        b->setCheckable(true);
        steps->addWidget(b);
    }
    loginButton->setObjectName("loginButton");
    sessionButton->setObjectName("sessionButton");
    exerciseButton->setObjectName("exerciseButton");
    layout->addLayout(steps);

    pages = new QStackedWidget(content);
    pages->setObjectName("pages");
    // The login page: the subjects.
    auto* login = new QWidget();
    auto* loginLayout = new QVBoxLayout(login);
    search = new QLineEdit(login);
    search->setObjectName("search");
    search->setPlaceholderText(tr("Search subject"));
    actorList = new QListWidget(login);
    actorList->setObjectName("actorList");
    actorDelegate = new VellimItemDelegate(actorList);
    actorDelegate->splitPixmap(QPixmap(":/dark/advanced.png"), false);
    actorDelegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    actorList->setItemDelegate(actorDelegate);
    addActorButton = new QPushButton(tr("Add Subject"), login);
    addActorButton->setObjectName("addActorButton");
    loginLayout->addWidget(search);
    loginLayout->addWidget(actorList);
    loginLayout->addWidget(addActorButton);
    // The order of the three addWidget calls on pages fixes the page numbers: login is 0, sessions
    // 1, exercise 2. The steps array in updateUI follows the same order, so both must change
    // together. The stacked widget takes ownership of each page.
    pages->addWidget(login);
    // The session page: sessions holding exercises of the subject.
    auto* sessions = new QWidget();
    auto* sessionLayout = new QVBoxLayout(sessions);
    sessionTree = new QTreeWidget(sessions);
    sessionTree->setObjectName("sessionTree");
    sessionTree->setHeaderHidden(true);
    sessionTree->setColumnCount(1);
    sessionDelegate = new VellimItemDelegate(sessionTree);
    sessionDelegate->splitPixmap(QPixmap(":/Ravarid/add.png"), false);
    sessionDelegate->splitPixmap(QPixmap(":/dark/eye_open.png"), false);
    sessionDelegate->splitPixmap(QPixmap(":/Ravarid/trash.png"), false);
    sessionTree->setItemDelegate(sessionDelegate);
    sessionTree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    sessionLayout->addWidget(sessionTree);
    pages->addWidget(sessions);
    // The exercise page: recording and rating.
    auto* exercise = new QWidget();
    auto* exerciseLayout = new QVBoxLayout(exercise);
    exerciseBox = new QComboBox(exercise);
    exerciseBox->setObjectName("exerciseBox");
    // Defaults for a first run. If the exercises file yields entries, updateExercises replaces
    // these with them; otherwise these four become the first records and are saved.
    exerciseBox->addItems({"Walk", "Run", "Squat", "Jump"});
    startStopButton = new QPushButton(tr("Start"), exercise);
    startStopButton->setObjectName("startStopButton");
    ratingWidget = new QWidget(exercise);
    ratingWidget->setObjectName("ratingWidget");
    auto* rating = new QHBoxLayout(ratingWidget);
    rating->setContentsMargins(0, 0, 0, 0);
    goodButton = new QPushButton(tr("Good"), ratingWidget);
    goodButton->setObjectName("goodButton");
    badButton = new QPushButton(tr("Bad"), ratingWidget);
    badButton->setObjectName("badButton");
    rating->addWidget(goodButton);
    rating->addWidget(badButton);
    // The enabled state is more than looks: discardPendingRecording reads it as "a recording waits
    // for its rating". Enabling this widget elsewhere would make the active recording eligible for
    // deletion.
    ratingWidget->setEnabled(false);
    comment = new QPlainTextEdit(exercise);
    comment->setObjectName("comment");
    // Set before commentChanged is connected further down, so this first fill runs no slot.
    comment->setPlainText(COMMENT);
    comment->setMaximumHeight(80);
    exerciseLayout->addWidget(new QLabel(tr("Exercise"), exercise));
    exerciseLayout->addWidget(exerciseBox);
    exerciseLayout->addWidget(startStopButton);
    exerciseLayout->addWidget(ratingWidget);
    exerciseLayout->addWidget(comment);
    exerciseLayout->addStretch(1);
    pages->addWidget(exercise);
    layout->addWidget(pages, 1);

    proceedButton = new QPushButton(tr("Proceed"), content);
    proceedButton->setObjectName("proceedButton");
    layout->addWidget(proceedButton);
    createScrollPanel(content);

    connect(loginButton, &QPushButton::clicked, this, &CWPluginTrainingtool::loginClicked);
    connect(sessionButton, &QPushButton::clicked, this, &CWPluginTrainingtool::sessionClicked);
    connect(exerciseButton, &QPushButton::clicked, this, &CWPluginTrainingtool::exerciseClicked);
    connect(proceedButton, &QPushButton::clicked, this, &CWPluginTrainingtool::proceedClicked);
    connect(addActorButton, &QPushButton::clicked, this, &CWPluginTrainingtool::addActor);
    connect(search, &QLineEdit::textChanged, this, &CWPluginTrainingtool::searchActor);
    connect(actorList, &QListWidget::currentRowChanged, this, &CWPluginTrainingtool::actorSelected);
    connect(actorDelegate, &VellimItemDelegate::buttonClicked, this,
            &CWPluginTrainingtool::clickedActorCharacterButton);
    connect(sessionDelegate, &VellimItemDelegate::buttonClicked, this, &CWPluginTrainingtool::clickedSECharacterButton);
    connect(sessionTree, &QTreeWidget::currentItemChanged, this, &CWPluginTrainingtool::sessionExerciseSelected);
    // itemChanged is how a finished inline edit of the new session row arrives; editSessionList
    // treats that edit as a request to proceed.
    connect(sessionTree, &QTreeWidget::itemChanged, this, &CWPluginTrainingtool::editSessionList);
    connect(startStopButton, &QPushButton::clicked, this, &CWPluginTrainingtool::startStopRecording);
    connect(goodButton, &QPushButton::clicked, this, &CWPluginTrainingtool::goodRecording);
    connect(badButton, &QPushButton::clicked, this, &CWPluginTrainingtool::badRecording);
    connect(comment, &QPlainTextEdit::textChanged, this, &CWPluginTrainingtool::commentChanged);

    helpText = "<h1>Training</h1>Choose a subject, then a session (or start a new one), then record the "
               "exercises one after another and rate each recording good or bad.";
    hasAdvancedMode = false;
    loadSettings();
    // The subject list is forced here because loadSettings only fills the records and touches no
    // widget.
    updateUI(true, false, false);
}

CWPluginTrainingtool::~CWPluginTrainingtool() = default;

// ---- records and files

std::string CWPluginTrainingtool::serializeActors(const std::string&, const std::string& terminator) {
    return training::serializeActors(actors, terminator);
}
std::string CWPluginTrainingtool::serializeExercises(const std::string&, const std::string& terminator) {
    return training::serializeExercises(exercises, terminator);
}
std::string CWPluginTrainingtool::serializeFields(const std::string&, const std::string& terminator) {
    return training::serializeFields(fieldInfos, terminator);
}

// Writes each chosen record file from the complete in-memory records. The table pairs a flag with
// a file name and a member function that produces the text, so a further file needs one more row
// and a serializer of the same signature. The three serializers ignore their first argument, so
// only the newline terminator has an effect. A failed write is logged and the loop goes on to the
// next file.
void CWPluginTrainingtool::saveSettings(bool subjects, bool fields, bool exerciseFile) {
    const struct {
        bool chosen;
        const char* name;
        std::string (CWPluginTrainingtool::*text)(const std::string&, const std::string&);
    } files[] = {{subjects, training::ACTORS_FILE, &CWPluginTrainingtool::serializeActors},
                 {fields, training::FIELDS_FILE, &CWPluginTrainingtool::serializeFields},
                 {exerciseFile, training::EXERCISES_FILE, &CWPluginTrainingtool::serializeExercises}};
    for (const auto& f : files) {
        if (!f.chosen) continue;
        std::string error;
        // The pointer to member needs the parentheses: this->*f.text must be bound before it is
        // called.
        if (!training::writeFileAtomically(dataFile(f.name), (this->*f.text)(", ", "\n"), error))
            logWarning("Training: %s; the previous file is kept", error.c_str());
    }
}

// Reads the three files independently, so a bad one does not stop the others. An absent file is
// passed over silently, as on a first run, while an unreadable or unparsable one is logged. With
// no exercises loaded, updateExercises later creates them from the combo box defaults.
void CWPluginTrainingtool::loadSettings() {
    const auto read = [](const char* name, std::string& text) {
        const std::string path = dataFile(name);
        // The existence test comes first so that a missing file is not reported as a read error.
        if (!QFileInfo::exists(QString::fromStdString(path))) return false;
        std::string error;
        if (training::readFile(path, text, error)) return true;
        logWarning("Training: %s", error.c_str());
        return false;
    };
    std::string text, error;
    if (read(training::ACTORS_FILE, text) &&
        !training::parseActors(text, dataFile(training::ACTORS_FILE), actors, error))
        logWarning("Training: %s; no subjects read", error.c_str());
    if (read(training::FIELDS_FILE, text) &&
        !training::parseFields(text, dataFile(training::FIELDS_FILE), fieldInfos, error))
        logWarning("Training: %s; no field descriptions read", error.c_str());
    if (read(training::EXERCISES_FILE, text) &&
        !training::parseExercises(text, dataFile(training::EXERCISES_FILE), exercises, error))
        logWarning("Training: %s; no exercises read", error.c_str());
}

// Finds a subject by the 32-bit key from a list row with a linear search, and returns the first
// match. Null is a normal result, for instance when the subject has been removed, and callers have
// to handle it.
std::shared_ptr<TrainingActor> CWPluginTrainingtool::getActor(int key) {
    for (const auto& actor : actors)
        if (actor && actorKey(actor->id) == key) return actor;
    return nullptr;
}

// ---- helpers

std::shared_ptr<CWPlugin> CWPluginTrainingtool::shotPanel() {
    // Null covers both a missing interface and a plugin that is not found, so callers need one
    // check only.
    return interface ? interface->getPlugin("shotManagement") : nullptr;
}

// Switches between playback and live view and lets the pending events run before going on. Slots
// of this class can therefore run inside this call, and a caller should not assume that shared
// state is unchanged after it. The track plugin is brought up only for the live side.
void CWPluginTrainingtool::switchToPlayback(bool playback) {
    pulseSwitchToPlayback(playback ? 1 : 0);
    QCoreApplication::processEvents();
    if (!playback && interface) interface->activatePlugin("track");
}

// Deletes the last recording if it was not rated. It relies on two things set by
// startStopRecording: the enabled ratingWidget and currentExerciseId, so it has to run before a
// new recording replaces that id.
void CWPluginTrainingtool::discardPendingRecording() {
    if (!ratingWidget->isEnabled()) return;
    // Cleared before anything else, so each recording is considered once and a second call returns
    // at the top, whatever the outcome below.
    ratingWidget->setEnabled(false);
    std::shared_ptr<Shot> active = Shot::getActiveShot();
    if (!active) return;
    if (active->shotId != currentExerciseId) {
        // The user switched to another shot since the recording: that one is
        // no recording of ours and stays.
        logNote("Training: the active shot '%zx' is not the recording '%zx'; nothing is deleted",
                size_t(active->shotId), size_t(currentExerciseId));
        return;
    }
    pulseDeleteShot(active->directory.c_str());
}

void CWPluginTrainingtool::resetComment() {
    // Blocked because this is a reset by the program and not input by the user; commentChanged has
    // nothing to store for it.
    const QSignalBlocker block(comment);
    comment->setPlainText(COMMENT);
}

// Accepts a name only if it can stand as one path component, since callers join it into a path
// below the projects directory. "Squat" passes; "a/b", "a\b" and ".." are refused, as they would
// lead to another folder. The first argument only labels the log message.
bool CWPluginTrainingtool::safeName(const std::string& what, const std::string& name) {
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
        name != "..")
        return true;
    logImportant("Training: the %s '%s' must not hold '/' or '\\' nor be '.' or '..'", what.c_str(), name.c_str());
    return false;
}

// ---- pages

void CWPluginTrainingtool::loginClicked() {
    try {
        page = 0;
        discardPendingRecording();
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

void CWPluginTrainingtool::sessionClicked() {
    try {
        // From the subject page this is the same step as Proceed, so the check for a chosen
        // subject stays in proceedClicked.
        if (page == 0) {
            proceedClicked();
            return;
        }
        if (currentActor)
            page = 1;
        else
            logWarning("Training: Login before switching to Session");
        // Runs after a refusal too, so that the clicked button loses its check mark and the button
        // of the current page gets it back.
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

void CWPluginTrainingtool::exerciseClicked() {
    try {
        // From the session page the step must go through proceedClicked, which derives the session
        // directory from the selected row. From the subject page the jump is direct, and
        // startStopRecording checks for a subject later.
        if (page == 1) {
            proceedClicked();
            return;
        }
        page = 2;
        resetComment();
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// Advances by one step, depending on the page. Page 0 needs a subject, page 1 acts on the selected
// row, and page 2 goes back to the sessions unless a recording is running. Refusals are logged and
// leave page as it was. It is also called by the step buttons, by an edit of the new session row
// and by goodRecording after the last exercise.
void CWPluginTrainingtool::proceedClicked() {
    try {
        if (page == 0) {
            if (currentActor)
                page = 1;
            else
                logImportant("Training: cannot proceed without selecting an user!");
        } else if (page == 1) {
            QTreeWidgetItem* item = sessionTree->currentItem();
            // KIND_ROLE is 0 for a session row, 1 for an exercise and 2 for the new session row;
            // -1 stands for no row at all. A session row matches no branch below, so proceeding on
            // it stays on this page.
            const int kind = item ? item->data(0, KIND_ROLE).toInt() : -1;
            if (!item) {
                logImportant("Training: no Session or Exercise selected. Starting new Session");
                currentSessionDirectory = sessionStamp(clock());
                page = 2;
            } else if (kind == 1) {
                std::shared_ptr<CWPlugin> shots = shotPanel();
                if (shots) {
                    // The exercise is shown in playback and page stays 1, so proceeding on an
                    // exercise row views it and does not start a recording. Playback has to be on
                    // before the shot is selected.
                    switchToPlayback(true);
                    const shotid_t id = item->data(0, SHOT_ROLE).toULongLong();
                    logNote("Training: loading exercise %llx", static_cast<unsigned long long>(id));
                    QMetaObject::invokeMethod(shots.get(), "findAndSelectShotById", Qt::DirectConnection,
                                              Q_ARG(shotid_t, id));
                } else {
                    logWarning("Training: can't load shotManagement plugin");
                }
            } else if (kind == 2) {
                std::string name = item->text(0).toStdString();
                if (name == NEW_SESSION) name = sessionStamp(clock());
                const std::string cleaned = QDir::cleanPath(QString::fromStdString(name)).toStdString();
                // Both forms are checked because cleaning can hide a separator: "a/../b" cleans to
                // "b", which alone would pass. The typed form catches that case, and the cleaned
                // form is the one used as folder name.
                if (safeName("session name", name) && safeName("session name", cleaned)) {
                    currentSessionDirectory = cleaned;
                    // The id is computed from the path and does not come from the tree, because a
                    // new session has no row with an id yet. goodRecording derives it in the same
                    // way.
                    currentSessionId = normalizeShotPath(projectsDirectory() + "/" + currentSessionDirectory);
                    page = 2;
                }
            }
        } else {
            if (recording) {
                logImportant("Training: cannot proceed while recording!");
            } else {
                // An unrated recording is deleted before the tree is rebuilt. After a good rating
                // the widget is already disabled, so this call deletes nothing then.
                discardPendingRecording();
                shotDatabase->update(true);
                page = 1;
            }
        }
        // Reached by every branch that does not throw, so no rating stays open once the step is
        // done. On page 2 this must come after discardPendingRecording, which needs the enabled
        // state.
        ratingWidget->setEnabled(false);
        resetComment();
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

void CWPluginTrainingtool::editSessionList(QTreeWidgetItem* item, int column) {
    try {
        if (!item || column != 0) return;
        if (item->data(0, KIND_ROLE).toInt() == 2) {
            // proceedClicked works on the current row and not on a parameter, so the edited row
            // has to be current first. Signals are blocked to keep sessionExerciseSelected from
            // running for this move.
            if (sessionTree->currentItem() != item) {
                const QSignalBlocker block(sessionTree);
                sessionTree->setCurrentItem(item);
            }
            // Do not use item after this call. If the name is refused, page stays 1 and the
            // refresh clears the tree, which deletes the row.
            proceedClicked();
        }
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// ---- subjects

void CWPluginTrainingtool::actorSelected(int) {
    try {
        QListWidgetItem* item = actorList->currentItem();
        if (!item) return;
        std::shared_ptr<TrainingActor> actor = getActor(item->data(ACTOR_KEY_ROLE).toInt());
        if (actor == currentActor) return;
        currentActor = actor;
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// Creates a subject through the dialog, starting from a copy of the current subject's values or,
// without one, from empty name and family. Nothing is added or saved unless the dialog is
// accepted. The new subject becomes the current one, and the longer actors list makes updateUI
// rebuild the rows.
void CWPluginTrainingtool::addActor() {
    try {
        std::map<std::string, std::string> values;
        if (currentActor)
            values = currentActor->values;
        else
            values = {{"name", ""}, {"family", ""}};
        auto actor = std::make_shared<TrainingActor>(values, true);
        TrainingActorDialog dialog(actor, fieldInfos, interface ? interface->mainWindow : nullptr);
        dialog.setModal(true);
        // 1 is QDialog::Accepted; closing or cancelling the dialog gives another result.
        if (dialog.exec() != 1) return;
        currentActor = actor;
        actors.push_back(actor);
        saveSettings(true, false, false);
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

void CWPluginTrainingtool::searchActor(QString) {
    try {
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// Handles the two buttons on a subject row: 0 edits and 1 deletes after a question. The row index
// serves only to read the key; the subject itself is looked up by key, because a filtered list has
// other row numbers than actors.
void CWPluginTrainingtool::clickedActorCharacterButton(int button, QModelIndex mi) {
    try {
        QListWidgetItem* item = actorList->item(mi.row());
        if (!item) return;
        const int key = item->data(ACTOR_KEY_ROLE).toInt();
        std::shared_ptr<TrainingActor> actor = getActor(key);
        if (button == 0) {
            if (!actor) return;
            // Kept because the dialog is given the subject itself and not a copy. If it is not
            // accepted, id and values are put back below.
            const int64_t id = actor->id;
            const std::map<std::string, std::string> values = actor->values;
            TrainingActorDialog dialog(actor, fieldInfos, interface ? interface->mainWindow : nullptr);
            dialog.setModal(true);
            if (dialog.exec() == 1) {
                saveSettings(true, false, false);
                // The rebuild is forced because an edit leaves the number of subjects unchanged,
                // and updateUI would otherwise see no need for it.
                updateUI(true, false, false);
            } else {
                actor->id = id;
                actor->values = values;
            }
        } else if (button == 1) {
            const QMessageBox::StandardButton answer =
                QMessageBox::information(interface ? interface->mainWindow : nullptr, "Actor Deletion",
                                         "Are you sure you want to delete subject?",
                                         QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
            if (actors.size() >= 2) {
                // Moving the row does not choose another subject.
                const QSignalBlocker block(actorList);
                // Selects the row above the deleted one: deleting row 3 moves to row 2, and
                // deleting row 0 stays at 0.
                actorList->setCurrentRow(std::max(0, mi.row() - 1));
            }
            for (auto it = actors.begin(); it != actors.end(); ++it)
                if (*it && actorKey((*it)->id) == key) {
                    // erase invalidates the iterator, so the loop has to end here. The key was
                    // read from the row before the selection moved.
                    actors.erase(it);
                    break;
                }
            saveSettings(true, false, false);
            updateUI(false, false, false);
        }
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// ---- refresh

void CWPluginTrainingtool::updateUI(bool rebuildSubjects, bool rebuildSessions, bool rebuildExercises) {
    QPushButton* steps[] = {loginButton, sessionButton, exerciseButton};
    for (QPushButton* b : steps) b->setChecked(false);
    if (page >= 0 && page < 3) {
        steps[page]->setChecked(true);
        pages->setCurrentIndex(page);
    }
    if (page == 0 || rebuildSubjects) {
        proceedButton->setToolTip("Proceed to Session");
        const QString text = search->text();
        // The count test also covers clearing the search. If a filter showed 3 of 10 subjects, 3
        // differs from 10 and the full list returns; if the filter hid nobody, the list is already
        // complete. A changed name keeps the count, which is why an edit passes rebuildSubjects.
        if (rebuildSubjects || actorList->count() != int(actors.size()) || !text.isEmpty()) {
            const QSignalBlocker block(actorList);
            actorList->clear();
            const std::string needle = text.toStdString();
            for (const auto& actor : actors) {
                if (!actor) continue;
                // Indexing adds a missing key with an empty value. Both references stay valid
                // because inserting into a std::map does not move its other entries.
                const std::string& name = actor->values["name"];
                const std::string& family = actor->values["family"];
                // The search is case-sensitive and looks in each field separately: for name "Ann"
                // and family "Lee", "nn" and "Le" match, but "Ann Lee" does not.
                if (!needle.empty() && name.find(needle) == std::string::npos &&
                    family.find(needle) == std::string::npos)
                    continue;
                QListWidgetItem* item = actorDelegate->makeListItem(
                    QString::fromStdString(name + " " + family), VellimItemDelegate::BUTTONS_SHOWN,
                    {QPixmap(":/dark/advanced.png"), QPixmap(":/Ravarid/trash.png")});
                item->setFlags(item->flags() | Qt::ItemIsEditable);
                item->setData(ACTOR_KEY_ROLE, actorKey(actor->id));
                actorList->addItem(item);
                // Restores the selection after clear by key. If the filter hides the current
                // subject, no row is selected, yet currentActor stays as it is.
                if (currentActor && actorKey(currentActor->id) == actorKey(actor->id) && !actorList->currentItem())
                    actorList->setCurrentItem(item);
            }
        }
    }
    if (page == 1 || rebuildSessions) updateSessions();
    if (page == 2 || rebuildExercises) updateExercises();
}

// Rebuilds the session tree from a refreshed shot database. Signals stay blocked throughout:
// making a session row current would otherwise run sessionExerciseSelected, which sets
// currentExerciseId to 0, and the recording just made would be forgotten.
void CWPluginTrainingtool::updateSessions() {
    proceedButton->setToolTip("Proceed to Exercise");
    const QSignalBlocker block(sessionTree);
    shotDatabase->update(true);
    // Lookups of "id" below create the entry, as reading a subject value does.
    const std::string subject = currentActor ? currentActor->values["id"] : std::string();
    {
        // Held while sessions and shots are read. The scope ends before the selection is restored,
        // which needs only the tree.
        VellimMutexLocker lock(shotDatabase->mutex);
        sessionTree->clear();
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        const QList<QPixmap> sessionPixmaps = {QPixmap(":/Ravarid/add.png"), QPixmap(":/Ravarid/help-hover.png"),
                                               QPixmap(":/Ravarid/trash.png")};
        const QList<QPixmap> exercisePixmaps = {QPixmap(":/Ravarid/add.png"), QPixmap(":/dark/eye_open.png"),
                                                QPixmap(":/Ravarid/trash.png")};
        for (const auto& entry : shotDatabase->sessions) {
            const QString directory = QString::fromStdString(entry.second.directory);
            QTreeWidgetItem* session =
                sessionDelegate->makeTreeItem(directory, VellimItemDelegate::BUTTONS_SHOWN, 0, sessionPixmaps);
            session->setData(0, SESSION_ROLE, uint(entry.first));
            session->setData(0, KIND_ROLE, 0);
            session->setData(0, DIRECTORY_ROLE, directory);
            // A session is listed whole as soon as one of its shots carries the subject's id. With
            // three shots of which one matches, all three appear; a session without shots is not
            // listed.
            bool ours = false;
            const std::unordered_set<uint64_t> ids = entry.second.shots;
            for (uint64_t id : ids) {
                const ShotDatabase::ShotEntry& shot = shotDatabase->shots[id];
                QTreeWidgetItem* child = sessionDelegate->makeChildTreeItem(
                    session, {QString::fromStdString(shot.name)}, QTreeWidgetItem::Type,
                    VellimItemDelegate::BUTTONS_SHOWN, 0, exercisePixmaps);
                child->setData(0, SESSION_ROLE, uint(entry.first));
                child->setData(0, SHOT_ROLE, uint(uint32_t(shot.id)));
                child->setData(0, KIND_ROLE, 1);
                child->setData(0, DIRECTORY_ROLE, directory);
                if (registry.value(id, "UserId") == subject) ours = true;
            }
            if (ours)
                sessionTree->addTopLevelItem(session);
            else
                delete session;
        }
    }
    QTreeWidgetItem* current = sessionTree->currentItem();
    const bool keep = current && current->data(0, SESSION_ROLE).toULongLong() == currentSessionId &&
                      current->data(0, SHOT_ROLE).toULongLong() == currentExerciseId;
    // clear removed the old selection, so the row is found again by the exercise id. The session
    // that holds the exercise is expanded and made current, not the exercise itself.
    if (!keep) {
        for (int i = 0; i < sessionTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = sessionTree->topLevelItem(i);
            for (int c = 0; c < top->childCount(); ++c)
                if (top->child(c)->data(0, SHOT_ROLE).toULongLong() == currentExerciseId) {
                    top->setExpanded(true);
                    sessionTree->setCurrentItem(top);
                }
        }
    }
    // Added after the found sessions on each rebuild, so a session can be started even if the
    // subject has none. It is the default selection when nothing else was restored, and its
    // editable text is the name of the new session.
    QTreeWidgetItem* fresh = sessionDelegate->makeTreeItem(NEW_SESSION, VellimItemDelegate::BUTTONS_SHOWN, 0);
    fresh->setFlags(fresh->flags() | Qt::ItemIsEditable);
    fresh->setData(0, KIND_ROLE, 2);
    sessionTree->addTopLevelItem(fresh);
    if (!sessionTree->currentItem()) sessionTree->setCurrentItem(fresh);
}

// Keeps the combo box and the exercise records in step. Existing records refill the box; with
// none, the box's own entries become the records and are saved, so the next call takes the first
// branch.
void CWPluginTrainingtool::updateExercises() {
    proceedButton->setToolTip("Proceed to Session Summary");
    if (!exercises.empty()) {
        const QSignalBlocker block(exerciseBox);
        // The choice stays on the exercise it was on when that one is still offered.
        const QString chosen = exerciseBox->currentText();
        exerciseBox->clear();
        for (const auto& entry : exercises) exerciseBox->addItem(QString::fromStdString(entry.first));
        const int again = exerciseBox->findText(chosen);
        // If the old choice is gone, the box stays on its first entry, which Qt selects when an
        // empty box is filled. goodRecording relies on the kept choice, as it refreshes before it
        // reads the index.
        if (again >= 0) exerciseBox->setCurrentIndex(again);
    } else {
        for (int i = 0; i < exerciseBox->count(); ++i) {
            const std::string label = exerciseBox->itemText(i).toStdString();
            auto info = std::make_shared<TrainingExerciseInfo>();
            info->label = label;
            exercises[label] = info;
        }
        saveSettings(false, false, true);
    }
    // Locked while recording, because the exercise name goes into the shot path at the start and
    // is read again for UserActivity at the stop. A change in between would make the two differ.
    exerciseBox->setEnabled(!recording);
}

// ---- sessions and exercises

void CWPluginTrainingtool::sessionExerciseSelected(QTreeWidgetItem*, QTreeWidgetItem*) {
    try {
        QTreeWidgetItem* item = sessionTree->currentItem();
        const int kind = item ? item->data(0, KIND_ROLE).toInt() : -1;
        if (kind == 1) {
            currentExerciseId = item->data(0, SHOT_ROLE).toULongLong();
            currentSessionId = item->data(0, SESSION_ROLE).toULongLong();
            currentSessionDirectory = item->data(0, DIRECTORY_ROLE).toString().toStdString();
        } else if (kind == 0) {
            currentExerciseId = 0;
            currentSessionId = item->data(0, SESSION_ROLE).toULongLong();
            currentSessionDirectory = item->data(0, DIRECTORY_ROLE).toString().toStdString();
        } else {
            currentExerciseId = 0;
            currentSessionId = 0;
            currentSessionDirectory.clear();
        }
        logNote("Training: sessionExerciseSelected ->     SessionId: %zx      ExerciseId: %zx     "
                "currentSessionDirectory: '%s'",
                size_t(currentSessionId), size_t(currentExerciseId), currentSessionDirectory.c_str());
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// Handles the buttons on a tree row: 0 opens the exercise page, 1 acts like Proceed and 2 takes
// the subject off the shots. It works on the current row and ignores the index, so the clicked row
// must already be current.
void CWPluginTrainingtool::clickedSECharacterButton(int button, QModelIndex) {
    try {
        QTreeWidgetItem* item = sessionTree->currentItem();
        if (button == 0) {
            page = 2;
            resetComment();
            saveSettings(true, false, false);
            updateUI(false, false, false);
        } else if (button == 1) {
            proceedClicked();
        } else if (button == 2) {
            if (!item) return;
            const QMessageBox::StandardButton answer = QMessageBox::warning(
                interface ? interface->mainWindow : nullptr, "Remove Confirmation",
                "Are you sure you want to remove '" + item->text(0) + "'?", QMessageBox::Yes | QMessageBox::Cancel);
            if (answer != QMessageBox::Yes) return;
            // Ids are collected before any change: one for an exercise row, those of all children
            // for a session row. For the new session row the list stays empty, and only the save
            // and refresh follow.
            std::vector<uint64_t> ids;
            const int kind = item->data(0, KIND_ROLE).toInt();
            if (kind == 1)
                ids.push_back(item->data(0, SHOT_ROLE).toULongLong());
            else if (kind == 0)
                for (int c = 0; c < item->childCount(); ++c)
                    ids.push_back(item->child(c)->data(0, SHOT_ROLE).toULongLong());
            ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
            for (uint64_t id : ids) {
                // Only the subject's keys go, from the file as it is now.
                const std::set<std::string> subject{"UserId", "UserName", "UserFamily", "UserActivity"};
                // Removal does not delete a shot; it erases the four user keys, in memory here and
                // in meta.txt below. A session leaves the tree once none of its shots has the
                // subject's id. If one of two such shots is removed, the session still shows both.
                registry.with(id, [&](ShotMetaData& m) {
                    for (const std::string& key : subject) m.erase(key);
                });
                const std::string directory = registry.value(id, "Filename");
                if (directory.empty() || !registry.writeFile(id, directory + "/meta.txt", true, nullptr, &subject))
                    logWarning("FileSystemDatabase: couldn't open directory to write meta data '%s'",
                               directory.c_str());
            }
            saveSettings(true, false, false);
            updateUI(false, false, false);
        }
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// One button for start and stop, told apart by recording. The stop branch ends the recording,
// shows it in playback, stores the subject's data and leaves it to be rated. The start branch
// needs a tracked actor, a chosen subject and valid names; if one is missing it returns with
// recording still false, and the user has to press again.
void CWPluginTrainingtool::startStopRecording() {
    try {
        std::shared_ptr<CWPlugin> shots = shotPanel();
        if (!shots) {
            logWarning("Training: Cannot find shotManagement plugin");
            return;
        }
        if (recording) {
            ratingWidget->setEnabled(true);
            pulseStopRecording();
            switchToPlayback(true);
            // Read after the switch to playback, so it is the shot shown now. Without an active
            // shot no user keys are written, but the state is still reset below.
            if (std::shared_ptr<Shot> active = Shot::getActiveShot()) {
                ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
                const std::string activity = exerciseBox->currentText().toStdString();
                // Gives the reference something to bind to when there is no subject; the lookups
                // then yield empty strings.
                std::map<std::string, std::string> none;
                std::map<std::string, std::string>& v = currentActor ? currentActor->values : none;
                registry.setValue(active->shotId, "UserId", v["id"]);
                registry.setValue(active->shotId, "UserName", v["name"]);
                registry.setValue(active->shotId, "UserFamily", v["family"]);
                registry.setValue(active->shotId, "UserActivity", activity);
                const std::set<std::string> subject{"UserId", "UserName", "UserFamily", "UserActivity"};
                if (active->directory.empty() ||
                    !registry.writeFile(active->shotId, active->directory + "/meta.txt", true, nullptr, &subject))
                    logWarning("FileSystemDatabase: couldn't open directory to write meta data '%s'",
                               active->directory.c_str());
            }
            startStopButton->setText("Start");
            // Cleared before updateUI, since updateExercises enables the exercise box from this
            // flag.
            recording = false;
            updateUI(false, false, false);
            return;
        }
        // Starting again without a rating drops the previous recording. It must happen before
        // selectShot replaces currentExerciseId, which identifies the shot that may be deleted.
        discardPendingRecording();
        Shot* live = Shot::getLiveShot();
        const std::vector<int> liveActors = live ? live->actorIds() : std::vector<int>();
        if (liveActors.empty()) {
            logNote("Training: No actor tracked! Starting search...");
            // Only starts the search and does not wait for it, so no recording begins by itself
            // once an actor is found.
            pulseStartSearching();
            return;
        }
        if (!currentActor) {
            logNote("Training: No current actor selected! Starting search...");
            pulseStartSearching();
            return;
        }
        const std::string exercise = exerciseBox->currentText().toStdString();
        // Both names become folder names below the projects directory. They are checked before the
        // view is switched or a shot selected, so a refusal changes neither.
        if (!safeName("session", currentSessionDirectory) || !safeName("exercise", exercise)) return;
        if (std::shared_ptr<Shot> active = Shot::getActiveShot())
            for (int id : liveActors) {
                active->setSkeletonName(id, currentActor->values["name"]);
                active->setActorModified(id, true);
            }
        switchToPlayback(false);
        // The time of day keeps repeated takes of one exercise apart: projects directory, then
        // "Session A", then "Squat 14:03:22".
        const std::string name = projectsDirectory() + "/" + currentSessionDirectory + "/" + exercise + " " +
                                 clock().toString("hh:mm:ss").toStdString();
        shotid_t id = 0;
        // The connection has to be direct because the returned id is used at once; a queued call
        // cannot return a value. If the call fails, id keeps its 0.
        QMetaObject::invokeMethod(shots.get(), "selectShot", Qt::DirectConnection, Q_RETURN_ARG(shotid_t, id),
                                  Q_ARG(QString, QString::fromStdString(name)));
        currentExerciseId = id;
        const int64_t started = pulseStartRecording();
        // A negative result is not treated as a failure. The button still changes to Stop, so the
        // stop branch can write the metadata.
        if (started < 0) logNote("Training: this build records nothing; only the shot's metadata is written");
        startStopButton->setText("Stop");
        recording = true;
        updateUI(false, false, false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// Accepts the recording and moves on to the next exercise. Disabling the rating first is what
// keeps the shot, as discardPendingRecording then passes it over. If the user has switched to
// another shot, the method stops with a note and changes neither session nor exercise.
void CWPluginTrainingtool::goodRecording() {
    try {
        ratingWidget->setEnabled(false);
        std::shared_ptr<Shot> active = Shot::getActiveShot();
        const uint64_t activeId = active ? active->shotId : 0;
        if (currentExerciseId != activeId) {
            logNote("Training: active shot changed! Exercise shot id '%zx' vs '%zx' active shot id!",
                    size_t(currentExerciseId), size_t(activeId));
            return;
        }
        // The session is the folder that holds the shot's folder.
        std::string directory = active->directory;
        while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
        // Example: ".../Session A/Squat 14:03:22/" loses its trailing slash, the first cut leaves
        // ".../Session A", and the second keeps "Session A". A path without a separator ends up
        // empty after the first cut.
        size_t slash = directory.find_last_of("/\\");
        directory = slash == std::string::npos ? std::string() : directory.substr(0, slash);
        slash = directory.find_last_of("/\\");
        if (slash != std::string::npos) directory = directory.substr(slash + 1);
        currentSessionDirectory = directory;
        // The uid the session tree and a new session use: of the session's path in the project.
        currentSessionId = normalizeShotPath(projectsDirectory() + "/" + directory);
        saveSettings(true, false, false);
        updateUI(false, false, false);
        // With four exercises, index 1 moves on to 2, while index 3 gives 4, which equals the
        // count: the box returns to the first exercise and the round ends.
        const int next = exerciseBox->currentIndex() + 1;
        if (next < exerciseBox->count()) {
            const QSignalBlocker block(exerciseBox);
            exerciseBox->setCurrentIndex(next);
        } else {
            {
                const QSignalBlocker block(exerciseBox);
                exerciseBox->setCurrentIndex(0);
            }
            // On the exercise page this leads back to the sessions, where the tree opens at the
            // session just recorded.
            proceedClicked();
        }
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

// The exercise choice is not moved on, so the same exercise can be recorded again straight away.
void CWPluginTrainingtool::badRecording() {
    try {
        // Deletes the recording, never a shot the user switched to meanwhile.
        discardPendingRecording();
        ratingWidget->setEnabled(false);
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

void CWPluginTrainingtool::showReport() {}

// Stores the comment in the shot's metadata and in meta.txt on every edit, so no save step is
// needed. Emptying the field returns early and leaves the last stored text in place.
void CWPluginTrainingtool::commentChanged() {
    try {
        const QString text = comment->toPlainText();
        // Without an exercise shot there is no meta.txt to hold the comment.
        if (text.isEmpty() || text == COMMENT || currentExerciseId == 0) return;
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        registry.setValue(currentExerciseId, "Comment", text.toStdString());
        const std::string directory = registry.value(currentExerciseId, "Filename");
        // This local set hides the text widget of the same name from here on, so the text has to
        // be read before it.
        const std::set<std::string> comment{"Comment"};
        if (directory.empty() || !registry.writeFile(currentExerciseId, directory + "/meta.txt", true, nullptr, &comment))
            logWarning("FileSystemDatabase: couldn't open directory to write meta data '%s'",
                       ShotMetaDataRegistry::instance().value(currentExerciseId, "Filename").c_str());
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}

bool CWPluginTrainingtool::handleDragEnterEvent(CWDragEvent e) { return dragEnterEvent(e, false); }
bool CWPluginTrainingtool::handleDragMoveEvent(CWDragEvent e) { return dragMoveEvent(e, false); }
bool CWPluginTrainingtool::handleDropEvent(CWDragEvent e) { return dropEvent(e); }

// Copies a shot into the selected session under the chosen exercise, then gives the copy the
// source's metadata. It needs both a session id and a directory, which a session or exercise row
// provides. As an example of the id conversion, -2147483647 stands for 2147483649.
void CWPluginTrainingtool::addShotToSession(int shotId, QString shotPath) {
    try {
        if (currentSessionId == 0 || currentSessionDirectory.empty()) {
            logNote("Training: if you want to add shot to a session you should first select a session!");
            return;
        }
        ShotMetaDataRegistry& registry = ShotMetaDataRegistry::instance();
        // Shot ids are 32-bit path hashes: one above 2^31 arrives negative here.
        const shotid_t source = shotid_t(uint32_t(shotId));
        // The source's time becomes part of the target folder name, which is why it goes through
        // safeName like the other two parts.
        const std::string time = registry.value(source, "Time");
        const std::string exercise = exerciseBox->currentText().toStdString();
        if (!safeName("session", currentSessionDirectory) || !safeName("exercise", exercise) ||
            !safeName("shot time", time))
            return;
        const std::string target =
            projectsDirectory() + "/" + currentSessionDirectory + "/" + exercise + "-" + time;
        std::shared_ptr<CWPlugin> shots = shotPanel();
        if (!shots) {
            logWarning("Training: Cannot find shotManagement plugin");
            return;
        }
        // Stays 0 if the call cannot be made, and 0 is also treated as a refused copy, so both
        // cases end in the same note.
        shotid_t copied = 0;
        const bool called = QMetaObject::invokeMethod(shots.get(), "copyShotByName", Qt::DirectConnection,
                                                      Q_RETURN_ARG(shotid_t, copied),
                                                      Q_ARG(std::string, shotPath.toStdString()),
                                                      Q_ARG(std::string, target));
        if (!called || copied == 0) {
            logNote("Training: could not add shot to session!");
            return;
        }
        // The copy carries no meta.txt of its own: without the source's entry
        // it would have no name, rate or duration and show in no session.
        ShotMetaData entry = registry.get(source);
        // These two must remain the copy's own. Filename is the folder that commentChanged and the
        // removal of a subject write to; with the source's value their changes would land in the
        // source's meta.txt. The other keys, the user keys among them, come from the source.
        entry["Filename"] = registry.value(copied, "Filename");
        entry["CopiedFrom"] = registry.value(copied, "CopiedFrom");
        registry.set(copied, entry);
        if (!writeMetaDataForShot(copied)) logNote("Training: could not add shot to session!");
    } catch (const std::exception& e) {
        logWarning("Training: %s", e.what());
    }
}
