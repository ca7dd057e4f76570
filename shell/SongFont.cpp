/*
 * Builds a font with a list of families that Qt tries in order, the Song face first under both of
 * its names.
 */
#include "shell/SongFont.h"

#include <QStringList>

namespace ardentia {

QFont SongFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace ardentia
