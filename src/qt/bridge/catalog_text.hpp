#pragma once

#include <QString>
#include <QVariant>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cantaro::qt {

// Text rules of the lesson library.

// UTF-8 text, as the layers below hold it, as Qt text. Defined here so that
// the shell's services, which do not link the bridge, share it.
inline QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A path's text with single slashes, without empty or "." components and
// without a final slash; ".." stays, nothing is resolved on disk.
QString normal_path_text(const QString& path_text);
QString path_text(const std::filesystem::path& path);

// Full Unicode case folding ("ß" folds to "ss").
QString fold_case(const QString& text);
// The folded text in UTF-8, whose byte order is the code-point order sorts use.
std::string folded_sort_key(const QString& text);

// The key that joins a lesson file to its catalog entry: the path's normal
// text, case-folded.
QString catalog_key(const QString& path_text);
QString catalog_key(const std::filesystem::path& path);

// Each letter after a cased letter in lower case, every other cased letter
// in title case: "moonlight sonata 2nd" gives "Moonlight Sonata 2Nd".
QString title_case(const QString& text);

// Whole minutes, ":" and two-digit seconds, never hours: 125 gives "2:05".
QString minutes_and_seconds(long long seconds);

// A catalog value read as a whole number: an integer, a finite number cut
// toward zero, or text holding decimal digits; nothing otherwise.
std::optional<long long> whole_number(const QVariant& value);

// Absent, null, false, zero, empty text, an empty list or an empty map.
bool is_empty_value(const QVariant& value);

}  // namespace cantaro::qt
