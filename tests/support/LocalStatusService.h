// SPDX-License-Identifier: MIT
#pragma once

#include "support/ConnectProxy.h"
#include "support/HTTPSTestServer.h"
#include "support/TestCertificates.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The status service for an unchanged skylamp binary on the test's own network: an HTTPS
// server on 127.0.0.1 with a certificate for the status host from a test authority, behind
// an HTTP proxy that tunnels the status host to it. Skylamp reaches it with environment()
// and trusts it where authorities() lies over the system's certificates
// (TraySession::startSkylampTrusting). Lives on the thread it is made on.
class LocalStatusService final {
public:
    LocalStatusService();
    ~LocalStatusService();
    LocalStatusService(const LocalStatusService &) = delete;
    LocalStatusService &operator=(const LocalStatusService &) = delete;

    // Empty once the server and the proxy listen; otherwise what went wrong.
    QString error() const { return m_error; }
    // From now on each status request gets an answer with this status and message
    // (statusAnswer(), dated now).
    void answer(const QString &status, const QString &message);
    const QList<TestRequest> &requests() const { return m_server->requests(); }
    // The proxy variables that lead Skylamp's checks here, and no other.
    QProcessEnvironment environment() const;
    // A directory holding the test authority alone, hashed as OpenSSL looks it up.
    QString authorities() const { return m_authorities.path(); }

private:
    TestCertificates m_certificates;
    QTemporaryDir m_authorities;
    std::unique_ptr<HTTPSTestServer> m_server;
    std::unique_ptr<ConnectProxy> m_proxy;
    TestReply m_reply;
    QString m_error;
};
