#include "qt/bridge/catalog_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/status_text.hpp"

namespace cantaro::qt {

namespace {

icu::UnicodeString to_icu(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size())};
}

QString from_icu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), static_cast<qsizetype>(text.length()));
}

}  // namespace

QString normal_path_text(const QString& path_text) {
    const bool absolute = path_text.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const auto& part : path_text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".")) {
            parts.append(part);
        }
    }
    const auto joined = parts.join(QLatin1Char('/'));
    if (absolute) {
        return QLatin1Char('/') + joined;
    }
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString path_text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

QString fold_case(const QString& text) {
    auto folded = to_icu(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(folded);
}

std::string folded_sort_key(const QString& text) {
    return fold_case(text).toStdString();
}

QString catalog_key(const QString& path_text) {
    return fold_case(normal_path_text(path_text));
}

QString catalog_key(const std::filesystem::path& path) {
    return catalog_key(path_text(path));
}

QString title_case(const QString& text) {
    const auto source = to_icu(text);
    const auto& root = icu::Locale::getRoot();
    icu::UnicodeString result;
    bool after_cased = false;
    for (int32_t index = 0; index < source.length();) {
        const UChar32 character = source.char32At(index);
        index += U16_LENGTH(character);
        icu::UnicodeString mapped(character);
        if (after_cased) {
            mapped.toLower(root);
        } else {
            mapped.toTitle(nullptr, root,
                           U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
        }
        result += mapped;
        after_cased = u_hasBinaryProperty(character, UCHAR_CASED);
    }
    return from_icu(result);
}

QString minutes_and_seconds(long long seconds) {
    return QString::fromStdString(app::minutes_and_seconds(seconds));
}

std::optional<long long> whole_number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return value.toLongLong();
        case QMetaType::ULongLong:
            if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<long long>::max())) {
                return std::nullopt;
            }
            return value.toLongLong();
        case QMetaType::Double: {
            const double number = std::trunc(value.toDouble());
            constexpr double limit = 9.2e18;  // inside the range of long long
            if (!std::isfinite(number) || std::abs(number) > limit) {
                return std::nullopt;
            }
            return static_cast<long long>(number);
        }
        case QMetaType::QString: {
            const auto text = value.toString().trimmed();
            const auto digits = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? text.mid(1) : text;
            if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) {
                    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                })) {
                return std::nullopt;
            }
            bool ok = false;
            const auto number = text.toLongLong(&ok);
            return ok ? std::optional<long long>(number) : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

bool is_empty_value(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return true;
    }
    switch (value.typeId()) {
        case QMetaType::Bool:
            return !value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return value.toDouble() == 0.0;
        case QMetaType::QString:
            return value.toString().isEmpty();
        case QMetaType::QVariantList:
            return value.toList().isEmpty();
        case QMetaType::QVariantMap:
            return value.toMap().isEmpty();
        default:
            return false;
    }
}

}  // namespace cantaro::qt
