#pragma once
// A window of its own with one more viewport, as a rule looking through one
// camera of the active shot. The viewport is a full CentralWindow: the same
// panels paint into it and receive its input. It is marked as a preview, so it
// never becomes the interface's main viewport and stays out of the main
// window's viewport layouts.
//
// The interface (CWInterface::addPreview) creates the dialog, registers its
// viewport, shows it modelessly and deletes it when the interface goes away;
// closing the window only hides it. GUI thread only.
#include <QDialog>

class CentralWindow;
class CWInterface;
class QVBoxLayout;

// The form "PreviewDialog": a vertical layout holding only the viewport.
struct PreviewDialogForm {
    QVBoxLayout* verticalLayout = nullptr;
    CentralWindow* previewWindow = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // source: the viewport whose view and panels the preview starts from (may
    // be null: no view to copy). camIndex: a camera of the active shot to look
    // through, -1 for none; an index the shot does not have keeps the source's
    // view and logs a warning.
    PreviewDialog(QWidget* parent, CWInterface* interface, CentralWindow* source, int camIndex);
    ~PreviewDialog() override;

    CentralWindow* viewport() const { return ui.previewWindow; }

    PreviewDialogForm ui;

protected:
    // The viewport takes part in refreshes only while the window is shown: a
    // closed preview must not slow down the camera refreshes of the others.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
