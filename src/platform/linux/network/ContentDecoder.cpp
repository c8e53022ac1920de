// SPDX-License-Identifier: MIT
#include "platform/linux/network/ContentDecoder.h"

#include <QCoreApplication>
#include <QList>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace platform::linux_impl {

namespace {

constexpr char kTranslationContext[] = "HTTPClient";

// The most that one call to inflate writes: a bomb is looked at this often.
constexpr qsizetype kInflateStep = 64 * 1024;

// Whether two bytes open a zlib stream (RFC 1950): deflate with a window zlib takes, and
// the check bits. Raw deflate, which some servers send as deflate, can open so only with a
// stored block that is not its last.
bool opensZlibStream(unsigned char method, unsigned char flags)
{
    return (method & 0x0f) == Z_DEFLATED && (method >> 4) <= 7 && ((method << 8) | flags) % 31 == 0;
}

} // namespace

struct ContentDecoder::Inflater {
    z_stream stream {};
    bool ready = false;
    // The last stream ended; with gzip, another member may follow.
    bool streamEnded = false;

    explicit Inflater(int windowBits) { ready = inflateInit2(&stream, windowBits) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
};

QByteArray ContentDecoder::acceptedEncodings()
{
    return QByteArrayLiteral("gzip, deflate");
}

ContentDecoder::ContentDecoder(const QByteArray &contentEncoding, qsizetype limit) : m_limit(limit)
{
    // Codings listed in the order they were applied; identity changes nothing. Only one
    // compression is read: two in turn are no server's way of sending a small answer.
    QList<QByteArray> codings;
    for (const QByteArray &coding : contentEncoding.split(',')) {
        const QByteArray name = coding.trimmed();
        if (!name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0)
            codings.append(name);
    }
    if (codings.isEmpty())
        return;
    m_encodingName = codings.size() == 1 ? codings.first() : contentEncoding.trimmed();
    if (codings.size() > 1)
        m_format = Format::Unknown;
    else if (m_encodingName.compare("gzip", Qt::CaseInsensitive) == 0
        || m_encodingName.compare("x-gzip", Qt::CaseInsensitive) == 0)
        m_format = Format::Gzip;
    else if (m_encodingName.compare("deflate", Qt::CaseInsensitive) == 0)
        m_format = Format::Deflate;
    else
        m_format = Format::Unknown;
}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::State ContentDecoder::add(QByteArrayView bytes, QByteArray &body)
{
    if (m_state != State::Decoding || bytes.isEmpty())
        return m_state;
    m_started = true;
    switch (m_format) {
    case Format::Identity:
        if (body.size() + bytes.size() > m_limit)
            return m_state = State::TooLarge;
        body.append(bytes);
        return m_state;
    case Format::Unknown:
        m_error = QCoreApplication::translate(
            kTranslationContext, "Could not decompress the answer: Skylamp does not read the %1 encoding.")
                      .arg(QString::fromLatin1(m_encodingName));
        return m_state = State::Failed;
    case Format::Gzip:
        if (!m_inflater)
            // Gzip, or the zlib stream that some servers send under its name.
            m_inflater = std::make_unique<Inflater>(MAX_WBITS + 32);
        return addCompressed(bytes, body);
    case Format::Deflate:
        if (!m_inflater) {
            if (m_head.size() + bytes.size() < 2) {
                m_head.append(bytes);
                return m_state;
            }
            QByteArray head = m_head;
            head.append(bytes.first(2 - m_head.size()));
            const auto byte = [&head](qsizetype i) { return static_cast<unsigned char>(head.at(i)); };
            // Deflate is a zlib stream; raw deflate under that name is a common mistake.
            m_inflater
                = std::make_unique<Inflater>(opensZlibStream(byte(0), byte(1)) ? MAX_WBITS : -MAX_WBITS);
            if (!m_head.isEmpty()) {
                const QByteArray held = std::exchange(m_head, QByteArray());
                if (addCompressed(held, body) != State::Decoding)
                    return m_state;
            }
        }
        return addCompressed(bytes, body);
    }
    return m_state;
}

ContentDecoder::State ContentDecoder::addCompressed(QByteArrayView bytes, QByteArray &body)
{
    Inflater &inflater = *m_inflater;
    if (!inflater.ready)
        return fail();
    z_stream &stream = inflater.stream;
    // zlib counts in uInt: a larger view goes in parts.
    while (!bytes.isEmpty()) {
        const QByteArrayView part
            = bytes.first(std::min<qsizetype>(bytes.size(), std::numeric_limits<uInt>::max()));
        bytes = bytes.sliced(part.size());
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(part.data()));
        stream.avail_in = static_cast<uInt>(part.size());
        while (true) {
            if (inflater.streamEnded) {
                if (stream.avail_in == 0)
                    break;
                // Gzip allows members one after another; deflate ends with its one stream.
                if (m_format != Format::Gzip || inflateReset(&stream) != Z_OK)
                    return fail();
                inflater.streamEnded = false;
            }
            // One byte past the limit is enough to know that the body passed it.
            const qsizetype step = std::min(kInflateStep, m_limit + 1 - body.size());
            const qsizetype before = body.size();
            body.resize(before + step);
            stream.next_out = reinterpret_cast<Bytef *>(body.data() + before);
            stream.avail_out = static_cast<uInt>(step);
            const int result = inflate(&stream, Z_NO_FLUSH);
            body.resize(before + step - stream.avail_out);
            if (body.size() > m_limit)
                return m_state = State::TooLarge;
            if (result == Z_STREAM_END) {
                inflater.streamEnded = true;
                continue;
            }
            // Z_BUF_ERROR: no progress was possible, as every byte given was used.
            if (result == Z_BUF_ERROR)
                break;
            if (result != Z_OK)
                return fail();
            if (stream.avail_in == 0 && stream.avail_out != 0)
                break;
        }
    }
    return m_state;
}

ContentDecoder::State ContentDecoder::finish()
{
    if (m_state != State::Decoding || !m_started || m_format == Format::Identity)
        return m_state;
    // Deflate with fewer than two bytes, or a compressed stream cut before its end.
    if (!m_inflater || !m_inflater->streamEnded)
        return fail();
    return m_state;
}

ContentDecoder::State ContentDecoder::fail()
{
    m_error = QCoreApplication::translate(
        kTranslationContext, "Could not decompress the answer: it is not valid %1.")
                  .arg(QString::fromLatin1(m_encodingName));
    return m_state = State::Failed;
}

} // namespace platform::linux_impl
