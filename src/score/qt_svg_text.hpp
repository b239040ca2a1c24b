#pragma once

#include <functional>

#include <QRegularExpression>
#include <QString>

namespace cantaro::score {

// Replaces every match, left to right, by what make_replacement returns for it.
QString replace_matches(const QString& text, const QRegularExpression& pattern,
                        const std::function<QString(const QRegularExpressionMatch&)>& make_replacement);

// Replaces the first match only; "\1"-style references are not expanded.
QString replace_first_match(const QString& text, const QRegularExpression& pattern,
                            const std::function<QString(const QRegularExpressionMatch&)>& make_replacement);

}  // namespace cantaro::score
