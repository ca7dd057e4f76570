#pragma once
// Limits a one-line box to a number of bytes of the text in GBK, as the column it is bound to
// counts them: an edit that would make the text longer is refused.

#include <QValidator>

namespace ardentia {

class GbkLengthValidator : public QValidator {
    Q_OBJECT
public:
    GbkLengthValidator(int maxBytes, QObject* parent = nullptr)
        : QValidator(parent), m_maxBytes(maxBytes) {}

    State validate(QString& input, int& position) const override;

private:
    int m_maxBytes;
};

} // namespace ardentia
