// SPDX-License-Identifier: MIT
// The decoder of compressed answers. Input: a byte that picks the Content-Encoding, a byte
// that picks the size of the pieces the body comes in, a byte whose lowest bit picks the
// check, then the bytes. Check 0 decodes the bytes as the body; check 1 compresses them
// first, as a server would, and decodes that.
#include "FuzzCheck.h"

#include "platform/linux/network/ContentDecoder.h"

#include <zlib.h>

#include <array>

using platform::linux_impl::ContentDecoder;

namespace {

// Small, so that inputs reach it and inflate past it.
constexpr qsizetype kLimit = 4096;

struct Encoding {
    const char *name;
    int windowBits; // for the round trip; 0 for a body sent as it stands
};

constexpr std::array<Encoding, 8> kEncodings {{
    {"", 0},
    {"gzip", MAX_WBITS + 16},
    {"deflate", MAX_WBITS},
    {"deflate", -MAX_WBITS},
    {"X-Gzip", MAX_WBITS + 16},
    {"identity", 0},
    {"gzip, identity", MAX_WBITS + 16},
    {"br", 0},
}};

QByteArray deflated(const QByteArray &plain, int windowBits)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

struct Decoded {
    ContentDecoder::State state;
    QString error;
    QByteArray body;
};

// The body in pieces of the given size, then its end.
Decoded decode(const QByteArray &encoding, const QByteArray &bytes, qsizetype piece)
{
    ContentDecoder decoder(encoding, kLimit);
    QByteArray body;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const ContentDecoder::State state
            = decoder.add(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)), body);
        fuzzRequire(state == decoder.state(), "add returns the state");
        if (state == ContentDecoder::State::Decoding) {
            fuzzRequire(body.size() <= kLimit, "a body being decoded stays within the limit");
        } else {
            // Nothing more is taken once it stopped.
            const QByteArray before = body;
            fuzzRequire(decoder.add(QByteArrayView(bytes).sliced(at), body) == state && body == before,
                "a decoder that stopped takes no more");
            break;
        }
    }
    const ContentDecoder::State state = decoder.finish();
    fuzzRequire(decoder.error().isEmpty() == (state != ContentDecoder::State::Failed),
        "an error is given exactly when decoding failed");
    return {state, decoder.error(), state == ContentDecoder::State::Decoding ? body : QByteArray()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const Encoding &encoding = kEncodings[data[0] % kEncodings.size()];
    const qsizetype piece = 1 + data[1];
    const bool roundTrip = data[2] & 1;
    const QByteArray input = fuzzInput(data + 3, size - 3);
    const QByteArray name(encoding.name);

    const QByteArray bytes
        = roundTrip && encoding.windowBits != 0 ? deflated(input, encoding.windowBits) : input;
    const Decoded whole = decode(name, bytes, qMax<qsizetype>(1, bytes.size()));
    const Decoded pieces = decode(name, bytes, piece);
    fuzzRequire(whole.state == pieces.state && whole.error == pieces.error && whole.body == pieces.body,
        "the body decodes the same in one piece and in many", QString::number(piece));

    const bool sentAsItStands = encoding.windowBits == 0 && name != "br";
    if (sentAsItStands || (roundTrip && encoding.windowBits != 0)) {
        // The body as it was before it was compressed, within the limit or too large.
        const auto expected
            = input.size() <= kLimit ? ContentDecoder::State::Decoding : ContentDecoder::State::TooLarge;
        fuzzRequire(whole.state == expected, "a body decodes to what was sent, or is too large");
        if (expected == ContentDecoder::State::Decoding)
            fuzzRequire(whole.body == input, "a body decodes to what was sent");
    }
    if (name == "br")
        fuzzRequire(whole.state
                == (input.isEmpty() ? ContentDecoder::State::Decoding : ContentDecoder::State::Failed),
            "an encoding not read fails any body");
    return 0;
}
