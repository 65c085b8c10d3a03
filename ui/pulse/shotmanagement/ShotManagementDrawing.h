#pragma once
// The colour helpers of the viewport library that the panel, its timeline and
// its marker dialog use (colour triples, round colour icons, the theme's text
// colour). Until that library provides them, small equivalents stand in here.
#if __has_include("common/viewport/DrawingFunctions.h")
#include "common/viewport/DrawingFunctions.h"
#else
#include <QColor>
#include <QImage>
#include <QPainter>

#include <array>

using ColorTriple = std::array<float, 3>;

inline ColorTriple colorToPoint(const QColor& c) {
    return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF())};
}
inline QColor pointToColor(const ColorTriple& p) {
    return QColor(static_cast<int>(p[0] * 255), static_cast<int>(p[1] * 255), static_cast<int>(p[2] * 255), 255);
}
inline QImage colorDotImage(const QColor& c) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawEllipse(0, 0, 32, 32);
    return image;
}
inline const char* themeTextColor = "#c8c8c8";
#endif
