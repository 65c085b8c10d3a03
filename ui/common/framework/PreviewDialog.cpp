/*
 * Builds a dialog around a single CentralWindow and aims it at a view. The form creates the
 * viewport first, then the constructor marks it as a preview, hands it the interface, copies the
 * source's view and may replace that view with a shot camera. Show and hide events switch the
 * viewport's active flag.
 */
#include "common/framework/PreviewDialog.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <memory>

#include "common/shot/Shot.h"
#include "common/viewport/CentralWindow.h"
#include "core/camera/CameraBase.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

void PreviewDialogForm::setupUi(QDialog* dialog) {
    dialog->setObjectName("PreviewDialog");
    dialog->setWindowModality(Qt::NonModal);
    dialog->resize(1286, 788);
    dialog->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    // The viewport is all the window shows.
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    previewWindow = new CentralWindow(dialog);
    previewWindow->setObjectName("previewWindow");
    verticalLayout->addWidget(previewWindow);
    retranslateUi(dialog);
}

void PreviewDialogForm::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(QCoreApplication::translate("PreviewDialog", "Preview"));
}

PreviewDialog::PreviewDialog(QWidget* parent, CWInterface* interface, CentralWindow* source, int camIndex)
    : QDialog(parent) {
    ui.setupUi(this);
    createWindowWithoutSamples(*this);
    CentralWindow* v = ui.previewWindow;
    v->isPreview = 1;
    v->setInterface(interface);
    // The interface gives the viewport its place in its list on registration.
    v->windowIndex = 0;
    // Copied before the camera is looked up, so both early returns below leave the source's view
    // in place.
    if (source) v->copyViewFrom(*source);
    if (camIndex == -1) return;

    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    const int count = shot ? int(shot->cameras.size()) : 0;
    // A negative index, one past the end or a missing shot all become null here: with 4 cameras, 0
    // to 3 pass and 4 ends in the warning.
    VideoLoader* camera = camIndex >= 0 && camIndex < count ? shot->cameras[size_t(camIndex)] : nullptr;
    std::shared_ptr<const Camera> record = camera ? camera->getCamera(-1) : nullptr;
    if (!record) {
        logWarning(
            "Preview: the current shot has no camera %d (it has %d); the preview shows the view it was "
            "opened from.",
            camIndex, count);
        return;
    }
    v->setCamera(camIndex, *record);
}

PreviewDialog::~PreviewDialog() = default;

void PreviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ui.previewWindow->setActive(true);
}

void PreviewDialog::hideEvent(QHideEvent* event) {
    // Switched off before the base class handles the event, the reverse of showEvent.
    ui.previewWindow->setActive(false);
    QDialog::hideEvent(event);
}
