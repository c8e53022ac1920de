// SPDX-License-Identifier: MIT
#include "support/Compressed.h"

#include <zlib.h>

namespace {

// Deflates test data in memory with zlib, in any of the three containers the header names. One
// stream wrapper serves all callers: whole input in one call, a run of zeros fed piece by piece so
// that the plain data never exists at full size, or an opening with a repeatable part. A finite
// stream has to end with a Z_FINISH call, which writes out what is pending and the trailer.
constexpr qsizetype kPiece = 1024 * 1024;

// zlib reads the container from this number: with MAX_WBITS at 15, 31 asks for gzip, 15 for zlib
// and -15 for no header or trailer.
int windowBits(Compression compression)
{
    switch (compression) {
    case Compression::Gzip:
        return MAX_WBITS + 16;
    case Compression::Zlib:
        return MAX_WBITS;
    case Compression::RawDeflate:
        return -MAX_WBITS;
    }
    return MAX_WBITS;
}

// A deflate stream that takes its input in pieces.
class Deflater {
public:
    explicit Deflater(Compression compression)
    {
        m_ready = deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits(compression), 9,
                      Z_DEFAULT_STRATEGY)
            == Z_OK;
    }
    ~Deflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // The output for input, flushed as asked (Z_NO_FLUSH, Z_FULL_FLUSH, Z_FINISH).
    QByteArray add(const QByteArray &input, int flush)
    {
        QByteArray output;
        // If the set-up failed, every call yields an empty array.
        if (!m_ready)
            return output;
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        m_stream.avail_in = uInt(input.size());
        // A full buffer may mean that deflate holds more output, so the loop runs until a call
        // leaves room to spare.
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            m_stream.avail_out = uInt(buffer.size());
            deflate(&m_stream, flush);
            output.append(buffer.constData(), buffer.size() - m_stream.avail_out);
        } while (m_stream.avail_out == 0);
        return output;
    }

private:
    z_stream m_stream {};
    bool m_ready = false;
};

} // namespace

QByteArray compressed(const QByteArray &data, Compression compression)
{
    return Deflater(compression).add(data, Z_FINISH);
}

QByteArray compressedZeros(qsizetype zeros, Compression compression)
{
    Deflater deflater(compression);
    const QByteArray piece(kPiece, '\0');
    QByteArray output;
    // For 2.5 MiB this adds two whole pieces, then half of one.
    for (qsizetype left = zeros; left > 0; left -= kPiece)
        output += deflater.add(left >= kPiece ? piece : piece.first(left), Z_NO_FLUSH);
    return output + deflater.add({}, Z_FINISH);
}

EndlessGzip endlessGzipOfZeros()
{
    // After a full flush the compressor starts afresh, so the same input gives the same output.
    Deflater deflater(Compression::Gzip);
    const QByteArray piece(kPiece, '\0');
    EndlessGzip endless;
    endless.opening = deflater.add(piece, Z_FULL_FLUSH);
    // Only this second output can be repeated, since the first also holds the gzip header.
    endless.repeated = deflater.add(piece, Z_FULL_FLUSH);
    return endless;
}
