/*
 * Builds a row with a path field and a browse button and lets a modal file dialog fill the field.
 * The chosen path goes no further than the field's text, and the try block in the browse slot
 * keeps exceptions out of Qt's event loop.
 */
#include "dnnbodypart/CWPluginDNNBodyPart.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

#include "common/framework/CWInterface.h"
#include "common/framework/StateFlag.h"
#include "common/settings/UiSettings.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"

CWPluginDNNBodyPart::CWPluginDNNBodyPart(CWInterface* interface) : CWPlugin(interface, "dnnBodyPart", "") {
    auto* content = new QWidget();
    content->setObjectName("DNNBodyPartPanel");
    auto* layout = new QHBoxLayout(content);
    modelPath = new QLineEdit(content);
    modelPath->setObjectName("modelPath");
    browseButton = new QPushButton(tr("Browse..."), content);
    browseButton->setObjectName("browseButton");
    layout->addWidget(modelPath);
    layout->addWidget(browseButton);
    createScrollPanel(content);
    connect(browseButton, &QPushButton::clicked, this, &CWPluginDNNBodyPart::browseTensorrtModel);
    hasAdvancedMode = false;
}

CWPluginDNNBodyPart::~CWPluginDNNBodyPart() = default;

void CWPluginDNNBodyPart::browseTensorrtModel() {
    try {
        UiSettings& settings = UiSettings::instance();
        settings.defineInt("qfileDialogFlags", 0);
        // The flag marks the time the dialog is open. getOpenFileName() blocks until the user is
        // done, so the flag is cleared right after it, and in the handler as well in case
        // something throws.
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", true);
        const QString path = QFileDialog::getOpenFileName(
            interface ? interface->mainWindow : nullptr, "Open TensorRT compiled model", QString(),
            "TensorRT (*.tensorrt);;All Files (*.*)", nullptr, QFileDialog::Options(settings.getInt("qfileDialogFlags")));
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        // A cancelled dialog returns an empty string; the path already in the field then stays.
        if (!path.isEmpty()) modelPath->setText(path);
    } catch (const std::exception& e) {
        setStateFlag(NamedFlags::instance(), "fileDialogOpen", false);
        logWarning("body-part model: %s", e.what());
    }
}

void CWPluginDNNBodyPart::loadTensorrtModel() {}

void CWPluginDNNBodyPart::computeStats() {}
