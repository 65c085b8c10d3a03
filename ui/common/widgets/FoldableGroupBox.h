#pragma once
// A group box that folds to its title when the user clicks the title or the
// small arrow. It starts folded once it gets its first title. Folding expects
// the box to have a layout: its spacing is saved and restored.
#include <QGroupBox>
#include <QSet>
#include <QString>

class QToolButton;

class FoldableGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit FoldableGroupBox(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setOpen(bool open, bool notify);
    bool isOpen() const { return open_; }
    QToolButton* arrowButton() const { return arrow_; }

signals:
    void openedOrClosed(bool opened);

public slots:
    void openOrClose();
    void checkedOrNot(bool yes);
    void open(bool yes);
    void setOpenTitle(QString t);
    void setClosedTitle(QString t);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool firstTitle_ = true;
    bool open_ = true;
    bool pressOnTitle_ = false;
    int savedSpacing_ = -1;
    QString openTitle_, closedTitle_;
    QString baseStyleSheet_;
    QToolButton* arrow_ = nullptr;
    QSet<QWidget*> hiddenChildren_;
};
