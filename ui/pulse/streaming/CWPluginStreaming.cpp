/*
 * Shows the streaming settings as a form, keeps them in UiSettings and hands them to the plug-in
 * interface. At construction the stored values go into the widgets, apply passes them on, and only
 * then are the change signals connected. From then on an edit runs settingChanged, which stores
 * all the values and applies them again. Independently of that, a timer runs update, which reads
 * the time base back from the plug-in interface and shows the current time in it.
 */
#include "streaming/CWPluginStreaming.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QTreeWidget>

#include <cstdio>
#include <ctime>
#include <exception>

#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "io/video/StreamManager.h"
#include "plugininterface/PluginCallbacks.h"
#include "plugininterface/PluginInterface.h"

void StreamingPanelForm::setupUi(QWidget* root) {
    root->setObjectName("StreamingPanel");
    root->setWindowTitle("Form");
    root->setStyleSheet("* {\n\tfont-family: \"Roboto Condensed\";\n\tfont-size: 9pt;\n}\n");
    auto* formLayout = new QFormLayout(root);
    formLayout->setObjectName("formLayout");
    enableStreaming = new QCheckBox("Enable Streaming", root);
    enableStreaming->setObjectName("enableStreaming");
    enableStreaming->setChecked(true);
    formLayout->setWidget(0, QFormLayout::SpanningRole, enableStreaming);
    useLiveShot = new QCheckBox("Always stream Live shot", root);
    useLiveShot->setObjectName("useLiveShot");
    formLayout->setWidget(1, QFormLayout::SpanningRole, useLiveShot);
    timestampMode = new QComboBox(root);
    timestampMode->setObjectName("timestampMode");
    // An item's index is the mode number that is stored, passed to setStreamTimestampMode and
    // tested in timeText, so reordering the items would change the meaning of stored settings.
    timestampMode->addItems({"Stream Unix Timestamp", "Stream Time of Day", "Stream GMT Time of Day",
                             "Stream Internal Timestamp"});
    formLayout->setWidget(2, QFormLayout::SpanningRole, timestampMode);
    label = new QLabel("Current Time:", root);
    label->setObjectName("label");
    currentTime = new QLabel(root);
    currentTime->setObjectName("currentTime");
    formLayout->setWidget(3, QFormLayout::LabelRole, label);
    formLayout->setWidget(3, QFormLayout::FieldRole, currentTime);
    streamBakedScale = new QCheckBox("Bake Scale", root);
    streamBakedScale->setObjectName("streamBakedScale");
    streamBakedScale->setChecked(true);
    formLayout->setWidget(4, QFormLayout::SpanningRole, streamBakedScale);
    label_2 = new QLabel("Scale Poses:", root);
    label_2->setObjectName("label_2");
    label_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    poseScale = new VellimDoubleSpinBox(root);
    poseScale->setObjectName("poseScale");
    // The decimals come before the limits: QDoubleSpinBox rounds its limits to the decimals in
    // force, and with Qt's default of 2 the minimum 0.001 would become 0.
    poseScale->setDecimals(3);
    poseScale->setMinimum(0.001);
    poseScale->setMaximum(10000);
    poseScale->setSingleStep(0.1);
    poseScale->setValue(1);
    formLayout->setWidget(5, QFormLayout::LabelRole, label_2);
    formLayout->setWidget(5, QFormLayout::FieldRole, poseScale);
    // Nothing fills the list of names; it stays as an empty, disabled row.
    skeletonNames = new QTreeWidget(root);
    skeletonNames->setObjectName("skeletonNames");
    skeletonNames->setHeaderLabels({"Name"});
    skeletonNames->header()->setVisible(false);
    skeletonNames->setEnabled(false);
    formLayout->setWidget(6, QFormLayout::SpanningRole, skeletonNames);
}

CWPluginStreaming::CWPluginStreaming(CWInterface* interface) : CWPlugin(interface, "stream", "") {
    hasAdvancedMode = false;
    helpText = "<h1>Streaming</h1>Manage streaming settings.";
    auto* root = new QWidget();
    form.setupUi(root);
    createScrollPanel(root);
    UiSettings& s = UiSettings::instance();
    // If a read throws, the widgets not yet reached keep their values from setupUi, and the panel
    // is still built and applied.
    try {
        form.enableStreaming->setChecked(s.getBool("streaming/enable", true));
        form.useLiveShot->setChecked(s.getBool("streaming/useLiveShot", false));
        form.poseScale->setValue(s.getReal("streaming/poseScale", 1.0));
        form.streamBakedScale->setChecked(s.getBool("streaming/bakeScale", true));
        const int mode = s.getInt("streaming/timestampMode", 0);
        // A stored index outside the list, such as -1 or 7, falls back to the first entry.
        form.timestampMode->setCurrentIndex(mode >= 0 && mode < form.timestampMode->count() ? mode : 0);
    } catch (const std::exception& e) {
        logWarning("stream: settings not available: %s", e.what());
    }
    // Called directly, since no signal is connected yet that could do it.
    apply();
    connect(form.enableStreaming, &QCheckBox::clicked, this, &CWPluginStreaming::settingChanged);
    connect(form.useLiveShot, &QCheckBox::clicked, this, &CWPluginStreaming::settingChanged);
    connect(form.streamBakedScale, &QCheckBox::clicked, this, &CWPluginStreaming::settingChanged);
    // Unlike clicked, valueChanged and currentIndexChanged also fire for changes made by code, so
    // these connections have to follow the loading above.
    connect(form.poseScale, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &CWPluginStreaming::settingChanged);
    connect(form.timestampMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CWPluginStreaming::settingChanged);
    timer.setInterval(500);
    connect(&timer, &QTimer::timeout, this, &CWPluginStreaming::update);
    timer.start();
}

CWPluginStreaming::~CWPluginStreaming() = default;

// Reads the widgets and not the settings, so it also works when the settings could not be read.
// The useLiveShot box is not passed on here; settingChanged only stores it.
void CWPluginStreaming::apply() {
    plugininterface::setPluginPoseScale(float(form.poseScale->value()));
    plugininterface::setPluginBakeScale(form.streamBakedScale->isChecked());
    plugininterface::setPluginStreamingEnabled(form.enableStreaming->isChecked());
    plugininterface::setStreamTimestampMode(form.timestampMode->currentIndex());
}

// Stores first and applies last: if storing throws, the plug-in interface keeps its previous
// values.
void CWPluginStreaming::settingChanged() {
    try {
        UiSettings& s = UiSettings::instance();
        s.setBool("streaming/enable", form.enableStreaming->isChecked());
        s.setBool("streaming/useLiveShot", form.useLiveShot->isChecked());
        s.setBool("streaming/bakeScale", form.streamBakedScale->isChecked());
        s.setReal("streaming/poseScale", form.poseScale->value());
        s.setInt("streaming/timestampMode", form.timestampMode->currentIndex());
        apply();
    } catch (const std::exception& e) {
        logWarning("stream: %s", e.what());
    }
}

QString CWPluginStreaming::timeText(int64_t v, int mode) {
    char text[64];
    if (mode == 1 || mode == 2) {
        // In modes 1 and 2 the value counts microseconds: 3723004000 gives 3723 whole seconds,
        // which is 01:02:03, and a rest of 4000, which is 4 ms, so the text reads "01:02:03.004".
        const int64_t seconds = v / 1000000;
        const time_t whole = time_t(seconds);
        std::tm parts{};
        // gmtime_r adds no time zone, so for mode 1 any local offset must already be in the value
        // passed in. It fills the caller's struct instead of a shared static one.
        gmtime_r(&whole, &parts);
        std::snprintf(text, sizeof text, mode == 1 ? "%02d:%02d:%02d.%03d" : "%02d:%02d:%02d.%03d GMT", parts.tm_hour,
                      parts.tm_min, parts.tm_sec, int((v - seconds * 1000000) / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.6f us", double(v) * 1e-6);
    }
    return QString::fromLatin1(text);
}

void CWPluginStreaming::update() {
    try {
        // Asked of the plug-in interface and not of the combo box, so the text shows the time base
        // in force. The same mode goes into the conversion and the formatting, which must agree.
        const int mode = plugininterface::streamTimestampMode();
        form.currentTime->setText(timeText(StreamManager::convertTimestamp(getTime(), mode), mode));
    } catch (const std::exception& e) {
        logWarning("stream: %s", e.what());
    }
}
