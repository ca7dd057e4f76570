/*
 * Binds one text box to one column of the site list. As a listener it refreshes the box from the
 * current record, its change handler moves the list into editing, and its focus-out filter writes
 * the text back. m_modified is set by typing and keeps show() from overwriting the box. m_showing
 * marks text the link sets itself, so that text is not taken for typing.
 */
#include "siteedit/DBFieldLink.h"

#include "shell/MessageBox.h"
#include "siteedit/GbkLengthValidator.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <exception>

namespace ardentia {

DBFieldLink::DBFieldLink(SiteDataset& list, SiteColumn field, QWidget* box)
    : QObject(box), m_list(&list), m_field(field), m_box(box) {
    list.addListener(this);
    box->installEventFilter(this);
}

DBFieldLink::DBFieldLink(SiteDataset& list, SiteColumn field, QLineEdit* box)
    : DBFieldLink(list, field, static_cast<QWidget*>(box)) {
    m_line = box;
    // textChanged, not textEdited: a text set without key presses (an accessibility tool, an
    // input method, a program) counts as much as typing.
    connect(box, &QLineEdit::textChanged, this, [this] {
        if (!m_showing)
            changed();
    });
    // Called only here, after m_line is set, because boxText reads it.
    show();
}

DBFieldLink::DBFieldLink(SiteDataset& list, SiteColumn field, QPlainTextEdit* box)
    : DBFieldLink(list, field, static_cast<QWidget*>(box)) {
    m_memo = box;
    connect(box, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing)
            changed();
    });
    show();
}

DBFieldLink::~DBFieldLink() {
    m_list->removeListener(this);
}

QString DBFieldLink::boxText() const {
    return m_line ? m_line->text() : m_memo->toPlainText();
}

void DBFieldLink::setBoxText(const QString& text) {
    // An equal text is left alone, so no change signal fires.
    if (text == boxText())
        return;
    m_showing = true;
    if (m_line)
        m_line->setText(text);
    else
        m_memo->setPlainText(text);
    m_showing = false;
}

void DBFieldLink::changed() {
    m_modified = true;
    const DatasetState state = m_list->state();
    if (state == DatasetState::Editing || state == DatasetState::Inserting)
        return;
    try {
        m_list->edit();
    } catch (const std::exception& error) {
        // Nothing to edit (a closed or empty list): the text cannot go anywhere.
        m_modified = false;
        MessageBox::Error(m_box, QString::fromUtf8(error.what()));
        show();
    }
}

void DBFieldLink::updateRecord() {
    if (!m_modified)
        return;
    const DatasetState state = m_list->state();
    if (state != DatasetState::Editing && state != DatasetState::Inserting)
        m_list->edit();
    // Example: with a limit of 4, "ab中文" takes 6 GBK bytes and is written as "ab中"; setBoxText
    // then shows the cut text.
    const QString text = m_maxGbkLength > 0 ? CutToGbkLength(boxText(), m_maxGbkLength) : boxText();
    const QByteArray utf8 = text.toUtf8();
    m_list->setFieldText(m_field, std::string_view(utf8.constData(), utf8.size()));
    m_modified = false;
    setBoxText(text);
}

void DBFieldLink::show() {
    if (m_modified)
        return;
    QString text;
    if (m_list->isOpen() && m_list->currentRow() >= 0) {
        if (const auto value = m_list->value(m_list->currentRow(), m_field))
            text = QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
    }
    setBoxText(text);
}

bool DBFieldLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_box && event->type() == QEvent::FocusOut) {
        try {
            updateRecord();
        } catch (const std::exception& error) {
            MessageBox::Error(m_box, QString::fromUtf8(error.what()));
        }
    }
    // The event is still passed on, so the focus leaves even when writing failed.
    return QObject::eventFilter(watched, event);
}

void DBFieldLink::rowChanged(int row) {
    // A change to another row does not touch this box.
    if (row == m_list->currentRow())
        show();
}

void DBFieldLink::reset() {
    // Typing not yet written is dropped, and the box shows the reset record.
    m_modified = false;
    show();
}

void DBFieldLink::currentChanged(int) {
    m_modified = false;
    show();
}

void DBFieldLink::stateChanged(DatasetState state) {
    // Stored or cancelled: what the box holds is the record's value again, or must become it.
    if (state == DatasetState::Browsing || state == DatasetState::Inactive) {
        m_modified = false;
        show();
    }
}

} // namespace ardentia
