// SPDX-License-Identifier: MIT
// The reader of the bundled defaults. Input: the bytes of a property list.
#include "FuzzCheck.h"

#include "platform/PropertyList.h"

#include <QVariantMap>

namespace {

// Only the kinds of value that the reader promises, and no deeper than it reads:
// what reads the defaults relies on it.
bool holdsOnlyPlistValues(const QVariantMap &dict, int depth)
{
    if (depth > platform::kMostPropertyListNesting)
        return false;
    for (const QVariant &value : dict) {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QString:
            break;
        case QMetaType::QVariantMap:
            if (!holdsOnlyPlistValues(value.toMap(), depth + 1))
                return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto dict = platform::readPropertyList(fuzzInput(data, size));
    if (dict)
        fuzzRequire(holdsOnlyPlistValues(*dict, 1),
            "a property list holds only dict, integer, real, string and booleans, nested no deeper than the "
            "limit");
    return 0;
}
