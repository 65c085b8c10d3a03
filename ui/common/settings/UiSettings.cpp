#include "common/settings/UiSettings.h"

#include "common/settings/OrvantiSettings.h"
#include "common/settings/SettingsRegistry.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>

std::atomic<VellimSettings*> VellimSettings::current{nullptr};

namespace {

const char* const ORGANISATION = "theOrvanti";
const char* const APPLICATION = "OrvantiViewer";
const char* const APPLICATION_267V = "OrvantiViewer-267v";
const char* const BACKUP_NAME = "OrvantiViewer.ini";

const char* const UNKNOWN_VALUE = "Trying to access unknown value setting %s";
const char* const UNKNOWN_REAL = "Trying to access unknown real value setting %s";
const char* const UNKNOWN_TEXT = "Trying to access unknown text setting %s";
const char* const UNKNOWN_COLOR = "Trying to access unknown color setting %s";

QByteArray colorBytes(const SettingsColor& c) {
    QByteArray bytes(4, '\0');
    bytes[0] = static_cast<char>(c.r);
    bytes[1] = static_cast<char>(c.g);
    bytes[2] = static_cast<char>(c.b);
    bytes[3] = static_cast<char>(c.a);
    return bytes;
}

// A value edited by hand may be shorter than four bytes: missing colour bytes
// read as 0 and a missing alpha as opaque.
SettingsColor colorFromBytes(const QByteArray& bytes) {
    auto byteAt = [&](int i, int missing) {
        return i < bytes.size() ? static_cast<int>(static_cast<unsigned char>(bytes[i])) : missing;
    };
    return SettingsColor(byteAt(0, 0), byteAt(1, 0), byteAt(2, 0), byteAt(3, 255));
}

// Library colours are floats in 0..1, truncated to bytes; anything outside
// (or not a number) is clamped.
int unitToByte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<int>(v * 255);
}

// Copies through a temporary file beside the target, so neither the settings
// file nor its backup is ever left half-written.
bool copyFileReplacing(const QString& source, const QString& target, bool createFolder) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = in.readAll();
    if (in.error() != QFile::NoError) return false;
    if (createFolder) QDir().mkpath(QFileInfo(target).absolutePath());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The save file takes a write that fails only when its buffer is flushed
    // at the commit for a success, and would put the short file in place: the
    // flush is asked here, where its failure still cancels.
    if (out.write(data) != data.size() || !out.flush()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

QByteArray utf8(const QString& s) { return s.toUtf8(); }

// The most numbered copies ("<file>.damaged.<n>", "<backup>.previous.<n>")
// one settings file keeps.
constexpr int MAX_KEPT_COPIES = 100;

bool sameBytes(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd()) {
        const QByteArray chunk = fa.read(1 << 16);
        if (chunk.isEmpty() || fb.read(chunk.size()) != chunk) return false;
    }
    return fa.error() == QFile::NoError && fb.error() == QFile::NoError;
}

// Keeps a copy of file under the first free name of "<file>.<tag>",
// "<file>.<tag>.1", ...: an older copy is the user's only record of what an
// earlier start found and is never replaced. The same bytes met again at a
// later start are already kept and get no second copy. With move, the file is
// moved there (or, when already kept, removed). The kept path, or an empty text.
QString keepNumberedCopy(const QString& file, const QString& tag, bool move) {
    for (int n = 0; n < MAX_KEPT_COPIES; ++n) {
        const QString kept = file + "." + tag + (n == 0 ? QString() : "." + QString::number(n));
        if (QFileInfo::exists(kept)) {
            if (!sameBytes(file, kept)) continue;
            if (move) QFile::remove(file);
            return kept;
        }
        // Neither call replaces a file that appeared under the name meanwhile.
        if (move && QFile::rename(file, kept)) return kept;
        if (QFile::copy(file, kept)) {
            // The copy may be all that is left of the file: it must be whole.
            if (sameBytes(file, kept)) return kept;
            QFile::remove(kept);
            return QString();
        }
        if (!QFileInfo::exists(kept)) return QString();
    }
    return QString();
}

// Moves (or, while the store still reads it, copies) the damaged file aside
// as "<file>.damaged", "<file>.damaged.1", ...
QString keepDamaged(const QString& file, bool move) { return keepNumberedCopy(file, "damaged", move); }

// Qt's settings classes share one parse per file name within a process and
// take it again, without reading the file, while its size and time stamp stay
// the same; a format error is only reported by the object that parsed it. So
// the check parses the bytes it read under a name this process never used.
std::atomic<unsigned> checkCopyCounter{0};

struct SettingsFileRead {
    QString damage; // empty when the file reads as settings
    QSet<QString> declaredKeys;
    QSet<QString> keys; // every key, the program's or not
};

// Without sortKeys only the keys are read: the store's last save runs at
// exit, when the table of declared keys may already be gone.
SettingsFileRead readSettingsFile(const QString& path, bool sortKeys = true) {
    SettingsFileRead result;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        result.damage = QString("it cannot be read");
        return result;
    }
    if (in.size() > MAX_SETTINGS_FILE_BYTES) {
        result.damage =
            QString("%1 bytes, more than the %2 a settings file may hold").arg(in.size()).arg(MAX_SETTINGS_FILE_BYTES);
        return result;
    }
    const QByteArray text = in.read(MAX_SETTINGS_FILE_BYTES + 1);
    if (in.error() != QFile::NoError) {
        result.damage = QString("it cannot be read");
        return result;
    }
    if (text.size() > MAX_SETTINGS_FILE_BYTES) {
        result.damage = QString("more than the %1 bytes a settings file may hold").arg(MAX_SETTINGS_FILE_BYTES);
        return result;
    }
    in.close();

    // Comment lines, blank lines, a byte-order mark, CRLF or a missing final
    // line feed are the INI format's own: only the settings reader decides.
    QTemporaryFile copy(QDir::tempPath() + QString("/orvanti-settings-check-%1-%2-XXXXXX.ini")
                                               .arg(QCoreApplication::applicationPid())
                                               .arg(checkCopyCounter.fetch_add(1)));
    QString readFrom = path;
    if (copy.open() && copy.write(text) == text.size() && copy.flush()) readFrom = copy.fileName();
    const QSettings reading(readFrom, QSettings::IniFormat);
    if (reading.status() != QSettings::NoError) {
        result.damage = QString("it does not read as settings");
        return result;
    }
    for (const QString& key : reading.allKeys()) {
        result.keys.insert(key);
        if (sortKeys && isDeclaredSettingKey(key)) result.declaredKeys.insert(key);
    }
    if (sortKeys && result.declaredKeys.isEmpty()) result.damage = QString("it holds none of the program's settings");
    return result;
}

// A file cut short (a crash or a full disk while another tool wrote it, a
// sync that stopped halfway) still reads as settings and holds the program's
// keys up to the cut. Before such a file replaces the backup, the backup is
// kept when it holds program settings the file lacks: the user's later
// settings then still exist somewhere. The file becomes the backup all the
// same, so the starts after it, which find the defaults filled in, make no
// further copy. False when the backup should stay because no copy of it could
// be kept.
bool keepFullerBackup(const QString& file, const QSet<QString>& fileKeys, const QString& backupPath) {
    if (!QFileInfo(backupPath).isFile()) return true;
    const SettingsFileRead backup = readSettingsFile(backupPath);
    if (!backup.damage.isEmpty()) return true;
    QStringList lacking;
    for (const QString& key : backup.declaredKeys)
        if (!fileKeys.contains(key)) lacking.append(key);
    if (lacking.isEmpty()) return true;
    lacking.sort();
    const QString kept = keepNumberedCopy(backupPath, "previous", false);
    if (kept.isEmpty()) {
        logWarning("settings backup %s holds %d settings that %s lacks, %s among them; cannot keep a copy of it, so "
                   "it stays the backup",
                   utf8(backupPath).constData(), int(lacking.size()), utf8(file).constData(),
                   utf8(lacking.first()).constData());
        return false;
    }
    logWarning("settings backup %s holds %d settings that %s lacks, %s among them; kept as %s",
               utf8(backupPath).constData(), int(lacking.size()), utf8(file).constData(),
               utf8(lacking.first()).constData(), utf8(kept).constData());
    return true;
}

} // namespace

QString settingsFileDamage(const QString& path) { return readSettingsFile(path).damage; }

struct UiSettings::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<OrvantiSettings> store;
    // Raised under the mutex after every change the store may have taken.
    std::atomic<uint64_t> generation{0};
    QString configRoot;
    QString applicationName;
    QString dataLocation;

    // Set while the file on disk is an older one than the store's values,
    // after a write that came out short was undone; cleared by a save that
    // lands.
    bool saveFailed = false;
    // A value changed since that failure: worth another try from the event
    // loop.
    bool changedSinceFailure = false;
    bool lastSaveOk = true;

    ~Impl() {
        if (!store) return;
        std::lock_guard<std::mutex> lock(mutex);
        // Written here, through the checked save, so the settings object
        // finds nothing left to write when it goes.
        save(true);
    }

    std::unique_ptr<OrvantiSettings> openStore() {
        std::unique_ptr<OrvantiSettings> opened;
        if (configRoot.isEmpty())
            opened = std::make_unique<OrvantiSettings>(QSettings::IniFormat, QSettings::UserScope, ORGANISATION,
                                                       applicationName);
        else
            opened = std::make_unique<OrvantiSettings>(
                configRoot + "/" + ORGANISATION + "/" + applicationName + ".ini", QSettings::IniFormat);
        opened->setSaveHandler([this] {
            std::lock_guard<std::mutex> lock(mutex);
            // A failed write is not tried again by itself, over and over on
            // a disk that stays full: only after a change, or when asked.
            if (saveFailed && !changedSinceFailure) return;
            save(false);
        });
        return opened;
    }

    // Marks every value of the store as changed, so the next write puts all
    // of them into the file again: the file on disk went back to an older
    // one, which the settings object would otherwise read back in over them.
    void markAllChanged() {
        const QStringList keys = store->allKeys();
        for (const QString& key : keys) store->setValue(key, store->value(key));
    }

    // Writes pending changes to the file (under the lock). Qt's settings
    // writer takes a write that fails at its last flush (a full disk, a
    // quota) for a success and puts the short file in place of the whole one:
    // an empty or cut settings file. So the file as it was stays under a
    // second name while the store writes (a hard link, which takes no room),
    // and what was written is read back: a file that lacks settings the store
    // holds, or does not read, goes back to the one it replaced. The store's
    // values then stay to be written whole at the next save; the last save
    // of the store leaves nothing for the settings object to write.
    bool save(bool last) {
        const QString file = store->fileName();
        const QByteArray path = QFile::encodeName(file);
        const QByteArray keptPath =
            QFile::encodeName(file + "." + QString::number(QCoreApplication::applicationPid()) + ".saving");
        struct stat before {};
        const bool existed = ::stat(path.constData(), &before) == 0 && S_ISREG(before.st_mode);
        if (existed && QFileInfo::exists(QFile::decodeName(keptPath))) ::unlink(keptPath.constData());
        const bool kept = existed && ::link(path.constData(), keptPath.constData()) == 0;

        const bool failedBefore = store->status() != QSettings::NoError;
        store->sync();
        // Syncing also takes in what another process wrote to the file.
        generation.fetch_add(1, std::memory_order_release);
        QString shortBy;
        struct stat after {};
        const bool present = ::stat(path.constData(), &after) == 0 && S_ISREG(after.st_mode);
        const bool written = present ? !existed || after.st_ino != before.st_ino || after.st_size != before.st_size ||
                                           after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                           after.st_mtim.tv_nsec != before.st_mtim.tv_nsec
                                     : existed;
        // The status stays an error once one write failed: a file written
        // since is judged by what it holds, and a save that wrote nothing
        // after an earlier failure is as good as the last one that wrote.
        // A write the settings object itself refused left the file alone
        // (what changed it meanwhile is another program's).
        const bool refused = !failedBefore && store->status() != QSettings::NoError;
        bool ok = written ? !refused : failedBefore ? lastSaveOk : !refused;
        if (written && !refused) {
            const SettingsFileRead read =
                present ? readSettingsFile(file, false) : SettingsFileRead{"it is missing", {}, {}};
            const QStringList keys = store->allKeys();
            int missing = 0;
            for (const QString& key : keys)
                if (!read.keys.contains(key)) ++missing;
            if (!present || read.damage == QLatin1String("it does not read as settings") ||
                read.damage == QLatin1String("it cannot be read"))
                shortBy = read.damage;
            else if (missing > 0)
                shortBy = QString("it lacks %1 of the %2 settings written").arg(missing).arg(keys.size());
        }
        if (!shortBy.isEmpty()) {
            ok = false;
            const bool restored = kept && ::rename(keptPath.constData(), path.constData()) == 0;
            logWarning("cannot write settings file %s: %s; %s", utf8(file).constData(), utf8(shortBy).constData(),
                       restored ? "the file as it was is back in place" : "the file as it was cannot be put back");
            if (!last) {
                markAllChanged();
                saveFailed = true;
                changedSinceFailure = false;
            }
        } else {
            if (kept) ::unlink(keptPath.constData());
            if (!ok) logWarning("cannot write settings file %s", utf8(file).constData());
            if (written) saveFailed = false;
        }
        lastSaveOk = ok;
        return ok;
    }

    // A file of the native format under the older application name decides
    // which name the store uses.
    QString probeApplicationName() const {
        QString probeFile;
        if (configRoot.isEmpty()) {
            QSettings probe(QSettings::NativeFormat, QSettings::UserScope, ORGANISATION, APPLICATION_267V);
            probeFile = probe.fileName();
        } else {
            probeFile = configRoot + "/" + ORGANISATION + "/" + APPLICATION_267V + ".conf";
        }
        return QFileInfo(probeFile).isFile() ? QString(APPLICATION_267V) : QString(APPLICATION);
    }

    void open(const Locations& locations) {
        configRoot = locations.configRoot;
        applicationName = probeApplicationName();
        store = openStore();

        if (!locations.dataDirectory.isEmpty()) {
            dataLocation = locations.dataDirectory;
        } else {
            const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
            if (dirs.isEmpty())
                logWarning("UiSettings: location for settings not found!");
            else
                dataLocation = dirs.first();
        }
        const QString backupPath = dataLocation.isEmpty() ? QString(BACKUP_NAME) : dataLocation + "/" + BACKUP_NAME;
        const QString dataDir = dataLocation.isEmpty() ? QString(".") : dataLocation;

        const QString file = store->fileName();
        const QFileInfo info(file);
        const QFileInfo dirInfo(dataDir);
        const bool dataDirUsable = dirInfo.isDir() && dirInfo.isReadable();
        const bool missing = !info.exists() || info.size() == 0;
        // A file that reads but holds no settings of ours (random bytes, a
        // block of zeros after a crash, another program's file) is as lost as
        // an empty one, and must never become the backup.
        SettingsFileRead read;
        if (!missing) {
            if (store->status() != QSettings::NoError)
                read.damage = QString("it does not read as settings");
            else
                read = readSettingsFile(file);
        }
        const QString& damage = read.damage;
        if (missing || !damage.isEmpty()) {
            const bool backupThere = dataDirUsable && QFileInfo(backupPath).isFile();
            if (!damage.isEmpty()) {
                // Kept as it is, beside the file: the user's only copy of
                // whatever it held. With a backup it makes room for that;
                // without one the store keeps what it could read of it.
                if (backupThere) store.reset();
                const QString kept = keepDamaged(file, backupThere);
                if (kept.isEmpty())
                    logWarning("config file %s is damaged (%s); cannot keep a copy of it",
                               utf8(file).constData(), utf8(damage).constData());
                else
                    logWarning("config file %s is damaged (%s); kept as %s", utf8(file).constData(),
                               utf8(damage).constData(), utf8(kept).constData());
            }
            if (!dataDirUsable) {
                logWarning("cannot open data directory");
            } else if (backupThere) {
                store.reset();
                logWarning("config file %s is corrupt. restoring backup from %s", utf8(file).constData(),
                           utf8(backupPath).constData());
                QFile::remove(file);
                if (!copyFileReplacing(backupPath, file, true))
                    logWarning("cannot restore %s from %s", utf8(file).constData(), utf8(backupPath).constData());
            }
            if (!store) store = openStore();
        } else if (info.size() > 100 && dataDirUsable) {
            if (keepFullerBackup(file, read.declaredKeys, backupPath) && !copyFileReplacing(file, backupPath, false))
                logWarning("cannot back up %s to %s", utf8(file).constData(), utf8(backupPath).constData());
        }
    }

    bool contains(const QString& key) const {
        std::lock_guard<std::mutex> lock(mutex);
        return store->contains(key);
    }

    QVariant valueOrRaise(const QString& key, const char* format) const {
        QVariant value;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (store->contains(key)) value = store->value(key);
        }
        if (!value.isValid()) raiseError(format, utf8(key).constData());
        return value;
    }

    void define(const QString& key, const QVariant& value) {
        std::lock_guard<std::mutex> lock(mutex);
        if (store->contains(key)) return;
        store->setValue(key, value);
        generation.fetch_add(1, std::memory_order_release);
    }

    void write(const QString& key, const QVariant& value) {
        std::vector<OrvantiSettings::ChangeCallback> callbacks;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const QVariant current = store->value(key);
            if (current.isValid() && current == value) return;
            store->setValue(key, value);
            if (saveFailed) {
                // The settings object schedules no write while it still
                // holds the failed one's values.
                changedSinceFailure = true;
                QCoreApplication::postEvent(store.get(), new QEvent(QEvent::UpdateRequest));
            }
            generation.fetch_add(1, std::memory_order_release);
            callbacks = store->callbacksOf(key);
        }
        // Outside the lock: a callback may read or write settings, also from
        // another thread it waits for.
        for (auto& callback : callbacks) {
            try {
                callback(value);
            } catch (const std::exception& e) {
                logWarning("settings callback for %s failed: %s", utf8(key).constData(), e.what());
            }
        }
    }

    void addCallback(const QString& key, OrvantiSettings::ChangeCallback callback) {
        std::lock_guard<std::mutex> lock(mutex);
        store->addChangeCallback(key, std::move(callback));
    }

    bool sync() {
        std::lock_guard<std::mutex> lock(mutex);
        return save(false);
    }

    bool getBool(const QString& key) const { return valueOrRaise(key, UNKNOWN_VALUE).toBool(); }
    int32_t getInt(const QString& key) const { return valueOrRaise(key, UNKNOWN_VALUE).toInt(); }
    double getReal(const QString& key) const { return valueOrRaise(key, UNKNOWN_REAL).toDouble(); }
    QString getText(const QString& key) const { return valueOrRaise(key, UNKNOWN_TEXT).toString(); }
    SettingsColor getColor(const QString& key) const {
        return colorFromBytes(valueOrRaise(key, UNKNOWN_COLOR).toByteArray());
    }
};

namespace {

// How library code below the application reads the store; it shares the
// store's state, so a reader on another thread keeps it alive.
class StoreProvider : public SettingsProvider {
public:
    explicit StoreProvider(std::shared_ptr<UiSettings::Impl> impl) : impl_(std::move(impl)) {}
    bool getBool(const std::string& k, bool) override { return impl_->getBool(QString::fromStdString(k)); }
    int getInt(const std::string& k, int) override { return impl_->getInt(QString::fromStdString(k)); }
    double getReal(const std::string& k, double) override { return impl_->getReal(QString::fromStdString(k)); }
    std::string getText(const std::string& k, const std::string&) override {
        return impl_->getText(QString::fromStdString(k)).toStdString();
    }
    std::array<int, 4> getColor(const std::string& k, const std::array<int, 4>&) override {
        const SettingsColor c = impl_->getColor(QString::fromStdString(k));
        return {c.r, c.g, c.b, c.a};
    }
    void setBool(const std::string& k, bool v) override { impl_->write(QString::fromStdString(k), v); }
    void setInt(const std::string& k, int v) override { impl_->write(QString::fromStdString(k), v); }
    void setReal(const std::string& k, double v) override { impl_->write(QString::fromStdString(k), v); }
    void setText(const std::string& k, const std::string& v) override {
        impl_->write(QString::fromStdString(k), QString::fromStdString(v));
    }
    void setColor(const std::string& k, const std::array<int, 4>& v) override {
        impl_->write(QString::fromStdString(k), colorBytes(SettingsColor(v[0], v[1], v[2], v[3])));
    }

private:
    std::shared_ptr<UiSettings::Impl> impl_;
};

} // namespace

UiSettings& UiSettings::instance() {
    static UiSettings settings;
    return settings;
}

UiSettings::UiSettings(const Locations& locations) : impl_(std::make_shared<Impl>()) {
    impl_->open(locations);
    provider_ = std::make_shared<StoreProvider>(impl_);
    setSettingsProvider(provider_);
    current.store(this);
}

UiSettings::~UiSettings() {
    VellimSettings* self = this;
    current.compare_exchange_strong(self, nullptr);
    if (settingsProvider() == provider_) setSettingsProvider(nullptr);
}

QString UiSettings::fileName() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->store->fileName();
}
QString UiSettings::dataLocation() const { return impl_->dataLocation; }
QString UiSettings::applicationName() const { return impl_->applicationName; }

void UiSettings::defineBool(const char* key, bool value) { impl_->define(QString::fromUtf8(key), value); }
void UiSettings::defineBool(const std::string& key, bool value) { impl_->define(QString::fromStdString(key), value); }
void UiSettings::defineBoolDefault(const QString& key, bool value) { impl_->define(key, value); }
void UiSettings::defineInt(const char* key, int32_t value) { impl_->define(QString::fromUtf8(key), value); }
void UiSettings::defineInt(const QString& key, int32_t value) { impl_->define(key, value); }
void UiSettings::defineReal(const char* key, double value) { impl_->define(QString::fromUtf8(key), value); }
void UiSettings::defineReal(const QString& key, double value) { impl_->define(key, value); }
void UiSettings::defineReal(const std::string& key, double value) { impl_->define(QString::fromStdString(key), value); }
void UiSettings::defineText(const char* key, const QString& value) { impl_->define(QString::fromUtf8(key), value); }
void UiSettings::defineText(const QString& key, const QString& value) { impl_->define(key, value); }
void UiSettings::defineText(const std::string& key, const QString& value) {
    impl_->define(QString::fromStdString(key), value);
}
void UiSettings::defineColor(const QString& key, const SettingsColor& value) { impl_->define(key, colorBytes(value)); }

void UiSettings::setBool(const char* key, bool value) { impl_->write(QString::fromUtf8(key), value); }
void UiSettings::setInt(const char* key, int32_t value) { impl_->write(QString::fromUtf8(key), value); }
void UiSettings::setReal(const char* key, double value) { impl_->write(QString::fromUtf8(key), value); }
void UiSettings::setString(const char* key, const QString& value) { impl_->write(QString::fromUtf8(key), value); }
void UiSettings::setColor(const QString& key, const SettingsColor& value) { impl_->write(key, colorBytes(value)); }

bool UiSettings::getBool(const char* key, bool) { return impl_->getBool(QString::fromUtf8(key)); }
bool UiSettings::getBoolValue(const QString& key, bool) { return impl_->getBool(key); }
int32_t UiSettings::getInt(const char* key, int32_t) { return impl_->getInt(QString::fromUtf8(key)); }
int32_t UiSettings::getValue(const QString& key, int32_t) { return impl_->getInt(key); }
double UiSettings::getReal(const char* key, double) { return impl_->getReal(QString::fromUtf8(key)); }
double UiSettings::getReal(const QString& key, double) { return impl_->getReal(key); }
QString UiSettings::getText(const QString& key, const QString&) { return impl_->getText(key); }
QString UiSettings::getText(const char* key, const QString&) { return impl_->getText(QString::fromUtf8(key)); }
SettingsColor UiSettings::getColor(const QString& key, const SettingsColor&) { return impl_->getColor(key); }
SettingsColor UiSettings::getColor(const char* key, const SettingsColor&) {
    return impl_->getColor(QString::fromUtf8(key));
}

QByteArray UiSettings::getByteArray(const QString& key) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->store->value(key).toByteArray();
}

bool UiSettings::contains(const QString& key) const { return impl_->contains(key); }

uint64_t UiSettings::generation() const { return impl_->generation.load(std::memory_order_acquire); }

void UiSettings::writeValue(const QString& key, const QVariant& value) { impl_->write(key, value); }

void UiSettings::addChangeCallback(const QString& key, ChangeCallback callback) {
    impl_->addCallback(key, std::move(callback));
}

bool UiSettings::mergeFile(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        logNote("%s does not exist", utf8(path).constData());
        return false;
    }
    QSettings other(path, QSettings::IniFormat);
    for (const QString& key : other.allKeys()) impl_->write(key, other.value(key));
    return true;
}

void UiSettings::setText(const std::string& key, const std::string& text) {
    impl_->write(QString::fromStdString(key), QString::fromStdString(text));
}
std::string UiSettings::getText(const std::string& key) {
    return impl_->getText(QString::fromStdString(key)).toStdString();
}
void UiSettings::setInt(const std::string& key, int32_t value) { impl_->write(QString::fromStdString(key), value); }
int32_t UiSettings::getInt(const std::string& key) { return impl_->getInt(QString::fromStdString(key)); }
void UiSettings::setReal(const std::string& key, double value) { impl_->write(QString::fromStdString(key), value); }
double UiSettings::getReal(const std::string& key) { return impl_->getReal(QString::fromStdString(key)); }
void UiSettings::setBool(const std::string& key, bool value) { impl_->write(QString::fromStdString(key), value); }
bool UiSettings::getBool(const std::string& key) { return impl_->getBool(QString::fromStdString(key)); }

void UiSettings::setColor(const std::string& key, const Rgb& rgb) {
    impl_->write(QString::fromStdString(key),
                 colorBytes(SettingsColor(unitToByte(rgb.r), unitToByte(rgb.g), unitToByte(rgb.b), 255)));
}

VellimSettings::Rgb UiSettings::getColor(const std::string& key) {
    const SettingsColor c = impl_->getColor(QString::fromStdString(key));
    return Rgb{c.r / 255.f, c.g / 255.f, c.b / 255.f};
}

void UiSettings::sync() { impl_->sync(); }
bool UiSettings::syncChecked() { return impl_->sync(); }
