// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace platform::linux_impl {

// Undoes the Content-Encoding of a response body as its bytes arrive: identity passes them
// on, gzip and deflate are inflated with zlib. What it gives back is held to a limit that
// counts the decoded bytes, so that a small body that inflates to a vast one stops as soon
// as it passes the limit, and no more of it is inflated.
class ContentDecoder final {
public:
    enum class State {
        Decoding, // every byte so far decoded, the body within the limit
        TooLarge, // the decoded body passed the limit
        Failed, // the body is not in its encoding, or the encoding is one this does not read
    };

    // The encodings a request may offer, as its Accept-Encoding value.
    static QByteArray acceptedEncodings();

    // contentEncoding is the response's Content-Encoding value, empty when it had none.
    ContentDecoder(const QByteArray &contentEncoding, qsizetype limit);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder &) = delete;
    ContentDecoder &operator=(const ContentDecoder &) = delete;

    // Decodes the next bytes of the body onto body, which holds what came before. Past
    // Decoding nothing more is taken; body then holds an unfinished part and is not the answer.
    State add(QByteArrayView bytes, QByteArray &body);
    // The body has ended: a compressed one that stopped before its end fails. A body with
    // no bytes at all is empty in every encoding, as a 304's or a 204's is.
    State finish();
    State state() const { return m_state; }
    // Why decoding failed, for the user; empty unless the state is Failed.
    QString error() const { return m_error; }

private:
    enum class Format { Identity, Gzip, Deflate, Unknown };
    struct Inflater;

    State addCompressed(QByteArrayView bytes, QByteArray &body);
    State fail();

    Format m_format = Format::Identity;
    QByteArray m_encodingName;
    qsizetype m_limit = 0;
    State m_state = State::Decoding;
    QString m_error;
    bool m_started = false;
    // Deflate: the first bytes, held until the two of a zlib header tell zlib from raw deflate.
    QByteArray m_head;
    std::unique_ptr<Inflater> m_inflater;
};

} // namespace platform::linux_impl
