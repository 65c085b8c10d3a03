#pragma once
// Exchanges the character of one actor for another one: a skeleton file, a
// tracking project, a BVH motion, an FBX file or the built-in skeleton. The
// user decides what of the old actor survives (its scaling, colour model and
// mesh); before accepting, the dialog compares the new skeleton with the old
// one and asks when markers or dofs differ, since the shot's tracked data must
// then be re-mapped. The dialog itself changes nothing in the shot.
//
// `parameters` come in one of two dof orders: the old skeleton's when the old
// scaling is kept (or the replacement brought none), the new skeleton's when
// the replacement's own scaling is taken. `parametersInNewOrder` says which, so
// that the caller does not re-map values that are already in place.
//
// GUI thread only.
#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class Character;
class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Skeleton;
class VellimDoubleSpinBox;

struct ReplaceActorDialogForm {
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* lineEdit_actorName = nullptr;
    QLabel* label = nullptr;
    QLineEdit* lineEdit_skeletonFile = nullptr;
    QPushButton* pushButton_browseSkeleton = nullptr;
    QCheckBox* replaceScaling = nullptr;
    QCheckBox* replaceColorModel = nullptr;
    QCheckBox* replaceMesh = nullptr;
    QLabel* label_2 = nullptr;
    VellimDoubleSpinBox* scale = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    void setupUi(QDialog* dialog);
};

class ReplaceActorDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceActorDialog(std::shared_ptr<Character> oldCharacter, const std::vector<float>& oldParameters,
                       const std::string& defaultSkeletonName, const QString& skeletonFile, QWidget* parent);
    ~ReplaceActorDialog() override;

    // Dofs whose flags mark them shared (one value for all frames).
    static int numSharedDofs(const Skeleton& skeleton);

    std::shared_ptr<Character> newCharacter;
    std::vector<float> parameters;
    bool parametersInNewOrder = false;
    QString skeletonFile;
    std::vector<std::vector<float>> bvhPoses;
    bool constraintsCleared = false;
    bool trackedDataChanged = false;
    ReplaceActorDialogForm form;
    std::shared_ptr<Character> oldCharacter;
    std::vector<float> oldParameters;
    std::string defaultSkeletonName;

public slots:
    void pushButton_browseSkeleton_clicked();
    void pushButton_ok_clicked();

private:
    // False (after its own message) when the dialog was rejected.
    bool loadReplacement(const QString& text);
    bool replace();
};

// Installs the dialog as the shot-management panel's replace-actor tool.
void installReplaceActorDialog();
