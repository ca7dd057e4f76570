#include "siteedit/GbkLengthValidator.h"

#include "text/Gbk.h"
#include "text/GbkCut.h"

namespace ardentia {

namespace {

std::string ToGbk(QStringView text) {
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace

QValidator::State GbkLengthValidator::validate(QString& input, int& position) const {
    return GbkLength(input) <= m_maxBytes ? Acceptable : Invalid;
}

qsizetype GbkLength(const QString& text) {
    return static_cast<qsizetype>(ToGbk(text).size());
}

QString CutToGbkLength(const QString& text, qsizetype maxBytes) {
    const std::string gbk = ToGbk(text);
    if (gbk.size() <= static_cast<std::size_t>(maxBytes))
        return text;
    // The store's cut says how many bytes stay; every character gives one or two whole bytes of
    // them, so the characters are counted off until those bytes are used up.
    const std::size_t keep = CutGbkText(gbk, static_cast<std::size_t>(maxBytes)).size();
    std::size_t used = 0;
    qsizetype at = 0;
    while (at < text.size() && used < keep) {
        const qsizetype width = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        used += ToGbk(QStringView(text).mid(at, width)).size();
        at += width;
    }
    return text.left(at);
}

} // namespace ardentia
