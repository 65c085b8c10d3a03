#pragma once
// A group box that folds to its title when the user clicks the title or the
// small arrow. It starts folded once it gets its first title. Folding expects
// the box to have a layout: its spacing is saved and restored. A folded box
// stays folded whatever its children are told meanwhile; unfolding shows each
// child as it was last asked to be (one asked hidden stays hidden).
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
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideWhileFolded(QWidget* child);

    bool firstTitle_ = true;
    bool open_ = true;
    bool pressOnTitle_ = false;
    bool folding_ = false; // the box itself shows or hides its children
    int savedSpacing_ = -1;
    QString openTitle_, closedTitle_;
    QString baseStyleSheet_;
    QToolButton* arrow_ = nullptr;
    QSet<QWidget*> hiddenChildren_;
};
