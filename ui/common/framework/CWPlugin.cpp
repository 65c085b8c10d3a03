#include "common/framework/CWPlugin.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScreen>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "common/framework/CWInterface.h"
#include "common/framework/PanelForms.h"
#include "common/settings/UiSettings.h"
#include "core/misc/log.h"

const char* const CWPlugin::DOCUMENTATION_URL = "https://docs.orvanti.com/viewer/";

namespace {

// The scroll panel of a dock. Its horizontal bar stays off (a form is read
// top to bottom, never sideways), so nothing would make the dock wider than
// the scroll area's own small minimum and the form's right part would lie
// outside it. The panel therefore asks for its content's minimum width, with
// room for the vertical bar that a tall form shows, and asks again whenever the
// content's layout changes; the dock and its area follow. Heights stay the
// scroll area's, which scrolls.
class PanelScrollArea : public QScrollArea {
public:
    QSize minimumSizeHint() const override {
        QSize hint = QScrollArea::minimumSizeHint();
        if (QWidget* content = widget()) {
            const int contentWidth = std::max(content->minimumSizeHint().width(), content->minimumWidth());
            const int bar = verticalScrollBar() ? verticalScrollBar()->sizeHint().width() : 0;
            hint.setWidth(std::max(hint.width(), contentWidth + bar + 2 * frameWidth()));
        }
        return hint;
    }

    // The width a dock opens at: what the form asks for now. The base class
    // keeps the content's first hint, taken before the form was filled and
    // laid out, which opened docks far wider than their forms need.
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        if (QWidget* content = widget()) {
            const int bar = verticalScrollBar() ? verticalScrollBar()->sizeHint().width() : 0;
            const int cap = 36 * fontMetrics().height();
            const int asked = content->sizeHint().width() + bar + 2 * frameWidth();
            hint.setWidth(std::max(std::min(asked, cap), minimumSizeHint().width()));
        }
        return hint;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

const char* const DEFAULT_HELP = "<html><head></head><body>Sorry, this tool does not provide any help yet...</body></html>";

const char* const SMALL_BUTTON_STYLE =
    "QToolButton { border-style: none; background: transparent; }";

QToolButton* smallButton(QWidget* parent, const char* objectName, const char* icon, const char* hoverIcon,
                         const char* toolTip) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setMinimumSize(12, 12);
    b->setToolTip(toolTip);
    b->setAutoRaise(true);
    QIcon i;
    i.addFile(icon, QSize(), QIcon::Normal, QIcon::Off);
    i.addFile(hoverIcon, QSize(), QIcon::Active, QIcon::Off);
    i.addFile(hoverIcon, QSize(), QIcon::Normal, QIcon::On);
    i.addFile(hoverIcon, QSize(), QIcon::Active, QIcon::On);
    b->setIcon(i);
    b->setIconSize(QSize(12, 12));
    b->setStyleSheet(SMALL_BUTTON_STYLE);
    return b;
}

// The last dock added to the left, right and bottom areas: new docks of an
// area are tabbed with it.
std::map<int, QPointer<QDockWidget>>& lastDockOfArea() {
    static std::map<int, QPointer<QDockWidget>> docks;
    return docks;
}

} // namespace

void ToolPanelForm::setupUi(QWidget* toolPanel) {
    toolPanel->setObjectName("toolPanel");
    toolPanel->resize(416, 50);
    toolPanel->setStyleSheet("QWidget#toolPanel, QWidget#toolbar { background: #202020; }");
    toolPanel->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(toolPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar = new QWidget(toolPanel);
    toolbar->setObjectName("toolbar");
    toolbar->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(2);
    title = new QLabel(toolbar);
    title->setObjectName("title");
    QFont f("Roboto Condensed", 9);
    f.setBold(true);
    title->setFont(f);
    title->setStyleSheet("color: white;");
    row->addWidget(title);
    row->addItem(new QSpacerItem(40, 12, QSizePolicy::Expanding, QSizePolicy::Minimum));
    help = smallButton(toolbar, "help", ":/dark/help.png", ":/Ravarid/help-hover.png",
                       "<html><head/><body><p>show/hide inline help</p></body></html>");
    help->setCheckable(true);
    advanced = smallButton(toolbar, "advanced", ":/dark/advanced.png", ":/Ravarid/advanced-hover.png",
                           "<html><head/><body><p>show advanced options</p></body></html>");
    advanced->setCheckable(true);
    close = smallButton(toolbar, "close", ":/dark/close.png", ":/Ravarid/close-hover.png",
                        "<html><head/><body><p>close</p></body></html>");
    row->addWidget(help);
    row->addWidget(advanced);
    row->addWidget(close);
    column->addWidget(toolbar);

    warningText = new QLabel(toolPanel);
    warningText->setObjectName("warningText");
    warningText->setTextFormat(Qt::RichText);
    warningText->setWordWrap(true);
    warningText->setStyleSheet("QLabel { font-weight: bold; font-size: 10pt; color: #c19959; background: #fcf8e4; "
                               "border: 1px solid #c19959; border-radius: 6px; padding: 3px; }");
    column->addWidget(warningText);
}

void HelpPanelForm::setupUi(QWidget* helpPanel) {
    helpPanel->setObjectName("helpPanel");
    helpPanel->resize(360, 487);
    helpPanel->setAttribute(Qt::WA_StyledBackground, true);
    helpPanel->setStyleSheet("QWidget#helpPanel { background: #404040; } QWidget#helpArea { background: #484848; }"
                             " QTextBrowser { background: #484848; color: #e0e0e0; border: none; }");
    auto* column = new QVBoxLayout(helpPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(4, 1, 4, 1);
    top->addItem(new QSpacerItem(40, 12, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeHelp = smallButton(helpPanel, "closeHelp", ":/dark/close.png", ":/Ravarid/close-hover.png",
                            "<html><head/><body><p>close</p></body></html>");
    top->addWidget(closeHelp);
    column->addLayout(top);
    auto* area = new QWidget(helpPanel);
    area->setObjectName("helpArea");
    area->setAttribute(Qt::WA_StyledBackground, true);
    auto* inner = new QVBoxLayout(area);
    inner->setContentsMargins(4, 1, 4, 1);
    helpText = new QTextBrowser(area);
    helpText->setObjectName("helpText");
    helpText->setFrameShape(QFrame::NoFrame);
    // The hint and important boxes have light backgrounds of their own.
    helpText->document()->setDefaultStyleSheet("td { color: #202020; } a { color: #f0a050; }");
    QPalette links = helpText->palette();
    links.setColor(QPalette::Link, QColor("#f0a050"));
    helpText->setPalette(links);
    inner->addWidget(helpText);
    column->addWidget(area);
}

CWPlugin::CWPlugin(CWInterface* interface, const std::string& name, const std::string& group)
    : helpText(DEFAULT_HELP), interface(interface), name(name), group(group) {
    toolButton = new QToolButton();
    toolButton->setText(QString::fromStdString(name).toUpper());
    toolButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    toolButton->setCheckable(true);
    connect(toolButton, &QToolButton::toggled, this, &CWPlugin::actionTriggered);
    ownedButton_ = toolButton;
}

CWPlugin::~CWPlugin() {
    // The button and the scroll panel belong to whoever adopted them; left
    // without a parent they are the panel's.
    if (ownedButton_ && !ownedButton_->parent()) delete ownedButton_.data();
    if (ownedScrollPanel_ && !ownedScrollPanel_->parent()) delete ownedScrollPanel_.data();
}

// A hidden form never lays itself out: the size hints its layouts keep are
// those of its first build, before its fields were filled and hidden, and a
// dock shown with them would take that stale width (or, restored narrower,
// be widened to a stale minimum). Asked afresh, they are the form's own.
static void refreshSizeHints(QWidget* content) {
    if (!content) return;
    for (QWidget* w : content->findChildren<QWidget*>()) w->updateGeometry();
    for (QLayout* l : content->findChildren<QLayout*>()) l->invalidate();
    if (content->layout()) content->layout()->invalidate();
    content->updateGeometry();
}

void CWPlugin::setActive(bool activate) {
    if (activate == active) return;
    if (activate && !enabled) {
        toolButton->setChecked(false);
        if (dock) dock->hide();
        return;
    }
    active = activate;
    UiSettings::instance().setBool(("plugins/" + name + "-active").c_str(), activate);
    {
        const bool blocked = toolButton->blockSignals(true);
        toolButton->setChecked(activate);
        toolButton->blockSignals(blocked);
    }
    // The main window takes the dock's width as it is shown: the hints must
    // be fresh before, not only at its show event.
    const bool opening = dock && activate && !dock->isVisible() && scrollPanel;
    if (opening) {
        refreshSizeHints(scrollPanel->widget());
        scrollPanel->updateGeometry();
    }
    if (dock && !activate && dock->isVisible() && !dock->isFloating()) closedDockWidth_ = dock->width();
    if (dock) dock->setVisible(activate);
    if (opening) openDockAtOwnWidth();
    if (menuAction) menuAction->setChecked(activate);
    onActivated();
    refresh();
}

void CWPlugin::openDockAtOwnWidth() {
    // The docks of a side share its column (they are tabbed there), and a
    // dock shown into it would keep the width the last one left, however
    // wide that panel's form was. A dock that the restored layout shows
    // never comes here: it keeps the width the window stored.
    auto* window = qobject_cast<QMainWindow*>(dock->parentWidget());
    if (!window || dock->isFloating()) return;
    const Qt::DockWidgetArea area = window->dockWidgetArea(dock);
    if (area != Qt::LeftDockWidgetArea && area != Qt::RightDockWidgetArea) return;
    const int width = closedDockWidth_ > 0 ? closedDockWidth_ : dock->sizeHint().width();
    window->resizeDocks({dock}, {width}, Qt::Horizontal);
}

void CWPlugin::actionTriggered(bool b) {
    if (b) {
        if (interface) interface->deactivateGroup(group);
        setActive(true);
        if (dock) dock->raise();
    } else {
        setActive(false);
    }
    if (interface) interface->requestRefresh();
}

bool CWPlugin::eventFilter(QObject* watched, QEvent* event) {
    if (dock && watched == dock) {
        const QEvent::Type t = event->type();
        // Before the main window lays the dock out: whether it is shown from
        // the panel bar or by the window's restored layout.
        if (t == QEvent::Show && scrollPanel) {
            refreshSizeHints(scrollPanel->widget());
            scrollPanel->updateGeometry();
        }
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show) updateHelpWindowVisibility();
        if (t == QEvent::Show && !active) setActive(true);
    }
    return QObject::eventFilter(watched, event);
}

void CWPlugin::createScrollPanel(QWidget* content) {
    auto* area = new PanelScrollArea();
    auto* inner = new QWidget();
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    area->setWidget(inner);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    scrollPanel = area;
    ownedScrollPanel_ = area;
}

void CWPlugin::createDock(QMainWindow* window) {
    if (!scrollPanel || !window) return;
    titleBarForm = std::make_unique<ToolPanelForm>();
    helpForm = std::make_unique<HelpPanelForm>();
    QString title = QString::fromStdString(name);
    if (!title.isEmpty()) title[0] = title[0].toUpper();

    const Qt::DockWidgetArea area = Qt::DockWidgetArea(dockArea);
    dock = new QDockWidget(title, window);
    dock->setObjectName(title + "Panel");
    dock->setAllowedAreas(area | Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    window->addDockWidget(area, dock);
    if (dockArea == Qt::LeftDockWidgetArea || dockArea == Qt::RightDockWidgetArea ||
        dockArea == Qt::BottomDockWidgetArea) {
        QPointer<QDockWidget>& last = lastDockOfArea()[dockArea];
        if (last && last->parent() == window) window->tabifyDockWidget(last, dock);
        last = dock;
    }

    dock->setWidget(scrollPanel);
    auto* bar = new QWidget(dock);
    titleBarForm->setupUi(bar);
    dock->setTitleBarWidget(bar);
    connect(titleBarForm->close, &QToolButton::clicked, dock, &QDockWidget::close);
    connect(titleBarForm->close, &QToolButton::clicked, toolButton, &QToolButton::toggle);
    titleBarForm->help->setChecked(false);
    titleBarForm->advanced->setChecked(false);
    titleBarForm->title->setText(title);
    titleBarForm->advanced->setVisible(hasAdvancedMode);
    if (hasAdvancedMode) connect(titleBarForm->advanced, &QToolButton::clicked, this, &CWPlugin::setAdvancedMode);
    warningLabel = titleBarForm->warningText;
    warningLabel->hide();
    dock->hide();

    helpWindow = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint);
    helpForm->setupUi(helpWindow);
    connect(helpForm->closeHelp, &QToolButton::clicked, titleBarForm->help, &QToolButton::click);
    connect(titleBarForm->help, &QToolButton::toggled, this, &CWPlugin::updateHelpWindowVisibility);
    connect(titleBarForm->help, &QToolButton::toggled, helpWindow, &QWidget::setVisible);
    connect(dock, &QDockWidget::visibilityChanged, this, &CWPlugin::updateHelpWindowVisibility);
    helpForm->helpText->setOpenLinks(false);
    helpForm->helpText->setOpenExternalLinks(false);
    connect(helpForm->helpText, &QTextBrowser::anchorClicked, this,
            static_cast<void (CWPlugin::*)(const QUrl&)>(&CWPlugin::clickedHelpLink));
    dock->installEventFilter(this);
    helpWindow->hide();

    helpForm->helpText->setHtml(QString::fromStdString(renderHelpText(helpText)));
    updateHelpWindowVisibility();
}

std::string CWPlugin::renderHelpText(const std::string& text) {
    QString html = QString::fromStdString(text);
    static const char* const replacements[6][2] = {
        {"<hint>", "<div><table bgcolor=\"yellow\"><tr><td style=\"padding:5px\"><b>Hint:</b> "},
        {"</hint>", "</td></tr></table></div>"},
        {"<important>", "<div><table bgcolor=\"red\"><tr><td style=\"padding:5px\"><b>Important:</b> "},
        {"</important>", "</td></tr></table></div>"},
        {"<example>", "<div><table border=\"1\"><tr><td style=\"padding:5px; font-style: italic;\">"},
        {"</example>", "</td></tr></table></div>"},
    };
    for (const auto& r : replacements) html.replace(r[0], r[1], Qt::CaseInsensitive);
    return "<head><style type=\"text/css\">div.hint { background-color: yellow; padding 5px; margin 5px; }"
           "div.important { background-color: red; padding 5px; margin 5px; }"
           "div.example { font-style: italic; }</style></head>" +
           html.toStdString();
}

void CWPlugin::updateHelpWindowVisibility() {
    if (!dock || !helpWindow) return;
    QPoint corner = dock->mapToGlobal(QPoint(0, 0));
    const int gap = dock->isFloating() ? 0 : 3;
    const int w = helpWindow->width();
    QRect placed(corner.x() - gap - w, corner.y(), w, dock->frameGeometry().height());
    // Beside the dock's left edge where the screen has room for it. A dock at
    // the screen's left edge (the shot list spans the window's bottom) would
    // put it off-screen: then it goes right of the dock, and where neither
    // side has room it is pushed inside the screen over the dock.
    QScreen* screen = dock->screen() ? dock->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (placed.left() < area.left()) placed.moveLeft(corner.x() + dock->frameGeometry().width() + gap);
        if (placed.right() > area.right()) placed.moveRight(area.right());
        if (placed.left() < area.left()) placed.moveLeft(area.left());
        if (placed.height() > area.height()) placed.setHeight(area.height());
        if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
        if (placed.top() < area.top()) placed.moveTop(area.top());
    }
    helpWindow->setGeometry(placed);
}

void CWPlugin::clickedHelpLink(const QUrl& url) {
    const QString text = url.toString();
    if (text.startsWith("plugin://")) {
        const QStringList sections = text.mid(int(strlen("plugin://"))).split('/');
        const std::string panelName = sections.value(1).toStdString();
        const std::string target = sections.value(2).toStdString();
        std::shared_ptr<CWPlugin> panel = interface ? interface->getPlugin(panelName) : nullptr;
        if (!panel) {
            logWarning("unknown plugin %s (activated from help)", panelName.c_str());
            return;
        }
        if (!panel->active) interface->activatePlugin(panelName);
        if (!target.empty()) panel->clickedHelpLink(target);
    } else if (text.startsWith("file://")) {
        const QString rest = text.mid(int(strlen("file://")));
        QDir appDir(QCoreApplication::applicationDirPath());
        appDir.cdUp();
        const QUrl local(QString("file://") + appDir.canonicalPath() + rest);
        if (!(QFileInfo(local.toLocalFile()).exists() && QDesktopServices::openUrl(local)))
            QDesktopServices::openUrl(QUrl(QString(DOCUMENTATION_URL) + text.mid(12)));
    } else if (text.startsWith("http://") || text.startsWith("https://")) {
        QDesktopServices::openUrl(url);
    } else {
        logWarning("unhandled link from inline help %s", text.toUtf8().constData());
    }
}

void CWPlugin::clickedHelpLink(std::string cmd) { logWarning("unhandled help link %s", cmd.c_str()); }

void CWPlugin::setDockLocked(bool lock) {
    if (!dock) return;
    dock->setFeatures(lock ? QDockWidget::NoDockWidgetFeatures
                           : QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                 QDockWidget::DockWidgetFloatable);
}

void CWPlugin::setAdvancedChecked(bool checked) {
    if (titleBarForm && titleBarForm->advanced) titleBarForm->advanced->setChecked(checked);
}
