// The exports through which a plug-in builds and drives its panel.
#include "plugininterface/CWPluginPlugin.h"

#include "plugininterface/PluginInterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/settings/UiSettings.h"
#include "common/widgets/VellimSpinBox.h"
#include "mainwindow/Recorder.h"
#include "orvanti/PluginExports.h"

using namespace plugininterface;

namespace {

using PanelHolder = std::shared_ptr<CWPluginPlugin>;

// The caller's own reference for the length of one call; null without panel.
PanelHolder panelOf(PluginDescriptor* d) {
    // panelHolder stays null until pulseAddPanel has made a panel for this descriptor. The
    // returned copy adds a reference, so replacing the holder during a call does not destroy the
    // panel that the call works on.
    if (!d || !d->panelHolder) return nullptr;
    return *static_cast<PanelHolder*>(d->panelHolder);
}

// Text from a plug-in is read as Latin-1, and null as empty text. The getters answer in UTF-8
// through copyOut.
QString latin1(const char* text) { return QString::fromLatin1(text ? text : ""); }

// Common way out for text: cut to the buffer and ended with a zero byte. size counts bytes, not
// characters, and includes the terminator, so a 10-byte text in a buffer of 8 gives 7 bytes and
// the zero. Without a usable buffer nothing is written.
void copyOut(const QString& text, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    const QByteArray bytes = text.toUtf8();
    const size_t n = std::min(size_t(bytes.size()), size_t(size) - 1);
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
}

// Null for a null name as well as an unknown one, so callers need a single test. The map must hold
// pointers, since a miss returns nullptr.
template <class Map> typename Map::mapped_type lookup(const Map& map, const char* name) {
    if (!name) return nullptr;
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

// Enters the widget under the name unless the name is taken: the first
// widget of a name keeps it. False when the widget stays out of the map.
template <class Map, class W> bool enter(Map& map, const char* name, W* widget) {
    // emplace leaves an existing entry as it is and reports false. The callers then skip the
    // signal connection, so the extra widget shows in the panel but cannot be reached by its name
    // here and reports no changes.
    return map.emplace(name, widget).second;
}

} // namespace

// Creates the plug-in's panel, which the other panel exports then find through the descriptor.
// Null without a name, without a main window, when the plug-in's "-load" setting is off, or after
// an exception; calls that need the panel then do nothing or give their fallback.
void* pulseAddPanel(PluginDescriptor* descriptor) {
    return guarded<void*>("pulseAddPanel", nullptr, [&]() -> void* {
        if (!descriptor || !descriptor->name || !Recorder::instance) return nullptr;
        UiSettings& s = UiSettings::instance();
        const std::string load = std::string("plugins/") + descriptor->name + "-load";
        s.defineBool(load, true);
        if (!s.getBool(load.c_str(), true)) return nullptr;
        Recorder& window = *Recorder::instance;
        auto panel = std::make_shared<CWPluginPlugin>(window.cwInterface, descriptor);
        // Installed before the holder changes, so an exception here leaves the descriptor with its
        // earlier panel.
        window.installPanel(panel);
        // A second panel replaces the first one here; the window keeps both.
        delete static_cast<PanelHolder*>(descriptor->panelHolder);
        // The descriptor has only an untyped pointer, so the shared pointer itself lives on the
        // heap. panelOf casts back to exactly this type; the two must change together.
        descriptor->panelHolder = new PanelHolder(panel);
        return panel->scrollPanel;
    });
}

// Shows the pattern of the Add functions: nothing is made without a panel or a name. Otherwise the
// widget gets the panel's form as parent, which by Qt's rules deletes it, goes to the end of the
// layout, is entered under its name and is connected to the panel's slot.
void pulsePanelAddButton(PluginDescriptor* d, const char* name, const char* text) {
    guardedVoid("pulsePanelAddButton", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* button = new QPushButton(latin1(text), p->form);
        p->verticalLayout->addWidget(button);
        if (enter(p->buttons, name, button))
            QObject::connect(button, &QPushButton::clicked, p.get(), &CWPluginPlugin::buttonClicked);
    });
}

void pulsePanelAddCheckBox(PluginDescriptor* d, const char* name, const char* label, int32_t* value) {
    guardedVoid("pulsePanelAddCheckBox", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) {
            // value is an output as well, so it gets a definite 0 even when no box can be made.
            if (value) *value = 0;
            return;
        }
        auto* box = new QCheckBox(latin1(label), p->form);
        UiSettings& s = UiSettings::instance();
        const std::string k = p->key(name);
        // The caller's value goes in as the setting's default, and what the settings hold comes
        // back through value and into the box. Any non-zero input counts as on; the output is
        // exactly 0 or 1.
        s.defineBool(k, value && *value != 0);
        const bool checked = s.getBool(k.c_str(), false);
        if (value) *value = checked ? 1 : 0;
        box->setChecked(checked);
        p->verticalLayout->addWidget(box);
        // Qt emits clicked for a click but not for setChecked, so pulsePanelSetCheckBoxChecked
        // changes the box without calling this slot.
        if (enter(p->checkBoxes, name, box))
            QObject::connect(box, &QCheckBox::clicked, p.get(), &CWPluginPlugin::checkboxClicked);
    });
}

// Adds a caption and a number box whose value is kept in the settings. The caption is a separate
// label above the box and is not entered under the name.
void pulsePanelAddSpinBox(PluginDescriptor* d, const char* name, const char* label, int32_t minimum, int32_t maximum,
                          int32_t* value, int32_t step) {
    guardedVoid("pulsePanelAddSpinBox", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* box = new VellimSpinBox(p->form);
        // The range comes before the stored value, because a Qt spin box clamps what it is given
        // to its current range, which is 0 to 99 unless changed.
        box->setMinimum(minimum);
        box->setMaximum(maximum);
        UiSettings& s = UiSettings::instance();
        const std::string k = p->key(name);
        // value works both ways: its content is the default of the setting, and the value read
        // back replaces it. With a null value the default is 0 and nothing is reported back.
        s.defineInt(k.c_str(), value ? *value : 0);
        const int32_t stored = s.getInt(k.c_str(), 0);
        if (value) *value = stored;
        box->setDefaultValue(stored);
        box->setSingleStep(step);
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(box);
        // Connected last, so that restoring the stored value does not reach the slot as if the
        // user had changed it.
        if (enter(p->spinBoxes, name, box))
            QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), p.get(),
                             &CWPluginPlugin::spinboxChanged);
    });
}

// Counterpart of pulsePanelAddSpinBox for real numbers, with a map of its own, so one name can
// stand for a box of each kind. Both would then ask the panel for the same settings key, however,
// so distinct names keep their values apart.
void pulsePanelAddDoubleSpinBox(PluginDescriptor* d, const char* name, const char* label, double minimum,
                                double maximum, double* value, double step) {
    guardedVoid("pulsePanelAddDoubleSpinBox", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* box = new VellimDoubleSpinBox(p->form);
        box->setMinimum(minimum);
        box->setMaximum(maximum);
        UiSettings& s = UiSettings::instance();
        const std::string k = p->key(name);
        s.defineReal(k, value ? *value : 0.0);
        const double stored = s.getReal(k.c_str(), 0.0);
        if (value) *value = stored;
        box->setValueAndDefault(stored, stored);
        box->setSingleStep(step);
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(box);
        if (enter(p->doubleSpinBoxes, name, box))
            QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), p.get(),
                             &CWPluginPlugin::doubleSpinboxChanged);
    });
}

// There is no value parameter as with the number boxes: the setting defaults to empty text, and
// the plug-in reads what was restored through pulsePanelGetLineEditText.
void pulsePanelAddLineEdit(PluginDescriptor* d, const char* name, const char* label) {
    guardedVoid("pulsePanelAddLineEdit", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* edit = new QLineEdit(p->form);
        UiSettings& s = UiSettings::instance();
        const std::string k = p->key(name);
        s.defineText(k, QString());
        // Filled before the connection below, so the restored text does not count as an edit.
        edit->setText(s.getText(k.c_str(), QString()));
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(edit);
        if (enter(p->lineEdits, name, edit))
            QObject::connect(edit, &QLineEdit::textChanged, p.get(), &CWPluginPlugin::textChanged);
    });
}

void pulsePanelAddTextEdit(PluginDescriptor* d, const char* name, const char* label) {
    guardedVoid("pulsePanelAddTextEdit", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* edit = new QTextEdit(p->form);
        UiSettings& s = UiSettings::instance();
        const std::string k = p->key(name);
        s.defineText(k, QString());
        // Plain text on purpose of content: stored markup such as "<b>" appears as typed and is
        // not turned into formatting.
        edit->setPlainText(s.getText(k.c_str(), QString()));
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(edit);
        if (enter(p->textEdits, name, edit))
            QObject::connect(edit, &QTextEdit::textChanged, p.get(), &CWPluginPlugin::textChanged);
    });
}

// The combo box starts without items, and its text is not restored from the settings here;
// pulsePanelAddComboBoxItem fills it.
void pulsePanelAddComboBox(PluginDescriptor* d, const char* name, const char* label, int32_t editable) {
    guardedVoid("pulsePanelAddComboBox", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* combo = new QComboBox(p->form);
        combo->setEditable(editable != 0);
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(combo);
        if (enter(p->comboBoxes, name, combo))
            QObject::connect(combo, &QComboBox::editTextChanged, p.get(), &CWPluginPlugin::comboboxChanged);
    });
}

void pulsePanelAddComboBoxItem(PluginDescriptor* d, const char* comboName, const char* text) {
    guardedVoid("pulsePanelAddComboBoxItem", [&] {
        PanelHolder p = panelOf(d);
        // Items are appended in call order and equal texts are kept. Qt makes the first item added
        // to an empty combo box the current one, so pulsePanelGetComboBoxText can give text before
        // the user has chosen anything.
        if (QComboBox* c = p ? lookup(p->comboBoxes, comboName) : nullptr) c->addItem(latin1(text));
    });
}

void pulsePanelAddList(PluginDescriptor* d, const char* name, const char* label) {
    guardedVoid("pulsePanelAddList", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* caption = new QLabel(latin1(label), p->form);
        auto* list = new QListWidget(p->form);
        p->verticalLayout->addWidget(caption);
        p->verticalLayout->addWidget(list);
        if (enter(p->lists, name, list))
            QObject::connect(list, &QListWidget::currentItemChanged, p.get(), &CWPluginPlugin::listSelectionChanged);
    });
}

// Adds one row to a named list; a negative index means at the end.
void pulsePanelAddListItem(PluginDescriptor* d, const char* listName, const char* text, int32_t index) {
    guardedVoid("pulsePanelAddListItem", [&] {
        PanelHolder p = panelOf(d);
        QListWidget* list = p ? lookup(p->lists, listName) : nullptr;
        if (!list) return;
        // Qt would treat a negative row as the front, so appending is handled apart. A row past
        // the end is moved to the end by insertItem: with 3 items, index 10 makes the new one row
        // 3.
        if (index < 0)
            list->addItem(latin1(text));
        else
            list->insertItem(index, latin1(text));
    });
}

void pulsePanelAddLabel(PluginDescriptor* d, const char* name, const char* text) {
    guardedVoid("pulsePanelAddLabel", [&] {
        PanelHolder p = panelOf(d);
        if (!p || !name) return;
        auto* label = new QLabel(latin1(text), p->form);
        p->verticalLayout->addWidget(label);
        // A label has no change to report, so the answer of enter is not needed; with a name
        // already taken the label is still shown.
        enter(p->labels, name, label);
    });
}

// The line takes no name, so later calls cannot address it.
void pulsePanelAddSeparator(PluginDescriptor* d) {
    guardedVoid("pulsePanelAddSeparator", [&] {
        PanelHolder p = panelOf(d);
        if (!p) return;
        auto* line = new QFrame(p->form);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        p->verticalLayout->addWidget(line);
    });
}

// Makes no widget: it defines a setting such as "plugins/Foo-toolbar" with the default on. A named
// descriptor is enough, so the call also works before pulseAddPanel.
void pulsePanelAddRibbonTab(PluginDescriptor* d) {
    guardedVoid("pulsePanelAddRibbonTab", [&] {
        if (!d || !d->name) return;
        UiSettings::instance().defineBool(std::string("plugins/") + d->name + "-toolbar", true);
    });
}

// Empties the list but keeps the widget and its name, so it can be filled again. Row numbers the
// plug-in remembers no longer apply.
void pulsePanelClearList(PluginDescriptor* d, const char* listName) {
    guardedVoid("pulsePanelClearList", [&] {
        PanelHolder p = panelOf(d);
        if (QListWidget* list = p ? lookup(p->lists, listName) : nullptr) list->clear();
    });
}

void pulsePanelDeleteListItem(PluginDescriptor* d, const char* listName, int32_t index) {
    guardedVoid("pulsePanelDeleteListItem", [&] {
        PanelHolder p = panelOf(d);
        QListWidget* list = p ? lookup(p->lists, listName) : nullptr;
        if (!list || index < 0 || index >= list->count()) return;
        // takeItem hands the item over to the caller, so it must be deleted here. The rows behind
        // it move up: after row 1 is deleted, the former row 2 is row 1.
        delete list->takeItem(index);
    });
}

void pulsePanelDockBottom(PluginDescriptor* d) {
    guardedVoid("pulsePanelDockBottom", [&] {
        PanelHolder p = panelOf(d);
        if (!p) return;
        // The dock widget may be absent; the area is kept in the panel in either case.
        if (p->dock) p->dock->setAllowedAreas(Qt::BottomDockWidgetArea);
        p->dockArea = Qt::BottomDockWidgetArea;
    });
}

void pulsePanelDockLeftRight(PluginDescriptor* d) {
    guardedVoid("pulsePanelDockLeftRight", [&] {
        PanelHolder p = panelOf(d);
        if (!p) return;
        // Both sides are allowed, but dockArea holds a single area, and that is the right one.
        if (p->dock) p->dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
        p->dockArea = Qt::RightDockWidgetArea;
    });
}

// A missing panel or combo box gives an empty string, so a usable buffer does not keep its old
// content. The other two text getters do the same.
void pulsePanelGetComboBoxText(PluginDescriptor* d, const char* comboName, char* buffer, int32_t size) {
    guardedVoid("pulsePanelGetComboBoxText", [&] {
        PanelHolder p = panelOf(d);
        QComboBox* c = p ? lookup(p->comboBoxes, comboName) : nullptr;
        copyOut(c ? c->currentText() : QString(), buffer, size);
    });
}

void pulsePanelGetLineEditText(PluginDescriptor* d, const char* name, char* buffer, int32_t size) {
    guardedVoid("pulsePanelGetLineEditText", [&] {
        PanelHolder p = panelOf(d);
        QLineEdit* e = p ? lookup(p->lineEdits, name) : nullptr;
        copyOut(e ? e->text() : QString(), buffer, size);
    });
}

void pulsePanelGetTextEditText(PluginDescriptor* d, const char* name, char* buffer, int32_t size) {
    guardedVoid("pulsePanelGetTextEditText", [&] {
        PanelHolder p = panelOf(d);
        QTextEdit* e = p ? lookup(p->textEdits, name) : nullptr;
        copyOut(e ? e->toPlainText() : QString(), buffer, size);
    });
}

// Two kinds of miss: 0 without a panel or after an exception, -1 when the panel has no spin box of
// that name. Both can also be real values of a box whose range includes them.
int32_t pulsePanelGetSpinBoxValue(PluginDescriptor* d, const char* name) {
    return guarded<int32_t>("pulsePanelGetSpinBoxValue", 0, [&]() -> int32_t {
        PanelHolder p = panelOf(d);
        if (!p) return 0;
        VellimSpinBox* b = lookup(p->spinBoxes, name);
        return b ? b->value() : -1;
    });
}

// Misses are split as in pulsePanelGetSpinBoxValue: 0.0 without a panel, -1.0 for an unknown name.
double pulsePanelGetDoubleSpinBoxValue(PluginDescriptor* d, const char* name) {
    return guarded<double>("pulsePanelGetDoubleSpinBoxValue", 0.0, [&]() -> double {
        PanelHolder p = panelOf(d);
        if (!p) return 0.0;
        VellimDoubleSpinBox* b = lookup(p->doubleSpinBoxes, name);
        return b ? b->value() : -1.0;
    });
}

// Zero covers an unknown box and a missing panel as well as an unchecked box.
int32_t pulsePanelIsCheckBoxChecked(PluginDescriptor* d, const char* name) {
    return guarded<int32_t>("pulsePanelIsCheckBoxChecked", 0, [&]() -> int32_t {
        PanelHolder p = panelOf(d);
        QCheckBox* b = p ? lookup(p->checkBoxes, name) : nullptr;
        return b && b->isChecked() ? 1 : 0;
    });
}

// Rows count from 0. Qt's currentRow is itself -1 when no row is current, so -1 covers that case,
// an unknown list and an exception alike.
int32_t pulsePanelGetSelectedListItem(PluginDescriptor* d, const char* listName) {
    return guarded<int32_t>("pulsePanelGetSelectedListItem", -1, [&]() -> int32_t {
        PanelHolder p = panelOf(d);
        QListWidget* list = p ? lookup(p->lists, listName) : nullptr;
        return list ? list->currentRow() : -1;
    });
}

void pulsePanelSetButtonText(PluginDescriptor* d, const char* name, const char* text) {
    guardedVoid("pulsePanelSetButtonText", [&] {
        PanelHolder p = panelOf(d);
        if (QPushButton* b = p ? lookup(p->buttons, name) : nullptr) b->setText(latin1(text));
    });
}

void pulsePanelSetCheckBoxChecked(PluginDescriptor* d, const char* name, int32_t checked) {
    guardedVoid("pulsePanelSetCheckBoxChecked", [&] {
        PanelHolder p = panelOf(d);
        if (QCheckBox* b = p ? lookup(p->checkBoxes, name) : nullptr) b->setChecked(checked != 0);
    });
}

// Qt keeps the two limits consistent at each step. Going from 0..10 to 20..30, setMinimum first
// lifts the maximum to 20, and setMaximum then makes it 30. A value of 5 is moved to 20 on the
// way, which emits valueChanged and so reaches the panel's slot.
void pulsePanelSetSpinBoxMinMax(PluginDescriptor* d, const char* name, int32_t minimum, int32_t maximum) {
    guardedVoid("pulsePanelSetSpinBoxMinMax", [&] {
        PanelHolder p = panelOf(d);
        if (VellimSpinBox* b = p ? lookup(p->spinBoxes, name) : nullptr) {
            b->setMinimum(minimum);
            b->setMaximum(maximum);
        }
    });
}

// Qt clamps the value to the range and emits valueChanged when it really changes, so the panel's
// slot hears of this call just as of a change by the user.
void pulsePanelSetSpinBoxValue(PluginDescriptor* d, const char* name, int32_t value) {
    guardedVoid("pulsePanelSetSpinBoxValue", [&] {
        PanelHolder p = panelOf(d);
        if (VellimSpinBox* b = p ? lookup(p->spinBoxes, name) : nullptr) b->setValue(value);
    });
}

void pulsePanelSetDoubleSpinBoxMinMax(PluginDescriptor* d, const char* name, double minimum, double maximum) {
    guardedVoid("pulsePanelSetDoubleSpinBoxMinMax", [&] {
        PanelHolder p = panelOf(d);
        if (VellimDoubleSpinBox* b = p ? lookup(p->doubleSpinBoxes, name) : nullptr) {
            b->setMinimum(minimum);
            b->setMaximum(maximum);
        }
    });
}

// Besides clamping, Qt rounds to the number of decimals the box shows, two unless set otherwise:
// 0.126 is then kept as 0.13, and that is what the getter gives back.
void pulsePanelSetDoubleSpinBoxValue(PluginDescriptor* d, const char* name, double value) {
    guardedVoid("pulsePanelSetDoubleSpinBoxValue", [&] {
        PanelHolder p = panelOf(d);
        if (VellimDoubleSpinBox* b = p ? lookup(p->doubleSpinBoxes, name) : nullptr) b->setValue(value);
    });
}

// textChanged follows setText too, so a new text set here reaches the panel's slot like typing
// does. A null text clears the field.
void pulsePanelSetLineEditText(PluginDescriptor* d, const char* name, const char* text) {
    guardedVoid("pulsePanelSetLineEditText", [&] {
        PanelHolder p = panelOf(d);
        if (QLineEdit* e = p ? lookup(p->lineEdits, name) : nullptr) e->setText(latin1(text));
    });
}

// Searches through the panel's findAnyWidget instead of one map, since the caller does not say
// which kind of widget it means. The null test on the name is made here because lookup, which does
// it elsewhere, is not involved.
void pulsePanelHideWidget(PluginDescriptor* d, const char* name) {
    guardedVoid("pulsePanelHideWidget", [&] {
        PanelHolder p = panelOf(d);
        if (QWidget* w = p && name ? p->findAnyWidget(name) : nullptr) w->hide();
    });
}

// Undoes pulsePanelHideWidget. A widget inside a hidden parent appears only once that parent is
// shown.
void pulsePanelShowWidget(PluginDescriptor* d, const char* name) {
    guardedVoid("pulsePanelShowWidget", [&] {
        PanelHolder p = panelOf(d);
        if (QWidget* w = p && name ? p->findAnyWidget(name) : nullptr) w->show();
    });
}

// An unknown name gives 0. So does a shown widget whose panel is hidden, as isVisible needs the
// parents to be visible too.
int32_t pulsePanelIsWidgetHidden(PluginDescriptor* d, const char* name) {
    return guarded<int32_t>("pulsePanelIsWidgetHidden", 0, [&]() -> int32_t {
        PanelHolder p = panelOf(d);
        QWidget* w = p && name ? p->findAnyWidget(name) : nullptr;
        // The visible state, as the name has always answered.
        return w && w->isVisible() ? 1 : 0;
    });
}
