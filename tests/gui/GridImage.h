#pragma once
// Reading a rendered grid: the background and the text ("ink") of a cell, found in an image of
// the grid's viewport.

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace ardentia::test {

// The commonest colour in the rectangle: the cell's background.
inline QRgb BackgroundOf(const QImage& image, const QRect& rect) {
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFFu];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            best = colour;
            most = count;
        }
    }
    return best;
}

inline int Distance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// The pixel of the rectangle farthest from its background: the core of a glyph stroke, drawn in
// the text's own colour. nullopt when the rectangle holds no text.
inline std::optional<QColor> InkOf(const QImage& image, const QRect& rect) {
    const QRgb background = BackgroundOf(image, rect);
    QRgb ink = background;
    int farthest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFFu;
            const int distance = Distance(pixel, background);
            if (distance > farthest) {
                farthest = distance;
                ink = pixel;
            }
        }
    if (farthest < 40)
        return std::nullopt;
    return QColor(ink);
}

// The leftmost column of the rectangle holding a pixel clearly apart from the background; -1
// when there is none.
inline int FirstInkColumn(const QImage& image, const QRect& rect) {
    const QRgb background = BackgroundOf(image, rect);
    for (int x = rect.left(); x <= rect.right(); ++x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (Distance(image.pixel(x, y) & 0xFFFFFFu, background) >= 60)
                return x;
    return -1;
}

// Whether the text of the rectangle is drawn with the pen: the pixel farthest from the background
// lies on the line from the background to the pen (smoothing mixes the two), well away from the
// background.
inline testing::AssertionResult InkIs(const QImage& image, const QRect& rect, const QColor& pen) {
    const auto ink = InkOf(image, rect);
    if (!ink)
        return testing::AssertionFailure() << "no text drawn";
    const QRgb background = BackgroundOf(image, rect);
    const int b[3] = {qRed(background), qGreen(background), qBlue(background)};
    const int e[3] = {pen.red(), pen.green(), pen.blue()};
    const int p[3] = {ink->red(), ink->green(), ink->blue()};
    int widest = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(e[i] - b[i]) > std::abs(e[widest] - b[widest]))
            widest = i;
    const std::string seen = "ink " + ink->name().toStdString() + " on " +
                             QColor(background).name().toStdString() + ", pen " +
                             pen.name().toStdString();
    if (e[widest] == b[widest])
        return testing::AssertionFailure() << "pen and background alike: " << seen;
    const double t = double(p[widest] - b[widest]) / (e[widest] - b[widest]);
    if (t < 0.6)
        return testing::AssertionFailure() << "too faint: " << seen;
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - (b[i] + t * (e[i] - b[i]))) > 16)
            return testing::AssertionFailure() << "another colour: " << seen;
    return testing::AssertionSuccess() << seen;
}

} // namespace ardentia::test
