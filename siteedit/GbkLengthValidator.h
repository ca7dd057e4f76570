#pragma once
// The byte limit of a box whose column counts bytes of the text in GBK: a validator that refuses
// an edit making the text longer, and the cut that holds the limit for a text that came in some
// other way (set by a program, an input method or an accessibility tool, which no validator sees).

#include <QString>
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

// The number of bytes text takes in GBK (a character GBK cannot hold counts as its "?").
qsizetype GbkLength(const QString& text);

// The longest start of text that takes at most maxBytes bytes in GBK, cut between characters as
// the store cuts its GBK texts: a double-byte character that would not fit whole is dropped.
QString CutToGbkLength(const QString& text, qsizetype maxBytes);

} // namespace ardentia
