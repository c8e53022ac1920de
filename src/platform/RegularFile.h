// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace platform {

// Skylamp's own files, read and written so that nothing planted at their names (a FIFO, a
// symbolic link) can block it, and no failure can leave a part of a file in place.
namespace RegularFile {

// What to do with a symbolic link that stands at a file's name.
enum class Links {
    // Go through it, as an editor does: the file it leads to is read or replaced.
    Follow,
    // Do not: nothing is read through it, and a write replaces the link itself.
    DoNotFollow,
};

// The contents of the regular file at path; none when there is no such file, it is
// something else (a FIFO or a device, or a link when links are not followed), it is larger
// than limit bytes, or it cannot be read. Opening never waits.
std::optional<QByteArray> read(const QString &path, qint64 limit, Links links);

// Replaces the file at path by one that holds contents, whole or not at all: the contents
// go into a new file in the same directory, which is written, flushed to the disk and
// closed, each step checked, and only then renamed over path. A failure at any step leaves
// what was at path as it was and no other file behind. The new file keeps the permissions
// of the regular file it replaces; a file that is new gets 0666 less the umask. Returns
// why it failed; none when the file is in place.
std::optional<QString> replace(const QString &path, QByteArrayView contents, Links links);

} // namespace RegularFile
} // namespace platform
