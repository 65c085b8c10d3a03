#pragma once
// The marker dialog: lists the annotations of one shot (name, first and last
// frame, a trash and a colour button per row) and edits one of them, or a new
// one, in its name, colour and frame fields. Frames are 1-based here. OK saves
// the edited annotation; the row buttons remove or recolour at once, and Cancel
// puts the annotations back as the dialog found them, so that a cancelled
// dialog leaves the shot unchanged. GUI thread only; runs modally.
#include <QDialog>

#include <map>
#include <string>

class QLineEdit;
class QModelIndex;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class Shot;
class VellimItemDelegate;
class VellimSpinBox;
struct ShotAnnotation;

class AnnotationDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int TRASH_BUTTON = 0;
    static constexpr int COLOR_BUTTON = 1;

    AnnotationDialog(QWidget* parent, Shot* shot, QString title, int startFrame, int endFrame);
    ~AnnotationDialog() override;

    // The 1-based first frame of the fields (the smaller of the two), as the
    // caller remembers it after an accepted run.
    int startFrameValue() const;

    // Form widgets, by their object names.
    QTreeWidget* annotations = nullptr;
    QLineEdit* name = nullptr;
    QToolButton* color = nullptr;
    VellimSpinBox* startFrame = nullptr;
    VellimSpinBox* endFrame = nullptr;
    VellimItemDelegate* delegate = nullptr;

    Shot* shot = nullptr;
    int selectedFrame = -1;
    bool modified = false;

public slots:
    void clickedAnnotationListButton(int button, const QModelIndex& index);
    void save();
    void selectionChanged(QTreeWidgetItem* newTWI, QTreeWidgetItem* oldTWI);
    void selectFrame(int frame, std::string annotationStr = std::string(), int endFrame = -1);
    void refreshList(int frame = -1, int endFrame = -1);
    void pickColor();
    void reject() override;

private:
    void setButtonColor(const QColor& c);

    std::multimap<int, ShotAnnotation> openedWith_;
    bool openedNeedsSaving_ = false;
};
