/*
 * Converts a JSON tree to nested Qt values by walking it depth first, so that QML can read it
 * without knowing the JSON library.
 */
#include "qt/bridge/json_variant.hpp"

#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace cantaro::qt {

// Recurses once per nesting level, and the result shares nothing with the JSON value.
QVariant to_variant(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            QVariantMap map;
            // QVariantMap sorts by key, so the members' order in the JSON is not kept.
            for (const auto& [key, item] : value.items()) {
                map.insert(QString::fromStdString(key), to_variant(item));
            }
            return map;
        }
        case Json::value_t::array: {
            QVariantList list;
            list.reserve(static_cast<qsizetype>(value.size()));
            for (const auto& item : value) {
                list.append(to_variant(item));
            }
            return list;
        }
        case Json::value_t::string:
            return QString::fromStdString(value.get_ref<const std::string&>());
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return QVariant::fromValue(value.get<qint64>());
        case Json::value_t::number_unsigned: {
            const auto number = value.get<quint64>();
            // Parsed non-negative integers are stored as unsigned, so even 5 arrives here and
            // leaves as qint64. The first value to stay quint64 is 9223372036854775808.
            if (number <= static_cast<quint64>(std::numeric_limits<qint64>::max())) {
                return QVariant::fromValue(static_cast<qint64>(number));
            }
            return QVariant::fromValue(number);
        }
        case Json::value_t::number_float:
            return value.get<double>();
        // Null ends here, as does any other type without a case above.
        default:
            return {};
    }
}

}  // namespace cantaro::qt
