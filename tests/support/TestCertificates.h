// SPDX-License-Identifier: MIT
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A certificate with its private key, as a server presents it.
struct TestIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// A throw-away certificate authority and server identities, made with openssl in
// a temporary directory for one test run. Nothing here is trusted outside the
// clients that a test hands the authority to.
class TestCertificates final {
public:
    // extraAddresses and extraNames: further IP addresses and host names that the
    // localhost identity names.
    explicit TestCertificates(const QStringList &extraAddresses = {}, const QStringList &extraNames = {});

    // Empty when every certificate was made; otherwise what went wrong.
    QString error() const { return m_error; }

    QSslCertificate authority() const { return m_authority; }
    // The authority as a PEM file, for tools such as curl.
    QString authorityPath() const;
    // The localhost identity's certificate and key as PEM files, for servers of other make.
    QString localhostCertificatePath() const;
    QString localhostKeyPath() const;
    // Signed by the authority for 127.0.0.1, localhost and the extra addresses and names.
    TestIdentity localhost() const { return m_localhost; }
    // Signed by the authority for another host name only.
    TestIdentity otherHost() const { return m_otherHost; }
    // Self-signed for 127.0.0.1 and localhost: signed by no authority the client knows.
    TestIdentity stranger() const { return m_stranger; }

private:
    bool run(const QStringList &arguments);
    bool writeFile(const QString &name, const QByteArray &contents);
    TestIdentity signedIdentity(const QString &name, const QString &subjectAltName);
    TestIdentity readIdentity(const QString &name);

    QTemporaryDir m_directory;
    QString m_error;
    QSslCertificate m_authority;
    TestIdentity m_localhost;
    TestIdentity m_otherHost;
    TestIdentity m_stranger;
};
