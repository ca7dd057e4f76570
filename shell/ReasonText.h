#pragma once
// A failure's reason as the desktop shows it: in Chinese (see check/ChineseReason.h).

#include "check/ChineseReason.h"

#include <QString>
#include <string_view>

namespace ardentia {

inline QString ReasonText(std::string_view reason) {
    return QString::fromStdString(ChineseReason(reason));
}

inline QString ReasonText(const QString& reason) {
    return ReasonText(reason.toStdString());
}

} // namespace ardentia
