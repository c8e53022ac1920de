// SPDX-License-Identifier: MIT
// The Updated line's date reader. Input: the text of created_on, as UTF-8.
#include "FuzzCheck.h"

#include "platform/DateReader.h"

#include <cstdlib>
#include <ctime>

using platform::DateReader;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A zone with daylight saving, so that texts without a zone meet its gaps and overlaps.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzInput(data, size));
    const auto date = DateReader::dateWithNaturalLanguageString(text);
    if (!date)
        return 0;
    fuzzRequire(date->isValid(), "a date read is a valid date", text);

    // Whatever was read is a date that the reader also reads in its ISO form.
    const QString iso = date->toString(Qt::ISODateWithMs);
    const auto again = DateReader::dateWithNaturalLanguageString(iso);
    fuzzRequire(again && *again == *date, "a date read reads back from its ISO form",
        text + QStringLiteral(" -> ") + iso);
    return 0;
}
