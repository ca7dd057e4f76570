#pragma once
// The trimming rule of the whole program, on a QString: leading and trailing characters of code 32
// or less go.

#include <QString>

namespace ardentia {

inline QString TrimControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace ardentia
