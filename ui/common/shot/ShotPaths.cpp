/*
 * Hashes the UTF-8 bytes of the cleaned path, so letter case still tells two ids apart; a trailing
 * slash is logged, not rejected.
 */
#include "common/shot/ShotPaths.h"

#include <QDir>
#include <QString>

#include "core/misc/StringUtils.h"
#include "core/misc/log.h"

uint32_t normalizeShotPath(const std::string& path) {
    const QByteArray cleaned = QDir::cleanPath(QString::fromStdString(path)).toUtf8();
    if (cleaned.size() > 1 && cleaned.endsWith('/')) logWarning("invalid shot path %s (trailing /)", cleaned.constData());
    return murmurHash3(cleaned.constData(), static_cast<size_t>(cleaned.size()), 74565u);
}
