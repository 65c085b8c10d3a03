/*
 * Asks for a skeleton or character source and builds from it a character that can stand in for an
 * existing actor. OK leads to replace(), which has loadReplacement() read the source, then carries
 * over from the old actor whatever the user did not tick for replacement, and asks for consent if
 * the two skeletons differ in their counts. Only then is the dialog accepted; a failed load, a
 * refusal or an exception rejects it. The function installed at the end runs the dialog for the
 * shot tools and copies the character and its parameters out after acceptance.
 */
#include "dialogs/ReplaceActorDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <exception>

#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/fbx/FBXReader.h"
#include "io/mesh/CharacterFiles.h"
#include "shotmanagement/ShotToolHooks.h"

namespace {

// Without the setting, 0 means no option flags, which leaves Qt's default file dialog behaviour.
int fileDialogOptions() {
    UiSettings& s = UiSettings::instance();
    return s.contains("qfileDialogFlags") ? s.getInt("qfileDialogFlags") : 0;
}

} // namespace

void ReplaceActorDialogForm::setupUi(QDialog* dialog) {
    dialog->setObjectName("ReplaceActorDialog");
    dialog->resize(512, 249);
    dialog->setWindowTitle("Replace Actor");
    dialog->setStyleSheet("font-family: \"Roboto Condensed\"; font-size: 9pt;");
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    gridLayout = new QGridLayout();
    gridLayout->setSpacing(6);
    label_3 = new QLabel("Actor name:", dialog);
    label_3->setObjectName("label_3");
    lineEdit_actorName = new QLineEdit(dialog);
    lineEdit_actorName->setObjectName("lineEdit_actorName");
    // The user cannot edit the name, but it is read back later: it selects the actor inside a
    // .proj file and names the new character.
    lineEdit_actorName->setEnabled(false);
    label = new QLabel("Skeleton file:", dialog);
    label->setObjectName("label");
    lineEdit_skeletonFile = new QLineEdit(dialog);
    lineEdit_skeletonFile->setObjectName("lineEdit_skeletonFile");
    pushButton_browseSkeleton = new QPushButton("Browse", dialog);
    pushButton_browseSkeleton->setObjectName("pushButton_browseSkeleton");
    replaceScaling = new QCheckBox("Replace scaling", dialog);
    replaceScaling->setObjectName("replaceScaling");
    replaceColorModel = new QCheckBox("Replace color model", dialog);
    replaceColorModel->setObjectName("replaceColorModel");
    replaceMesh = new QCheckBox("Replace mesh", dialog);
    replaceMesh->setObjectName("replaceMesh");
    label_2 = new QLabel("Scale:", dialog);
    label_2->setObjectName("label_2");
    label_2->setToolTip("Scale actor on import");
    scale = new VellimDoubleSpinBox(dialog);
    scale->setObjectName("scale");
    scale->setToolTip("Scale actor on import");
    scale->setDecimals(4);
    // With four decimals this is the smallest step above zero, so the factor can never be 0 or
    // negative.
    scale->setMinimum(0.0001);
    scale->setMaximum(100000000);
    scale->setValue(1);
    gridLayout->addWidget(label_3, 0, 0);
    gridLayout->addWidget(lineEdit_actorName, 0, 1, 1, 2);
    gridLayout->addWidget(label, 1, 0);
    gridLayout->addWidget(lineEdit_skeletonFile, 1, 1, 1, 2);
    gridLayout->addWidget(pushButton_browseSkeleton, 1, 3);
    gridLayout->addWidget(replaceScaling, 2, 1, 1, 2);
    gridLayout->addWidget(replaceColorModel, 3, 1, 1, 2);
    gridLayout->addWidget(replaceMesh, 4, 1, 1, 2);
    gridLayout->addWidget(label_2, 5, 1);
    gridLayout->addWidget(scale, 5, 2);
    verticalLayout->addLayout(gridLayout);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    QWidget* order[] = {lineEdit_actorName, lineEdit_skeletonFile, pushButton_browseSkeleton, replaceScaling,
                        replaceColorModel,  replaceMesh,           scale,                     buttonBox};
    // Links neighbours pairwise: eight widgets give seven calls, and the bound i + 1 keeps order[i
    // + 1] inside the array.
    for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

ReplaceActorDialog::ReplaceActorDialog(std::shared_ptr<Character> character, const std::vector<float>& params,
                                       const std::string& skeletonName, const QString& file, QWidget* parent)
    : QDialog(parent), oldCharacter(std::move(character)), oldParameters(params), defaultSkeletonName(skeletonName) {
    form.setupUi(this);
    connect(form.pushButton_browseSkeleton, &QPushButton::clicked, this,
            &ReplaceActorDialog::pushButton_browseSkeleton_clicked);
    connect(form.buttonBox, &QDialogButtonBox::accepted, this, &ReplaceActorDialog::pushButton_ok_clicked);
    connect(form.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Without an old character or skeleton the name field stays empty.
    if (oldCharacter && oldCharacter->skeleton)
        form.lineEdit_actorName->setText(QString::fromUtf8(oldCharacter->skeleton->getName().c_str()));
    form.lineEdit_skeletonFile->setPlaceholderText("default skeleton");
    form.lineEdit_skeletonFile->setText(file);
    // replace() sets both flags only when there is an old skeleton to compare with; otherwise they
    // keep these values and no question is asked.
    constraintsCleared = false;
    trackedDataChanged = false;
}

ReplaceActorDialog::~ReplaceActorDialog() = default;

// replace() compares this count for the old and new skeleton, since two skeletons with equal
// totals can still share a different number of dofs.
int ReplaceActorDialog::numSharedDofs(const Skeleton& skeleton) {
    int n = 0;
    for (const Dof& d : skeleton.dofs)
        if (d.isShared()) ++n;
    return n;
}

void ReplaceActorDialog::pushButton_browseSkeleton_clicked() {
    try {
        // The flag is raised for as long as the modal file dialog runs, and must be lowered on the
        // exception path too, or it would stay set after the dialog is gone.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString chosen = QFileDialog::getOpenFileName(
            this, "Select a skeleton file", QString(),
            "Skeleton/Project/BVH/FBX file (*.skel *.proj *.bvh *.fbx *.Fbx *.FBX);;All files (*.*)", nullptr,
            QFileDialog::Options(fileDialogOptions()));
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // Cancelling returns an empty string, which leaves the entered path as it was.
        if (!chosen.isEmpty()) form.lineEdit_skeletonFile->setText(chosen);
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("ReplaceActorDialog: %s", e.what());
    }
}

// Chooses the loader by the file ending and leaves the result in newCharacter and, for some
// sources, parameters. On false the dialog has already been rejected and the user told why, so the
// caller just returns.
bool ReplaceActorDialog::loadReplacement(const QString& text) {
    const std::string path = text.toUtf8().toStdString();
    const float factor = float(form.scale->value());
    // Assumes the parameters will come with the new character; replace() resets this wherever it
    // falls back to the old actor's values.
    parametersInNewOrder = true;
    if (text.isEmpty()) {
        Shot::loadResourceSkeleton(newCharacter, parameters, defaultSkeletonName);
    } else if (text.endsWith(".proj")) {
        newCharacter = Shot::readTrackingProjectTracks(path, form.lineEdit_actorName->text().toUtf8().toStdString(),
                                                       parameters);
        // Handled here, with its own explanation, so that the general failure message below does
        // not appear as well.
        if (!newCharacter) {
            QMessageBox::warning(this, "Warning",
                                 "The operation failed, because there is probably more than one actor in the project "
                                 "file and none of them has the same name as the actor being replaced. (It is not "
                                 "clear, which one should be used.)");
            reject();
            return false;
        }
    } else if (text.endsWith(".fbx", Qt::CaseInsensitive)) {
        std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
        // Scaling is applied to the reader before the character is taken from it. This branch does
        // not fill parameters; if they are empty, replace() uses the old ones.
        reader->scaleBy(factor);
        // A file that cannot be read, or holds no character, is no
        // replacement: taking the built-in skeleton instead would save it with
        // the shot as if it were what the user chose.
        if (reader->getNumCharacters() > 0) {
            newCharacter = reader->getCharacterMesh(0, true);
            reader->releaseFbxMutex();
            if (newCharacter) newCharacter->fbxSource = reader;
        }
    } else if (text.endsWith(".bvh")) {
        auto skeleton = std::make_shared<Skeleton>();
        bvhPoses.clear();
        skeleton->loadBVHFile(path, factor, bvhPoses);
        // One zero per dof. For a skeleton that has dofs the list is thus not empty, and replace()
        // does not take it for missing parameters.
        parameters.assign(skeleton->dofs.size(), 0.0f);
        // The character starts with a null mesh; replace() puts the old actor's mesh on this
        // skeleton unless "Replace mesh" is ticked.
        newCharacter = std::make_shared<Character>(nullptr, skeleton, "default");
        logNote("BVH reading: %u poses loaded", unsigned(bvhPoses.size()));
    } else {
        newCharacter = loadCharacter(path, parameters, factor);
    }
    // replace() dereferences the skeleton without a further test, so a character lacking one
    // counts as a failed load and is dropped.
    if (!newCharacter || !newCharacter->skeleton) {
        newCharacter.reset();
        QMessageBox::warning(this, "Warning", "Failed to load actor");
        reject();
        return false;
    }
    return true;
}

// Returns true only after accept(); each false return comes after a reject(). Exceptions from the
// loaders pass through to pushButton_ok_clicked().
bool ReplaceActorDialog::replace() {
    QString text = form.lineEdit_skeletonFile->text();
    // The placeholder's wording typed in by hand means the same as an empty field.
    if (text == "default skeleton") text.clear();
    if (!loadReplacement(text)) return false;
    const std::string actorName = form.lineEdit_actorName->text().toUtf8().toStdString();
    newCharacter->setName(actorName);
    // The source brought no values, so the old ones are used and flagged as being in the old
    // skeleton's order.
    if (parameters.empty()) {
        parameters = oldParameters;
        parametersInNewOrder = false;
    }
    std::shared_ptr<Skeleton> newSkeleton = newCharacter->skeleton;
    std::shared_ptr<Skeleton> oldSkeleton = oldCharacter ? oldCharacter->skeleton : nullptr;
    if (oldSkeleton) {
        // An unticked box means "keep the old actor's part". Here a new character is made from the
        // old mesh and the new skeleton. The old weights refer to joints, so they are taken over
        // only if the joint counts match: 24 and 24 copies them, 24 and 25 only logs a warning.
        if (!form.replaceMesh->isChecked()) {
            auto rebuilt = std::make_shared<Character>(oldCharacter->baseMesh, newSkeleton, actorName);
            if (newSkeleton->getNumJoints() == oldSkeleton->getNumJoints())
                rebuilt->setSkinningWeights(oldCharacter->skinningWeights);
            else
                logWarning("skinning will have to be remapped");
            newCharacter = rebuilt;
        }
        // Keeping the scaling also keeps the old parameters, even if the source supplied its own,
        // so the order flag has to change with them.
        if (!form.replaceScaling->isChecked()) {
            newSkeleton->setProxies(oldSkeleton->proxies, false);
            parameters = oldParameters;
            parametersInNewOrder = false;
        }
        if (!form.replaceColorModel->isChecked()) newSkeleton->setClassifiers(oldSkeleton->getClassifiers());
        // Compares counts, not names or order. Going from 60 dofs with 4 shared to 60 with 5
        // shared sets the flag; equal counts in both leave it false.
        trackedDataChanged = newSkeleton->getNumDofs() != oldSkeleton->getNumDofs() ||
                             numSharedDofs(*newSkeleton) != numSharedDofs(*oldSkeleton);
        constraintsCleared = newSkeleton->getNumMarkers() != oldSkeleton->getNumMarkers();
    }
    if (constraintsCleared || trackedDataChanged) {
        QString question = "The selected actor is incompatible with the existing actor:\n\n";
        if (constraintsCleared) question += "All match-moving constraints will be cleared.\n\n";
        if (trackedDataChanged) question += "The tracked data will be updated but may get corrupted.";
        QMessageBox box(QMessageBox::Question, "Replace actor", question, QMessageBox::Ok | QMessageBox::Cancel,
                        this);
        box.setDefaultButton(static_cast<QPushButton*>(nullptr));
        // Escape also yields Cancel. newCharacter stays filled in that case, but the installed
        // function ignores it because the dialog was not accepted.
        if (box.exec() == QMessageBox::Cancel) {
            reject();
            return false;
        }
    }
    skeletonFile = form.lineEdit_skeletonFile->text();
    accept();
    return true;
}

// Nothing derived from std::exception, nor a VellimException, may leave this slot, because Qt does
// not support exceptions passing through its event loop. Either way the dialog closes as rejected;
// only a VellimException has its text shown.
void ReplaceActorDialog::pushButton_ok_clicked() {
    try {
        replace();
    } catch (const VellimException& e) {
        QMessageBox::warning(this, "Replace actor", QString("Problem occured: %1").arg(QString::fromUtf8(e.what())));
        reject();
    } catch (const std::exception&) {
        QMessageBox::warning(this, "Replace actor", "Problem occured!");
        reject();
    }
}

// Must run before the shot tools first use the hook, as it is what fills runReplaceActorDialog.
void installReplaceActorDialog() {
    shotToolHooks().runReplaceActorDialog = [](const ReplaceActorRequest& request, ReplaceActorResult& result) {
        ReplaceActorDialog dialog(request.character, request.dofs, request.skeletonName, request.skeletonFile,
                                  nullptr);
        // On false the result is left untouched, so the caller must read it only after true.
        if (dialog.exec() != QDialog::Accepted) return false;
        result.character = dialog.newCharacter;
        result.dofs = dialog.parameters;
        // Tells the caller whether dofs follow the new skeleton's order or still the old one's;
        // the values alone do not show it.
        result.dofsInNewOrder = dialog.parametersInNewOrder;
        return true;
    };
}
