#pragma once
// A small accessibility client for tests: it reads a program's widgets over AT-SPI (D-Bus) the way
// a screen reader does, one blocking call after another, on a connection of its own to the
// accessibility bus. Used from a thread of its own: every call blocks until the program answers.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

namespace ardentia::test {

class AtSpiProbe {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to the accessibility bus that the session bus names (org.a11y.Bus). Check
    // connected() and error().
    AtSpiProbe();
    ~AtSpiProbe();
    AtSpiProbe(const AtSpiProbe&) = delete;
    AtSpiProbe& operator=(const AtSpiProbe&) = delete;

    bool connected() const { return m_connected; }
    const QString& error() const { return m_error; }

    // Finds the program of process pid on the bus (its application root). False when it is not
    // there (yet).
    bool findApplication(qint64 pid);
    // The path of the first widget with this role name ("table", "status bar") under the
    // application, searched breadth first without going into tables; empty when there is none.
    QString find(const QString& roleName, const QString& name = {});

    // Asks the widget to do its first action (a button's press) without waiting for the answer;
    // answered() tells when the program has answered.
    void press(const QString& path);
    bool pressAnswered() const;

    // What a screen reader reads of a table row: each cell's name, column by column.
    QStringList readRow(const QString& table, int row, int columns);
    // The names of a widget's children (a status bar's panels).
    QStringList readChildren(const QString& path);

    // One widget as a screen reader meets it.
    struct Node {
        QString path;
        QString role;
        QString name;
        bool focusable = false;
        bool showing = false;
        int depth = 0;
    };
    // Every widget under the application, depth first, without going into tables (a table is
    // listed, its cells are not).
    std::vector<Node> walk();
    // Does the widget's action of this (untranslated) name, e.g. "Toggle", "Press"; false when
    // it has none such.
    bool doAction(const QString& path, const QString& actionName);
    // A table's rows and columns as the Table interface counts them; -1 when it cannot be read.
    int tableRows(const QString& table);
    int tableColumns(const QString& table);

    // Each call's time from sending to its answer, since the last take.
    std::vector<Clock::duration> takeCallTimes();

private:
    struct Reference {
        QString bus;
        QString path;
    };
    std::optional<QList<QVariant>> call(const QString& path, const QString& interface,
                                        const QString& method, const QVariantList& arguments = {});
    QString name(const QString& path);
    QString roleName(const QString& path);
    QVariant property(const QString& path, const QString& interface, const QString& name);
    void walkFrom(const QString& path, int depth, std::vector<Node>& nodes);
    std::vector<Reference> children(const QString& path);

    QString m_connectionName;
    QDBusConnection m_bus;
    QString m_application; // the program's unique name on the bus
    bool m_connected = false;
    QString m_error;
    std::vector<Clock::duration> m_callTimes;
    std::optional<QDBusPendingCall> m_press;
};

} // namespace ardentia::test
