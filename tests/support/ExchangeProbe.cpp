// SPDX-License-Identifier: MIT
#include "support/ExchangeProbe.h"

#include <QCoreApplication>
#include <QThread>

// Sends one GET through a transport and gathers what its callbacks deliver in a record that the
// caller can watch. Both callbacks share ownership of the record, so it stays valid after this
// function's client and operation have gone. Callbacks are counted, not just flagged, so a second
// one shows.
std::shared_ptr<ExchangeRecord> startExchange(
    platform::HTTPTransport &transport, const QUrl &base, const QString &path)
{
    auto record = std::make_shared<ExchangeRecord>();
    const auto onMainThread
        = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); };
    platform::HTTPClient client(transport, base);
    auto operation = client.JSONRequestOperationWithRequest(
        client.requestWithMethod("GET", path),
        [record, onMainThread](const platform::HTTPRequest &request, const platform::HTTPResponse &response,
            const std::optional<QJsonDocument> &answer) {
            ++record->successes;
            // Once false, this stays false: one callback off the main thread marks the whole
            // record.
            record->allOnMainThread = record->allOnMainThread && onMainThread();
            record->request = request;
            record->response = response;
            record->answer = answer;
        },
        [record, onMainThread](const platform::HTTPRequest &request, const platform::HTTPResponse &response,
            const platform::HTTPError &error, const std::optional<QJsonDocument> &) {
            ++record->failures;
            record->allOnMainThread = record->allOnMainThread && onMainThread();
            record->request = request;
            record->response = response;
            record->error = error.localizedDescription;
        });
    operation.start();
    return record;
}
