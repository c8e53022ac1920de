// SPDX-License-Identifier: MIT
#include "support/TLSFront.h"

#include "support/ToolRun.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

// Blocks for up to 30 seconds until the script prints its port. On failure m_port stays 0 and
// m_error is set.
TLSFront::TLSFront(const QString &chainPath, const QString &keyPath, quint16 upstreamPort, int tickets)
{
    // The script's errors go straight to the test's own standard error, which leaves standard
    // output to the lines parsed here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"),
        {QStringLiteral(SKYLAMP_TLS_FRONT_SCRIPT), QStringLiteral("--chain"), chainPath,
            QStringLiteral("--key"), keyPath, QStringLiteral("--upstream"), QString::number(upstreamPort),
            QStringLiteral("--tickets"), QString::number(tickets)});
    // Nothing has turned an event loop yet, so the blocking waits see every byte.
    QDeadlineTimer deadline(30000);
    while (m_port == 0 && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype end = m_buffer.indexOf('\n');
        // A read may end in the middle of a line; the piece waits in m_buffer for the rest.
        if (end < 0)
            continue;
        const QByteArray line = m_buffer.left(end).trimmed();
        m_buffer.remove(0, end + 1);
        // "port 43127" gives 43127: the number starts after the five characters of the prefix.
        if (line.startsWith("port "))
            m_port = quint16(line.mid(5).toUInt());
    }
    if (m_port == 0) {
        m_error = QStringLiteral("tls_front.py did not start listening: %1").arg(m_process.errorString());
        return;
    }
    // Connected only now because waitForReadyRead() emits this signal too, and readLines() would
    // have consumed the port line.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &TLSFront::readLines);
}

TLSFront::~TLSFront()
{
    // Waiting for the process to end can still deliver output, which must not reach readLines() on
    // an object being destroyed.
    disconnect(&m_process, nullptr, this, nullptr);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        processEnds(m_process, 10000);
    }
}

QUrl TLSFront::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void TLSFront::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    // Takes every complete line and leaves an unfinished tail in m_buffer for the next call.
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (auto tally = handleLine(line))
            m_lastTally = tally;
    }
}

// A connection record is appended to m_connections and yields no tally. A line that is not JSON
// parses to an empty object and is ignored.
std::optional<TLSFront::Tally> TLSFront::handleLine(const QByteArray &line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.contains(QLatin1String("connection"))) {
        const QJsonObject record = object.value(QLatin1String("connection")).toObject();
        Connection connection;
        connection.resumed = record.value(QLatin1String("resumed")).toBool();
        connection.version = record.value(QLatin1String("version")).toString();
        // Read as a double because toInt() would not hold byte counts past 2147483647; a double is
        // exact up to 2^53.
        connection.received = qint64(record.value(QLatin1String("received")).toDouble());
        connection.sent = qint64(record.value(QLatin1String("sent")).toDouble());
        connection.error = record.value(QLatin1String("error")).toString();
        m_connections.append(connection);
        return std::nullopt;
    }
    if (!object.contains(QLatin1String("tally")))
        return std::nullopt;
    const QJsonObject record = object.value(QLatin1String("tally")).toObject();
    Tally tally;
    tally.received = qint64(record.value(QLatin1String("received")).toDouble());
    tally.sent = qint64(record.value(QLatin1String("sent")).toDouble());
    tally.connections = record.value(QLatin1String("connections")).toInt();
    tally.resumed = record.value(QLatin1String("resumed")).toInt();
    tally.open = record.value(QLatin1String("open")).toInt();
    tally.failed = record.value(QLatin1String("failed")).toInt();
    return tally;
}

std::optional<TLSFront::Tally> TLSFront::tally(int timeoutMs)
{
    // Lines already waiting are handled before the reset, so an older tally among them is not
    // taken for the answer.
    readLines();
    m_lastTally.reset();
    m_process.write("tally\n");
    QDeadlineTimer deadline(timeoutMs);
    // The wait itself emits the signal that runs readLines(), so m_lastTally may be set before the
    // explicit call below.
    while (!m_lastTally && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        readLines();
    }
    // Hands the tally over and clears it; after a timeout or the script's exit the result is
    // empty.
    return std::exchange(m_lastTally, std::nullopt);
}
