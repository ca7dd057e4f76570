/*
 * Reads a running program's accessibility tree over AT-SPI on a D-Bus connection of its own. The
 * constructor asks the session bus for the accessibility bus address and connects under a unique
 * name. findApplication then picks the program's unique bus name by process id, and every later
 * query is sent to that name through call, which blocks, times each attempt and yields nothing on
 * any non-reply. name, roleName, children and property turn such failures into empty values, and
 * find, walk, readRow and doAction build on them. press alone sends without waiting and keeps the
 * pending call for pressAnswered.
 */
#include "AtSpiProbe.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>
#include <deque>

namespace ardentia::test {

namespace {

// Each application exposes its root accessible at this path; find and walk start from it, and
// findApplication checks its role.
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Shared by every blocking call and by press, so a slow answer is waited for and timed rather than
// turned into a failure.
constexpr int kCallTimeoutMs = 120000; // a run may hold an answer back for its whole length

// An error reply, the five-second timeout or an empty answer all give an empty string, which the
// constructor reports as no accessibility bus.
QString AccessibilityBusAddress() {
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

} // namespace

// The UUID gives each probe its own named connection, so the destructor drops only this one. On
// the early return m_connected stays false, so connected() and error() report the failure.
AtSpiProbe::AtSpiProbe()
    : m_connectionName(QStringLiteral("atspi-probe-") + QUuid::createUuid().toString()),
      m_bus(QStringLiteral("none")) {
    const QString address = AccessibilityBusAddress();
    if (address.isEmpty()) {
        m_error = QStringLiteral("no accessibility bus on the session bus (org.a11y.Bus)");
        return;
    }
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    m_connected = m_bus.isConnected();
    if (!m_connected)
        m_error = QStringLiteral("cannot connect to the accessibility bus: ") +
                  m_bus.lastError().message();
}

AtSpiProbe::~AtSpiProbe() {
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Only unique names (starting with ':') other than the probe's own are tried. m_application must
// be set before roleName, because call addresses that name; it is cleared at the end so a
// candidate that failed the role check is not kept.
bool AtSpiProbe::findApplication(qint64 pid) {
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return false;
    const QStringList names = bus->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1Char(':')) || name == m_bus.baseService())
            continue;
        if (bus->servicePid(name).value() != static_cast<uint>(pid))
            continue;
        m_application = name;
        if (roleName(kRoot) == QStringLiteral("application"))
            return true;
    }
    m_application.clear();
    return false;
}

// Elapsed time is appended even for error or timed-out replies, so takeCallTimes sees every
// attempt; only a proper method reply yields arguments.
std::optional<QList<QVariant>> AtSpiProbe::call(const QString& path, const QString& interface,
                                                const QString& method,
                                                const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_application, path, interface, method);
    message.setArguments(arguments);
    const Clock::time_point sent = Clock::now();
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, kCallTimeoutMs);
    m_callTimes.push_back(Clock::now() - sent);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply.arguments();
}

// Properties.Get wraps the value in a D-Bus variant, unwrapped before toString; a failure reads
// the same as an unnamed widget.
QString AtSpiProbe::name(const QString& path) {
    const auto reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (!reply || reply->isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply->constFirst()).variant().toString();
}

QString AtSpiProbe::roleName(const QString& path) {
    const auto reply = call(path, kAccessible, QStringLiteral("GetRoleName"));
    return reply && !reply->isEmpty() ? reply->constFirst().toString() : QString();
}

// The reply is an array of (bus name, object path) structures; a failed reply gives an empty list,
// which ends find's and walkFrom's descent there.
std::vector<AtSpiProbe::Reference> AtSpiProbe::children(const QString& path) {
    std::vector<Reference> found;
    const auto reply = call(path, kAccessible, QStringLiteral("GetChildren"));
    if (!reply || reply->isEmpty())
        return found;
    const QDBusArgument list = qvariant_cast<QDBusArgument>(reply->constFirst());
    list.beginArray();
    while (!list.atEnd()) {
        Reference child;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> child.bus >> childPath;
        list.endStructure();
        child.path = childPath.path();
        found.push_back(child);
    }
    list.endArray();
    return found;
}

// Each child is checked before any grandchild is queued, so the shallowest match wins. Tables are
// matched but never entered, and name() is only asked for once the role matches. Example: root has
// a window with a table and a status bar; find("status bar") queues the window, then returns the
// status bar without asking anything of the table's cells.
QString AtSpiProbe::find(const QString& wanted, const QString& wantedName) {
    std::deque<QString> queue{kRoot};
    while (!queue.empty()) {
        const QString path = queue.front();
        queue.pop_front();
        for (const Reference& child : children(path)) {
            const QString role = roleName(child.path);
            if (role == wanted && (wantedName.isNull() || name(child.path) == wantedName))
                return child.path;
            if (role != QStringLiteral("table"))
                queue.push_back(child.path);
        }
    }
    return {};
}

// A cell that cannot be fetched still takes its column as an empty string, so the list has exactly
// columns entries. The cell's bus name is read only to get past it; its name is asked of
// m_application.
QStringList AtSpiProbe::readRow(const QString& table, int row, int columns) {
    QStringList cells;
    for (int column = 0; column < columns; ++column) {
        const auto reply = call(table, QStringLiteral("org.a11y.atspi.Table"),
                                QStringLiteral("GetAccessibleAt"), {row, column});
        if (!reply || reply->isEmpty()) {
            cells << QString();
            continue;
        }
        const QDBusArgument cell = qvariant_cast<QDBusArgument>(reply->constFirst());
        QString bus;
        QDBusObjectPath path;
        cell.beginStructure();
        cell >> bus >> path;
        cell.endStructure();
        cells << name(path.path());
    }
    return cells;
}

QStringList AtSpiProbe::readChildren(const QString& path) {
    QStringList names;
    for (const Reference& child : children(path))
        names << name(child.path);
    return names;
}

// An invalid QVariant on failure lets tableRows and tableColumns tell an unreadable count (-1)
// from a real zero.
QVariant AtSpiProbe::property(const QString& path, const QString& interface, const QString& name) {
    const auto reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {interface, name});
    if (!reply || reply->isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply->constFirst()).variant();
}

// Preorder: a node is appended before its subtree, so its descendants follow it directly, one
// level deeper. Bit n of the state set is bit n % 32 of word n / 32: showing (24) is bit 24 of
// word 0. A missing or short reply leaves both flags false.
void AtSpiProbe::walkFrom(const QString& path, int depth, std::vector<Node>& nodes) {
    // AT-SPI's state set: two 32-bit words, a bit per state.
    constexpr int kFocusable = 11;
    constexpr int kShowing = 24;
    for (const Reference& child : children(path)) {
        Node node;
        node.path = child.path;
        node.role = roleName(child.path);
        node.name = name(child.path);
        node.depth = depth;
        if (const auto states = call(child.path, kAccessible, QStringLiteral("GetState"));
            states && !states->isEmpty()) {
            QList<uint> words;
            const QDBusArgument list = qvariant_cast<QDBusArgument>(states->constFirst());
            list >> words;
            const auto has = [&words](int state) {
                return words.size() > state / 32 && (words[state / 32] >> (state % 32)) & 1u;
            };
            node.focusable = has(kFocusable);
            node.showing = has(kShowing);
        }
        nodes.push_back(node);
        if (node.role != QStringLiteral("table"))
            walkFrom(child.path, depth + 1, nodes);
    }
}

std::vector<AtSpiProbe::Node> AtSpiProbe::walk() {
    std::vector<Node> nodes;
    walkFrom(kRoot, 0, nodes);
    return nodes;
}

// NActions reads as 0 when unavailable, so nothing is tried; otherwise the first index whose
// GetName matches is performed and DoAction's own boolean is returned.
bool AtSpiProbe::doAction(const QString& path, const QString& actionName) {
    const QString action = QStringLiteral("org.a11y.atspi.Action");
    const int count = property(path, action, QStringLiteral("NActions")).toInt();
    for (int i = 0; i < count; ++i) {
        const auto reply = call(path, action, QStringLiteral("GetName"), {i});
        if (!reply || reply->isEmpty() || reply->constFirst().toString() != actionName)
            continue;
        const auto done = call(path, action, QStringLiteral("DoAction"), {i});
        return done && !done->isEmpty() && done->constFirst().toBool();
    }
    return false;
}

int AtSpiProbe::tableRows(const QString& table) {
    const QVariant rows =
        property(table, QStringLiteral("org.a11y.atspi.Table"), QStringLiteral("NRows"));
    return rows.isValid() ? rows.toInt() : -1;
}

int AtSpiProbe::tableColumns(const QString& table) {
    const QVariant columns =
        property(table, QStringLiteral("org.a11y.atspi.Table"), QStringLiteral("NColumns"));
    return columns.isValid() ? columns.toInt() : -1;
}

// Action index 0 is sent without waiting; the pending call replaces any earlier one in m_press and
// is not recorded in m_callTimes.
void AtSpiProbe::press(const QString& path) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_application, path, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    message.setArguments({0});
    m_press = m_bus.asyncCall(message, kCallTimeoutMs);
}

// False until press has been called; then true once a reply, an error or the timeout has finished
// the call.
bool AtSpiProbe::pressAnswered() const {
    return m_press && m_press->isFinished();
}

// Leaves the list empty, so each take covers only the calls since the previous one.
std::vector<AtSpiProbe::Clock::duration> AtSpiProbe::takeCallTimes() {
    return std::exchange(m_callTimes, {});
}

} // namespace ardentia::test
