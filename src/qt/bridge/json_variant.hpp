#pragma once

#include <QVariant>

#include "foundation/json_text.hpp"

namespace cantaro::qt {

// The QML form of a JSON value: objects become QVariantMap, arrays
// QVariantList, texts QString, whole numbers qint64 (quint64 above its
// range), other numbers double, null an invalid QVariant.
QVariant to_variant(const Json& value);

}  // namespace cantaro::qt
