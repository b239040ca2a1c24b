/*
 * Rewrites text by regular expression, with a callback that builds each replacement from its
 * match. Text without a match comes back unchanged.
 */
#include "score/qt_svg_text.hpp"

namespace cantaro::score {

QString replace_matches(const QString& text, const QRegularExpression& pattern,
                        const std::function<QString(const QRegularExpressionMatch&)>& make_replacement) {
    QString result;
    qsizetype copied = 0;
    // Matches are found in the original text, so a replacement is never searched itself.
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the gap before the match. With matches at 2 to 4 and 7 to 8, the gaps are 0 to 2
        // and 4 to 7, and the tail from 8 follows after the loop.
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += make_replacement(match);
        copied = match.capturedEnd();
    }
    if (copied == 0) {
        return text;
    }
    result += QStringView(text).mid(copied);
    return result;
}

QString replace_first_match(const QString& text, const QRegularExpression& pattern,
                            const std::function<QString(const QRegularExpressionMatch&)>& make_replacement) {
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return text;
    }
    return text.left(match.capturedStart()) + make_replacement(match) + text.mid(match.capturedEnd());
}

}  // namespace cantaro::score
