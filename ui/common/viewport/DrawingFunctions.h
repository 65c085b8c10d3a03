#pragma once
// Small drawing helpers shared by panels and dialogs: conversions between
// QColor and plain colour triples, round colour icons, the "none" sign over an
// icon, captions on images, text as a filled path (charts), name-to-int maps as
// QVariantMaps, and the theme's text colour.
//
// Colour triples of floats are red, green, blue in [0, 1] (the Point layout);
// triples of ints are 0 to 255.
#include <QColor>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <array>
#include <map>
#include <string>

class QPainter;

using ColorTriple = std::array<float, 3>;
using ColorTripleInt = std::array<int, 3>;

ColorTriple colorToPoint(const QColor& c);
ColorTripleInt fromQColor(const QColor& c);
// Each component times 255, truncated (0.999 gives 254); alpha 255.
QColor pointToColor(const ColorTriple& p);
QColor pointToColor(const float* p);
QColor toQColor(const ColorTripleInt& c);

// A 32 x 32 ARGB icon, transparent, with a filled circle of the colour.
QImage colorDotImage(const ColorTripleInt& c);
QImage colorDotImage(const QColor& c);

// A black circle with a diagonal bar painted over the image (the "none" sign of
// colour buttons); the pen is 2, 4 or 16 pixels wide with the image's width.
QImage drawNoSign(QImage image);
// The text centred in the image, black bold Courier 18 pt.
QImage drawTextOnImage(QImage image, const QString& text);
// Text drawn as a filled path. alignment 132 centres on x, 2 ends at x, any
// other value starts at x (y is the baseline). A non-zero rotation turns the
// text to run upwards.
void drawTextPath(QPainter* painter, const QString& text, int x, int y, int pointSize, const QColor& colour,
                  int alignment, bool bold, double rotation, double offsetX, double offsetY);

QVariantMap toVariantMap(const std::map<std::string, int>& m);
std::map<std::string, int> fromVariantMap(const QVariantMap& m);

// Colour name for text on the themed background: "#c8c8c8" after
// setThemeTextColor("dark"), "#000000" before and for every other theme.
// Set once at start-up from the GUI thread, read by widgets afterwards.
extern const char* themeTextColor;
void setThemeTextColor(const char* theme);
// The on-screen text colour of the viewports that goes with the theme (grey
// 200/255 for "dark", black otherwise), as floats.
extern float viewportTextColor[3];
// Installs setThemeTextColor and the viewport text colour as the settings
// registry's theme handler; the program calls it before the registry runs.
void installThemeHandler();
