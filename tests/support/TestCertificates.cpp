// SPDX-License-Identifier: MIT
#include "support/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {

// -nodes leaves the key without a passphrase, so nothing prompts for one. readIdentity() parses
// keys as elliptic-curve keys, so another key type here needs a change there.
const QStringList kNewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

} // namespace

// The authority comes first because signedIdentity() signs with its ca.pem and ca.key. After a
// failure m_error is set, run() refuses further work, and the identities not yet made stay empty.
TestCertificates::TestCertificates(const QStringList &extraAddresses, const QStringList &extraNames)
{
    if (!m_directory.isValid()) {
        m_error = QStringLiteral("no temporary directory: %1").arg(m_directory.errorString());
        return;
    }
    // The file names are relative, as run() works inside the temporary directory. CA:TRUE and
    // keyCertSign are what let a verifier accept this certificate as an issuer.
    const bool authorityMade = run(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey
        + QStringList {QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
            QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-subj"),
            QStringLiteral("/CN=Skylamp Test CA"), QStringLiteral("-addext"),
            QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (!authorityMade)
        return;
    // Only the certificate is kept in memory; the authority's key stays in its file for the
    // signing below.
    m_authority = readIdentity(QStringLiteral("ca")).certificate;

    QString localNames = QStringLiteral("IP:127.0.0.1,DNS:localhost");
    for (const QString &address : extraAddresses)
        localNames += QStringLiteral(",IP:") + address;
    for (const QString &name : extraNames)
        localNames += QStringLiteral(",DNS:") + name;
    m_localhost = signedIdentity(QStringLiteral("localhost"), localNames);
    m_otherHost = signedIdentity(QStringLiteral("other"), QStringLiteral("DNS:other.invalid"));

    // The opposite case: the names fit, but the certificate is self-signed, so trusting the test
    // authority does not make it valid.
    const bool strangerMade = run(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + kNewKey
        + QStringList {QStringLiteral("-keyout"), QStringLiteral("stranger.key"), QStringLiteral("-out"),
            QStringLiteral("stranger.pem"), QStringLiteral("-days"), QStringLiteral("7"),
            QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
    if (strangerMade)
        m_stranger = readIdentity(QStringLiteral("stranger"));
}

QString TestCertificates::authorityPath() const
{
    return m_directory.filePath(QStringLiteral("ca.pem"));
}

// signedIdentity() derives this file name from "localhost". The file holds the leaf alone and goes
// away with the temporary directory.
QString TestCertificates::localhostCertificatePath() const
{
    return m_directory.filePath(QStringLiteral("localhost.pem"));
}

QString TestCertificates::localhostKeyPath() const
{
    return m_directory.filePath(QStringLiteral("localhost.key"));
}

bool TestCertificates::run(const QStringList &arguments)
{
    // The first error sticks: later steps fail at once and do not overwrite the message that
    // explains them.
    if (!m_error.isEmpty())
        return false;
    QProcess openssl;
    openssl.setWorkingDirectory(m_directory.path());
    // openssl reports its errors on standard error; merged, they end up in m_error through
    // readAll().
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when openssl could not be started. The exit code means
    // something only after a normal exit.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                          QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(m_directory.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// Works in three steps: the extensions file, then a new key with its signing request, then the
// certificate signed by the authority. It returns an empty identity as soon as one fails.
TestIdentity TestCertificates::signedIdentity(const QString &name, const QString &subjectAltName)
{
    // The extensions are given at signing time because openssl x509 -req does not by default take
    // them over from the request.
    const QByteArray extensions = "basicConstraints=CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n"
                                  "subjectAltName="
        + subjectAltName.toLatin1() + "\n";
    // -CAcreateserial makes the authority's serial number file when there is none yet, so the
    // first signing needs no preparation.
    const bool made = writeFile(name + QStringLiteral(".ext"), extensions)
        && run(QStringList {QStringLiteral("req"), QStringLiteral("-new")} + kNewKey
            + QStringList {QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name})
        && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-extfile"),
            name + QStringLiteral(".ext"), QStringLiteral("-out"), name + QStringLiteral(".pem")});
    if (!made)
        return TestIdentity();
    return readIdentity(name);
}

TestIdentity TestCertificates::readIdentity(const QString &name)
{
    QFile certificateFile(m_directory.filePath(name + QStringLiteral(".pem")));
    QFile keyFile(m_directory.filePath(name + QStringLiteral(".key")));
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the %1 identity").arg(name);
        return TestIdentity();
    }
    // Qt reports unreadable PEM by a null certificate or key and not by an error, hence the check
    // that follows. The identity is returned even then, so callers have to look at m_error.
    TestIdentity identity {QSslCertificate(certificateFile.readAll(), QSsl::Pem),
        QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    if (identity.certificate.isNull() || identity.key.isNull())
        m_error = QStringLiteral("Qt cannot read the %1 identity").arg(name);
    return identity;
}
