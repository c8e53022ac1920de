// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <glib.h>

#include <memory>
#include <optional>

// GLib's own key file reader, the one GNOME's autostart reads entries with: the second
// reader that Skylamp's desktop entry reader must agree with.
class GLibEntry final {
public:
    // None when GLib refuses the data, or when its first group is not [Desktop Entry]
    // (GLib's desktop entries then refuse it too).
    static std::optional<GLibEntry> fromData(const QByteArray &data)
    {
        GLibEntry entry;
        if (!g_key_file_load_from_data(
                entry.m_file.get(), data.constData(), gsize(data.size()), G_KEY_FILE_NONE, nullptr))
            return std::nullopt;
        std::unique_ptr<gchar, decltype(&g_free)> start(
            g_key_file_get_start_group(entry.m_file.get()), g_free);
        if (!start || qstrcmp(start.get(), kGroup) != 0)
            return std::nullopt;
        return entry;
    }

    // The keys of [Desktop Entry] that GLib kept (translations into other languages aside).
    QStringList keys() const
    {
        gsize length = 0;
        std::unique_ptr<gchar *, decltype(&g_strfreev)> keys(
            g_key_file_get_keys(m_file.get(), kGroup, &length, nullptr), g_strfreev);
        QStringList list;
        for (gsize i = 0; keys && i < length; ++i)
            list.append(text(keys.get()[i]));
        return list;
    }

    std::optional<QString> rawValue(const QString &key) const
    {
        return taken(g_key_file_get_value(m_file.get(), kGroup, key.toUtf8().constData(), nullptr));
    }

    // As GLib's desktop entries read Exec and TryExec: the string, whatever escape
    // error GLib reported on the way.
    std::optional<QString> commandValue(const QString &key) const
    {
        GError *error = nullptr;
        auto value = taken(g_key_file_get_string(m_file.get(), kGroup, key.toUtf8().constData(), &error));
        if (error)
            g_error_free(error);
        return value;
    }

    // g_key_file_get_boolean, with fallback when the key is absent or no boolean.
    bool booleanValue(const QString &key, bool fallback) const
    {
        GError *error = nullptr;
        const gboolean value = g_key_file_get_boolean(m_file.get(), kGroup, key.toUtf8().constData(), &error);
        if (error) {
            g_error_free(error);
            return fallback;
        }
        return value;
    }

    // g_shell_parse_argv; none when it fails.
    static std::optional<QStringList> shellWords(const QString &command)
    {
        gint count = 0;
        gchar **words = nullptr;
        if (!g_shell_parse_argv(command.toUtf8().constData(), &count, &words, nullptr))
            return std::nullopt;
        QStringList list;
        for (gint i = 0; i < count; ++i)
            list.append(text(words[i]));
        g_strfreev(words);
        return list;
    }

private:
    static constexpr const char *kGroup = "Desktop Entry";

    GLibEntry() : m_file(g_key_file_new(), g_key_file_unref) { }

    // GLib's UTF-8 as text, a byte-order mark at its start kept: QString::fromUtf8 would drop it.
    static QString text(const char *utf8)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(utf8));
    }

    static std::optional<QString> taken(gchar *value)
    {
        if (!value)
            return std::nullopt;
        const QString converted = text(value);
        g_free(value);
        return converted;
    }

    std::shared_ptr<GKeyFile> m_file;
};
