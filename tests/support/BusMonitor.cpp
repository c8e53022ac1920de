// SPDX-License-Identifier: MIT
#include "support/BusMonitor.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

// Runs busctl as a child process that logs a bus's traffic to a file, and answers questions about
// the messages from that file. A successful start() comes first: it sets the log's path and waits
// until the monitor is attached. After that messages() parses the whole log anew at each call, and
// calls() and replyTo() filter its result, so they see only what has been logged by then.
// Destruction sends SIGTERM and kills the process if it has not ended after five seconds.
BusMonitor::~BusMonitor()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool BusMonitor::start(const QString &address, const QString &logFile)
{
    m_logFile = logFile;
    m_process = std::make_unique<QProcess>();
    m_process->setStandardOutputFile(logFile);
    m_process->setStandardErrorFile(logFile + QStringLiteral(".err"));
    // Has the kernel end the monitor if the test dies without running the destructor; the setting
    // survives the exec of stdbuf and then of busctl.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Line-buffered, so that each message is in the file as soon as it is seen.
    m_process->start(QStringLiteral("stdbuf"),
        {QStringLiteral("-oL"), QStringLiteral("busctl"), QStringLiteral("--address=") + address,
            QStringLiteral("monitor"), QStringLiteral("--json=short")});
    if (!m_process->waitForStarted(10000))
        return false;
    // busctl says so on standard error once the bus has made it a monitor.
    return QTest::qWaitFor(
        [this] {
            QFile err(m_logFile + QStringLiteral(".err"));
            return m_process->state() == QProcess::Running && err.open(QIODevice::ReadOnly)
                && err.readAll().contains("Monitoring");
        },
        10000);
}

QList<QJsonObject> BusMonitor::messages() const
{
    QList<QJsonObject> messages;
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    while (!file.atEnd()) {
        // A last line that is only half written does not parse and is skipped; a later call reads
        // it whole.
        const QJsonDocument document = QJsonDocument::fromJson(file.readLine());
        if (document.isObject())
            messages.append(document.object());
    }
    return messages;
}

QList<QJsonObject> BusMonitor::calls(const QString &member, const QString &sender) const
{
    QList<QJsonObject> calls;
    for (const QJsonObject &message : messages()) {
        // An empty sender matches calls from anyone.
        if (message.value(QLatin1String("type")) == QLatin1String("method_call")
            && message.value(QLatin1String("member")) == member
            && (sender.isEmpty() || message.value(QLatin1String("sender")) == sender))
            calls.append(message);
    }
    return calls;
}

std::optional<QJsonObject> BusMonitor::replyTo(const QJsonObject &call) const
{
    for (const QJsonObject &message : messages()) {
        // Cookies are counted per connection, so two clients can both have a call with cookie 5;
        // the destination tells their replies apart. Errors count as replies too, since any type
        // but method_call passes.
        if (message.value(QLatin1String("type")) != QLatin1String("method_call")
            && message.value(QLatin1String("reply_cookie")) == call.value(QLatin1String("cookie"))
            && message.value(QLatin1String("destination")) == call.value(QLatin1String("sender")))
            return message;
    }
    return std::nullopt;
}
