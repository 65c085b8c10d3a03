#pragma once
// The form that edits one training subject: a row per value of the subject,
// its editor chosen by the field description of the key. Every edit goes into
// the subject at once; a caller that lets Cancel undo edits keeps a copy.
#include <QDialog>
#include <QModelIndex>

#include <map>
#include <memory>
#include <string>

#include "dialogs/TrainingRecords.h"

class QDialogButtonBox;

class QVBoxLayout;
class QWidget;

class TrainingActorDialog : public QDialog {
    Q_OBJECT
public:
    using Descriptions = std::map<std::string, std::shared_ptr<TrainingFieldInfo>>;

    TrainingActorDialog(std::shared_ptr<TrainingActor> actor, Descriptions descriptions, QWidget* parent = nullptr);

    // Builds the form again from the subject's values.
    void updateUI();

    std::shared_ptr<TrainingActor> actor;
    Descriptions descriptions;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* fields = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void clickedCharacterButton(int button, QModelIndex mi);
    void actorInfoChanged();
};
