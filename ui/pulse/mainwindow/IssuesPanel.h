#pragma once
// The list of open issues in the main window's floating "IssuesPanel" dock:
// one row per issue of the keyed-message registry, each with a warning icon,
// the issue's rich text (links open in the browser) and a close button that
// hides the issue until the program ends.
//
// GUI thread only.
#include <QWidget>

#include <set>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The widgets of one row, built anew for every row.
struct IssueItem {
    QHBoxLayout* horizontalLayout = nullptr;
    QToolButton* severity = nullptr;
    QLabel* text = nullptr;
    QToolButton* close = nullptr;
    void setupUi(QWidget* row);
};

class IssuesPanel : public QWidget {
    Q_OBJECT
public:
    explicit IssuesPanel(QWidget* parent);

    // Adds a row for every issue neither hidden nor shown yet and clears the
    // new flag of every issue it lists; true when a row was added.
    bool addIssueItem();
    // The rows shown, each with its issue id in the property "IssueId".
    const std::set<QWidget*>& rows() const { return rows_; }

public slots:
    void hideItem();

private:
    QVBoxLayout* verticalLayout = nullptr;
    IssueItem item_;
    std::set<QWidget*> rows_;
};
