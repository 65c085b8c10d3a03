#pragma once
// A search field that widens while in use, with a search icon that turns into
// a clear button while it holds text. The theme names the icon folder
// (":/<theme>/search.png", ":/<theme>/close.png").
#include <QLineEdit>
#include <QString>

class QPropertyAnimation;
class QToolButton;

class SearchBox : public QLineEdit {
    Q_OBJECT
public:
    SearchBox(QWidget* parent, QString theme);

    void setAnimationWidths(int collapsedWidth, int expandedWidth);
    QToolButton* button() const { return button_; }

public slots:
    void resetClicked();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void textChanged(QString text);

private:
    void animateTo(int width);

    QToolButton* button_ = nullptr;
    QPropertyAnimation* animation_ = nullptr;
    int collapsedWidth_ = -1;
    int expandedWidth_ = -1;
    QString theme_;
};
