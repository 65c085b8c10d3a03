/*
 * Lets the user pick a skeleton file and keeps it, in its reset pose, as the state drawn in the
 * viewports. Choosing a file stores its path, and both buttons then go through the same read step,
 * which replaces the skeleton, updates the label and asks for a refresh. Drawing works from that
 * stored state alone and does not touch the file.
 */
#include "skeldebug/CWPluginSkelDebug.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/viewport/renderSkeleton.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

CWPluginSkelDebug::CWPluginSkelDebug(CWInterface* interface) : CWPlugin(interface, "skelDebug", "") {
    auto* content = new QWidget();
    content->setObjectName("SkelDebugPanel");
    auto* layout = new QVBoxLayout(content);
    fileLabel = new QLabel(tr("No skeleton loaded"), content);
    fileLabel->setObjectName("fileLabel");
    fileLabel->setWordWrap(true);
    loadButton = new QPushButton(tr("Load Skeleton..."), content);
    loadButton->setObjectName("loadButton");
    reloadButton = new QPushButton(tr("Reload"), content);
    reloadButton->setObjectName("reloadButton");
    layout->addWidget(fileLabel);
    layout->addWidget(loadButton);
    layout->addWidget(reloadButton);
    layout->addStretch(1);
    createScrollPanel(content);
    connect(loadButton, &QPushButton::clicked, this, &CWPluginSkelDebug::load);
    connect(reloadButton, &QPushButton::clicked, this, &CWPluginSkelDebug::reload);
    hasAdvancedMode = false;
}

CWPluginSkelDebug::~CWPluginSkelDebug() = default;

bool CWPluginSkelDebug::readSkeleton() {
    try {
        auto skeleton = std::make_shared<Skeleton>();
        skeleton->loadSkeletonFile(skeletonPath, 1.0f);
        debugSkeletonState.setSkeleton(skeleton);
        debugSkeletonState.resetPose();
        fileLabel->setText(QFileInfo(QString::fromStdString(skeletonPath)).fileName());
        if (interface) interface->requestRefresh();
        return true;
    } catch (const std::exception& e) {
        logWarning("skeleton debug: %s", e.what());
        return false;
    }
}

void CWPluginSkelDebug::load() {
    try {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString path =
            QFileDialog::getOpenFileName(interface ? interface->mainWindow : nullptr, "Open Skeleton", QString(),
                                         "Skeleton (*.skel);;All Files (*.*)", nullptr, QFileDialog::Options());
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // Cancelling the dialog gives an empty path; the previous path and skeleton then stay in
        // use.
        if (path.isEmpty()) return;
        skeletonPath = path.toStdString();
        readSkeleton();
    } catch (const std::exception& e) {
        // A throw from the dialog skips the clearing above, so the flag has to be lowered here too
        // or it would stay set.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("skeleton debug: %s", e.what());
    }
}

void CWPluginSkelDebug::reload() {
    if (skeletonPath.empty()) return;
    readSkeleton();
}

void CWPluginSkelDebug::paintGL(CentralWindow*) {
    try {
        // Returning here also puts off creating the renderer until there is something to draw.
        if (!active || !debugSkeletonState.getSkeleton()) return;
        if (!skeletonRenderer) skeletonRenderer = std::make_shared<RenderSkeleton>();
        skeletonRenderer->drawSkeleton(debugSkeletonState, Float3{1.0f, 0.6f, 0.1f}, 1.0f, false, true, true, -1,
                                       1.0f);
    } catch (const std::exception& e) {
        logWarning("skeleton debug: %s", e.what());
    }
}
