/*
 * Converts colours between QColor and plain arrays, paints small icons and captions, and switches
 * the text colours with the theme. The functions that paint over an image take it by value and
 * return the result, so the caller's copy stays as it was. The theme state is two globals,
 * themeTextColor and viewportTextColor: the handler from installThemeHandler() sets both in one
 * go, whereas setThemeTextColor() alone changes just the first.
 */
#include "common/viewport/DrawingFunctions.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cstring>

#include "common/settings/SettingsRegistry.h"

const char* themeTextColor = "#000000";
float viewportTextColor[3] = {0, 0, 0};

ColorTriple colorToPoint(const QColor& c) { return {float(c.redF()), float(c.greenF()), float(c.blueF())}; }

ColorTripleInt fromQColor(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

QColor pointToColor(const float* p) { return QColor(int(p[0] * 255), int(p[1] * 255), int(p[2] * 255), 255); }

QColor pointToColor(const ColorTriple& p) { return pointToColor(p.data()); }

QColor toQColor(const ColorTripleInt& c) { return QColor(c[0], c[1], c[2], 255); }

QImage colorDotImage(const QColor& c) {
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels; without the fill the corners around the circle would
    // show garbage.
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawEllipse(0, 0, 32, 32);
    return image;
}

QImage colorDotImage(const ColorTripleInt& c) { return colorDotImage(toQColor(c)); }

QImage drawNoSign(QImage image) {
    const int w = image.width(), h = image.height();
    // Widths up to 16 give 2, 17 to 100 give 4, and from 101 on 16.
    const int p = w >= 101 ? 16 : (w >= 17 ? 4 : 2);
    QPainter painter(&image);
    painter.setPen(QPen(QBrush(Qt::black), p, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(2, 2, w - 4, h - 4);
    painter.drawLine(2 * p, 2 * p, w - 2 * p, h - 2 * p);
    painter.end();
    return image;
}

QImage drawTextOnImage(QImage image, const QString& text) {
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(QFont("Courier", 18, 75, false));
    painter.drawText(image.rect(), Qt::AlignHCenter | Qt::AlignVCenter, text);
    painter.end();
    return image;
}

void drawTextPath(QPainter* painter, const QString& text, int x, int y, int pointSize, const QColor& colour,
                  int alignment, bool bold, double rotation, double offsetX, double offsetY) {
    if (!painter) return;
    QFont font;
    // QFont refuses sizes of 0 and below, so 1 is the smallest used.
    font.setPointSize(pointSize > 0 ? pointSize : 1);
    font.setWeight(bold ? 75 : 50);
    painter->save();
    painter->setFont(font);
    painter->setPen(QPen(colour));
    // The offset is applied before the turn, so it runs along the unrotated axes; x and y are then
    // measured along the turned ones.
    if (offsetX != 0 || offsetY != 0) painter->translate(offsetX, offsetY);
    if (rotation != 0) painter->rotate(-90);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    if (alignment == 132)
        x -= width / 2;
    else if (alignment == 2)
        x -= width;
    QPainterPath path;
    path.addText(x, y, font, text);
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    painter->drawPath(path);
    painter->restore();
}

QVariantMap toVariantMap(const std::map<std::string, int>& m) {
    QVariantMap out;
    for (const auto& entry : m) out.insert(QString::fromStdString(entry.first), QVariant(entry.second));
    return out;
}

std::map<std::string, int> fromVariantMap(const QVariantMap& m) {
    std::map<std::string, int> out;
    // A value that cannot be read as an integer becomes 0.
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) out[it.key().toStdString()] = it.value().toInt();
    return out;
}

void setThemeTextColor(const char* theme) {
    const bool dark = theme && std::strcmp(theme, "dark") == 0;
    // Both are string literals, so the pointer stays valid for the whole run.
    themeTextColor = dark ? "#c8c8c8" : "#000000";
}

void installThemeHandler() {
    setApplyThemeHandler([](const QString& theme) {
        // Keeps the bytes alive for the call, since constData() points into them.
        const QByteArray name = theme.toUtf8();
        setThemeTextColor(name.constData());
        const float grey = theme == QLatin1String("dark") ? 200.f / 255.f : 0.f;
        for (float& c : viewportTextColor) c = grey;
    });
}
