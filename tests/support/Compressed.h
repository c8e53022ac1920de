// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// How a server compresses a body: gzip (RFC 1952), a zlib stream (RFC 1950, which HTTP
// names deflate), or raw deflate (RFC 1951, which some servers send as deflate).
enum class Compression { Gzip, Zlib, RawDeflate };

// data, compressed whole.
QByteArray compressed(const QByteArray &data, Compression compression);
// zeros zero bytes, compressed: about a kilobyte for each megabyte it inflates to.
QByteArray compressedZeros(qsizetype zeros, Compression compression);

// A gzip stream of zeros without end: its opening, then a part that follows it again and
// again, each time one more megabyte of zeros.
struct EndlessGzip {
    QByteArray opening;
    QByteArray repeated;
};
EndlessGzip endlessGzipOfZeros();
