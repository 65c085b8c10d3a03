#include "dialogs/TrainingActorDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QModelIndex>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "common/widgets/VellimComboBox.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/misc/log.h"

namespace {

// The number a text reads as, when it is one.
bool readNumber(const QString& text, double& value) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) value = v;
    return ok;
}

} // namespace

TrainingActorDialog::TrainingActorDialog(std::shared_ptr<TrainingActor> a, Descriptions d, QWidget* parent)
    : QDialog(parent), actor(std::move(a)), descriptions(std::move(d)) {
    setObjectName("TrainingActorDialog");
    setWindowTitle("Training Actor");
    resize(985, 587);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    fields = new QWidget(this);
    fields->setObjectName("fields");
    verticalLayout->addWidget(fields);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName("buttonBox");
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (!actor) {
        logImportant("TrainingActorDialog: Training Actor Dialog cannot be initialized with no actor");
        reject();
        return;
    }
    updateUI();
}

void TrainingActorDialog::updateUI() {
    fields->setUpdatesEnabled(false);
    for (QObject* child : fields->children()) delete child;
    delete fields->layout();
    auto* form = new QFormLayout(fields);
    if (actor) {
        for (const auto& entry : actor->values) {
            const std::string& key = entry.first;
            const QString value = QString::fromStdString(entry.second);
            std::shared_ptr<TrainingFieldInfo>& info = descriptions[key];
            if (!info) {
                info = std::make_shared<TrainingFieldInfo>();
                info->key = key;
            }
            if (!info->visible) continue;
            const QString tip = QString::fromStdString(info->tooltip);
            auto* label = new QLabel(QString::fromStdString(key), fields);
            label->setProperty("key", QString::fromStdString(key));
            label->setToolTip(tip);
            QWidget* editor = nullptr;
            switch (info->inputType) {
            case 0: {
                auto* w = new QLabel(value, fields);
                editor = w;
                break;
            }
            case 1: {
                auto* w = new QLineEdit(value, fields);
                connect(w, &QLineEdit::textEdited, this, &TrainingActorDialog::actorInfoChanged);
                editor = w;
                break;
            }
            case 2: {
                auto* w = new QCheckBox(value, fields);
                connect(w, &QCheckBox::clicked, this, &TrainingActorDialog::actorInfoChanged);
                editor = w;
                break;
            }
            case 3: {
                auto* w = new VellimComboBox(fields);
                w->addItems(QString::fromStdString(info->options).split('/'));
                bool whole = false;
                const int index = value.toInt(&whole);
                if (whole) w->setCurrentIndex(index);
                else w->setCurrentText(value);
                connect(w, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                        &TrainingActorDialog::actorInfoChanged);
                editor = w;
                break;
            }
            case 4: {
                auto* w = new VellimDoubleSpinBox(fields);
                double minimum = 0, maximum = 1000, decimals = 0;
                if (!info->options.empty()) {
                    const QStringList parts = QString::fromStdString(info->options).split('/');
                    if (parts.size() > 0) readNumber(parts[0], minimum);
                    if (parts.size() > 1) readNumber(parts[1], maximum);
                    if (parts.size() > 2) readNumber(parts[2], decimals);
                }
                w->setDecimals(int(decimals));
                w->setMinimum(minimum);
                w->setMaximum(maximum);
                double v = 0;
                if (!readNumber(value, v) && !readNumber(QString::fromStdString(info->defaultOption), v)) v = 0;
                w->setDefaultValue(v, true);
                connect(w, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                        &TrainingActorDialog::actorInfoChanged);
                editor = w;
                break;
            }
            case 5: {
                auto* w = new QPushButton(value, fields);
                connect(w, &QPushButton::clicked, this, &TrainingActorDialog::actorInfoChanged);
                editor = w;
                break;
            }
            default: break;
            }
            if (!editor) {
                form->addRow(label);
                continue;
            }
            editor->setProperty("key", QString::fromStdString(key));
            editor->setToolTip(tip);
            form->addRow(label, editor);
        }
    }
    fields->setUpdatesEnabled(true);
}

void TrainingActorDialog::actorInfoChanged() {
    if (!actor) return;
    QObject* editor = sender();
    if (!editor) return;
    const std::string key = editor->property("key").toString().toStdString();
    const auto it = descriptions.find(key);
    const int kind = it != descriptions.end() && it->second ? it->second->inputType : 1;
    std::string stored;
    switch (kind) {
    case 0: logNote("TrainingActorDialog: label does nothing!"); return;
    case 1: stored = static_cast<QLineEdit*>(editor)->text().toStdString(); break;
    case 2: stored = static_cast<QCheckBox*>(editor)->isChecked() ? "1" : "0"; break;
    case 3: stored = std::to_string(static_cast<QComboBox*>(editor)->currentIndex()); break;
    case 4: stored = static_cast<QDoubleSpinBox*>(editor)->text().toStdString(); break;
    case 5: logNote("TrainingActorDialog: need to connect action to the button!"); return;
    default: return;
    }
    actor->values[key] = stored;
    if (key != "id") return;
    try {
        actor->setId(0);
    } catch (const std::exception& e) {
        // Half-typed or mistyped text: the subject keeps the id it had.
        actor->values["id"] = std::to_string(actor->id);
        logWarning("TrainingActorDialog: id \"%s\" is not a number (%s); keeping %lld", stored.c_str(), e.what(),
                   static_cast<long long>(actor->id));
    }
}

void TrainingActorDialog::clickedCharacterButton(int button, QModelIndex mi) {
    if (button != 0 || !actor) return;
    actor->values.erase(mi.data(Qt::UserRole).toString().toStdString());
    updateUI();
}
