// SPDX-License-Identifier: MIT
// The Exec line that Open at Login writes for a program, read back as the autostart
// list reads it. Input: the program's path, as UTF-8.
#include "FuzzCheck.h"

#include "platform/linux/DesktopEntry.h"

using platform::linux_impl::DesktopEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QString::fromUtf8(fuzzInput(data, size));
    const auto exec = DesktopEntry::execValueForProgram(path);
    if (!exec)
        return 0;

    // The entry as Open at Login writes it.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Skylamp\nExec=%1\n").arg(*exec);
    const auto entry = DesktopEntry::fromData(text.toUtf8());
    fuzzRequire(entry.has_value(), "the written entry reads", text);
    const auto value = entry->stringValue(QStringLiteral("Exec"));
    fuzzRequire(value.has_value(), "the written Exec value unescapes", text);
    const auto words = DesktopEntry::execArguments(*value);
    fuzzRequire(words && words->size() == 1, "the written Exec value is one word", text);
    fuzzRequire(DesktopEntry::programOfExec(*value) == path, "the written Exec value's program is the path", text);
    return 0;
}
