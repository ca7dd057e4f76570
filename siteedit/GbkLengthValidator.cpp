#include "siteedit/GbkLengthValidator.h"

#include "text/Gbk.h"

namespace ardentia {

QValidator::State GbkLengthValidator::validate(QString& input, int& position) const {
    const QByteArray utf8 = input.toUtf8();
    const std::string gbk = Utf8ToGbk(std::string_view(utf8.constData(), utf8.size()));
    return gbk.size() <= static_cast<std::size_t>(m_maxBytes) ? Acceptable : Invalid;
}

} // namespace ardentia
