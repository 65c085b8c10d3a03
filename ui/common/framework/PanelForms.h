#pragma once
// The two forms every panel with content gets: the dock's title bar
// ("toolPanel") and the inline-help window ("helpPanel").
class QLabel;
class QTextBrowser;
class QToolButton;
class QWidget;

struct ToolPanelForm {
    QWidget* toolbar = nullptr;
    QLabel* title = nullptr;
    QToolButton* help = nullptr;
    QToolButton* advanced = nullptr;
    QToolButton* close = nullptr;
    QLabel* warningText = nullptr;

    void setupUi(QWidget* toolPanel);
};

struct HelpPanelForm {
    QToolButton* closeHelp = nullptr;
    QTextBrowser* helpText = nullptr;

    void setupUi(QWidget* helpPanel);
};
