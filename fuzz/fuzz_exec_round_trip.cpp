// SPDX-License-Identifier: MIT
// The Exec line that Open at Login writes for a program, read back as the autostart
// list reads it and as GLib runs it. Input: the program's path, as UTF-8.
#include "FuzzAutostart.h"
#include "FuzzCheck.h"
#include "FuzzGLib.h"

#include "SLBuildConfig.h"
#include "platform/linux/autostart/DesktopEntry.h"

#include <QUrl>

using platform::linux_impl::DesktopEntry;
using platform::linux_impl::XdgAutostartLoginItems;

namespace {

// The name of the entry Open at Login writes into an empty directory.
const QString kEntryName = QStringLiteral(SKYLAMP_APPLICATION_ID ".desktop");

// The words and program read from an Exec value as it stands in a file.
void checkReadsBack(const QString &rawExec, const QString &path, const QString &shown)
{
    const auto value = DesktopEntry::unescapeString(rawExec);
    fuzzRequire(value.has_value(), "the written Exec value unescapes", shown);
    const auto words = DesktopEntry::execArguments(*value);
    fuzzRequire(words && words->size() == 1, "the written Exec value is one word", shown);
    fuzzRequire(
        DesktopEntry::programOfExec(*value) == path, "the written Exec value's program is the path", shown);
    // As GLib runs it: the string read, each "%%" made "%" (the only field code written),
    // then the words split.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=x\nExec=" + rawExec.toUtf8() + "\n";
    const auto glib = GLibEntry::fromData(entry);
    fuzzRequire(glib.has_value(), "GLib reads the written entry", shown);
    const auto command = glib->commandValue(QStringLiteral("Exec"));
    fuzzRequire(command.has_value(), "GLib reads the written Exec", shown);
    const auto glibWords
        = GLibEntry::shellWords(QString(*command).replace(QLatin1String("%%"), QLatin1String("%")));
    fuzzRequire(glibWords == QStringList {path}, "GLib runs the path and nothing else", shown);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzAutostart::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = QString::fromUtf8(fuzzInput(data, size));
    const auto exec = DesktopEntry::execValueForProgram(path);
    if (exec)
        checkReadsBack(*exec, path, *exec);

    // The entry that Open at Login writes, read from its file. The writer takes a URL;
    // the path is what that URL names.
    FuzzAutostart &autostart = FuzzAutostart::instance();
    autostart.clear();
    XdgAutostartLoginItems items;
    const QUrl url = QUrl::fromLocalFile(path);
    const QString program = url.toLocalFile();
    const bool written = items.insertItemURL(url);
    fuzzRequire(!written || DesktopEntry::execValueForProgram(program),
        "a path the Exec value refuses is not written", program);
    if (!written)
        return 0;
    const QString file = autostart.userDirectory() + u'/' + kEntryName;
    const auto entry = DesktopEntry::fromFile(file);
    fuzzRequire(entry.has_value(), "the written entry reads", program);
    const auto raw = entry->rawValue(QStringLiteral("Exec"));
    fuzzRequire(raw.has_value(), "the written entry has an Exec key", program);
    checkReadsBack(*raw, program, *raw);
    fuzzRequire(FuzzAutostart::listed(kEntryName), "the written entry is listed", program);
    return 0;
}
