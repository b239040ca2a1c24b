// Rewriting engraved pages into the SVG subset the Qt SVG renderer draws.
#include <string>

#include <QRegularExpression>
#include <QString>

#include "score/qt_svg_text.hpp"
#include "score/svg_numbers.hpp"
#include "score/verovio_service.hpp"

namespace cantaro::score {
namespace {

using Options = QRegularExpression::PatternOption;

constexpr std::string_view NESTED_VIEWPORT_START = "<svg class=\"definition-scale\"";
constexpr std::string_view SVG_END_TAG = "</svg>";
constexpr char32_t METRONOME_NOTE_GLYPH = 0xECA5;
const QString STAFF_LINE_STROKE = QStringLiteral("#747B83");
const QString SCORE_TEXT_FILL = QStringLiteral("#353A40");

// Drawing that replaces the metronome-mark note, relative to its text's x, y.
constexpr double NOTE_HEAD_DX = 120.0;
constexpr double NOTE_HEAD_DY = -45.0;
constexpr double STEM_DX = 218.0;
constexpr double STEM_LOWER_DY = -55.0;
constexpr double STEM_UPPER_DY = -610.0;
constexpr double TEMPO_TEXT_DX = 390.0;

QString qs(double number) { return QString::fromStdString(format_general(number)); }

std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        result.append(text, copied, at - copied);
        result.append(to);
        copied = at + from.size();
    }
    result.append(text, copied);
    return result;
}

QString replace_all(const QString& text, const QRegularExpression& pattern, const QString& replacement) {
    return QString(text).replace(pattern, replacement);
}

// The metronome-mark note redrawn as an ellipse and a stem in front of the
// rest of its text, which moves right on the same baseline.
QString path_back_tempo(const QRegularExpressionMatch& match) {
    static const QRegularExpression x_pattern(QStringLiteral(R"re(\bx="([\d.]+)")re"));
    static const QRegularExpression y_pattern(QStringLiteral(R"re(\by="([\d.]+)")re"));
    static const QRegularExpression glyph_span(
        QStringLiteral(R"re(<tspan font-family="Bravura"[^>]*>\x{ECA5}</tspan>)re"));
    const QString attributes = match.captured(1);
    const QRegularExpressionMatch x_match = x_pattern.match(attributes);
    const QRegularExpressionMatch y_match = y_pattern.match(attributes);
    if (!x_match.hasMatch() || !y_match.hasMatch()) {
        return match.captured(0);
    }
    const double x = to_double(x_match.captured(1).toStdString());
    const QString y_text = y_match.captured(1);
    const double y = to_double(y_text.toStdString());
    const QString content = replace_all(match.captured(2), glyph_span, QString());
    const QString cx = qs(x + NOTE_HEAD_DX);
    const QString cy = qs(y + NOTE_HEAD_DY);
    const QString stem_x = qs(x + STEM_DX);
    return QStringLiteral("<ellipse cx=\"%1\" cy=\"%2\" rx=\"115\" ry=\"76\" transform=\"rotate(-18 %1 %2)\" />")
               .arg(cx, cy) +
           QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"currentColor\" stroke-width=\"30\" />")
               .arg(stem_x, qs(y + STEM_LOWER_DY), qs(y + STEM_UPPER_DY)) +
           QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"1px\">").arg(qs(x + TEMPO_TEXT_DX), y_text) + content +
           QStringLiteral("</text>");
}

// Replaces nested spans by their inner span until nothing changes. The inner
// span must hold no span tag and end right before the outer end tag, so a
// match never runs past its own outer span.
QString flatten_nested_spans(QString svg) {
    static const QRegularExpression nested(
        QStringLiteral(R"re(<tspan[^>]*>\s*(<tspan[^>]*>(?:(?!</?tspan\b).)*?</tspan>)\s*</tspan>)re"),
        Options::DotMatchesEverythingOption);
    while (nested.match(svg).hasMatch()) {
        svg.replace(nested, QStringLiteral("\\1"));
    }
    return svg;
}

ViewBox view_box_numbers(const pugi::xml_node& root) {
    const std::string text = replace_all(root.attribute("viewBox").as_string("0 0 1 1"), ",", " ");
    const std::vector<std::string_view> parts = split_whitespace(text);
    if (parts.size() != 4) {
        return {0.0, 0.0, 1.0, 1.0};
    }
    return {to_double(parts[0]), to_double(parts[1]), to_double(parts[2]), to_double(parts[3])};
}

ViewBox widened(const ViewBox& box) {
    const double left = box[2] * VerovioScoreService::QT_CROP_LEFT;
    const double right = box[2] * VerovioScoreService::QT_CROP_RIGHT;
    return {box[0] + left, box[1], box[2] - left - right, box[3]};
}

// The stroke stands in for the page's style sheet rule that strokes every
// shape in the current colour, which the Qt SVG renderer ignores: without it
// stems, bar lines and ledger lines are not drawn.
std::string group_start_tag(const ViewportTransform& transform, const std::string& color) {
    return "<g class=\"definition-scale\" color=\"" + color + "\" fill=\"" + color +
           "\" stroke=\"currentColor\" font-family=\"Times New Roman\" transform=\"translate(" + format_shortest(transform.offset_x) + "," +
           format_shortest(transform.offset_y) + ") scale(" + format_shortest(transform.scale) + ")\">";
}

// The nested viewport's start tag becomes a transformed group and its end
// tag (the last one before the root's) the group's end tag.
std::optional<std::string> flatten_viewport(std::string page, const ViewportTransform& transform,
                                            const std::string& color) {
    const std::size_t start = page.find(NESTED_VIEWPORT_START);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t tag_end = page.find('>', start);
    if (tag_end == std::string::npos) {
        return std::nullopt;
    }
    page.replace(start, tag_end + 1 - start, group_start_tag(transform, color));
    const std::size_t root_end = page.rfind(SVG_END_TAG);
    if (root_end != std::string::npos && root_end >= SVG_END_TAG.size()) {
        const std::size_t nested_end = page.rfind(SVG_END_TAG, root_end - SVG_END_TAG.size());
        if (nested_end != std::string::npos) {
            page.replace(nested_end, SVG_END_TAG.size(), "</g>");
        }
    }
    return page;
}

std::string tone_and_crop(const std::string& svg) {
    return VerovioScoreService::_crop_qt_view_box(
        VerovioScoreService::_tone_score_text(VerovioScoreService::_tone_staff_lines(svg)));
}

}  // namespace

// Flatten Verovio's nested viewport for QtSvg compatibility.
std::string VerovioScoreService::render_qt_svg(int page, const std::string& color) {
    const std::string raw = render_page(page);
    const XmlDocument document = parse_xml(raw);
    const std::optional<ViewportTransform> transform = _definition_transform(document->document_element());
    if (!transform) {
        std::string coloured = raw;
        const std::string black = "color=\"black\"";
        if (const std::size_t at = coloured.find(black); at != std::string::npos) {
            coloured.replace(at, black.size(), "color=\"" + color + "\" fill=\"" + color + "\"");
        }
        return tone_and_crop(coloured);
    }
    const std::optional<std::string> flattened = flatten_viewport(raw, *transform, color);
    if (!flattened) {
        return raw;
    }
    return tone_and_crop(_sanitize_qt_svg(*flattened));
}

ViewBox VerovioScoreService::page_view_box(int page) {
    const XmlDocument document = parse_xml(render_page(page));
    const pugi::xml_node root = document->document_element();
    const std::string text = replace_all(root.attribute("viewBox").as_string("0 0 1 1"), ",", " ");
    if (split_whitespace(text).size() != 4) {
        return {0.0, 0.0, 1.0, 1.0};
    }
    return widened(view_box_numbers(root));
}

// Return the default SVG xMidYMid/meet viewport transform.
std::optional<ViewportTransform> VerovioScoreService::_definition_transform(const pugi::xml_node& root) {
    const std::vector<std::string_view> outer = split_whitespace(root.attribute("viewBox").value());
    pugi::xml_node nested;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() == pugi::node_element && has_class_token(child, "definition-scale")) {
            nested = child;
            break;
        }
    }
    if (!nested) {
        return std::nullopt;
    }
    const std::vector<std::string_view> inner = split_whitespace(nested.attribute("viewBox").value());
    if (outer.size() != 4 || inner.size() != 4) {
        return std::nullopt;
    }
    const double outer_x = to_double(outer[0]), outer_y = to_double(outer[1]);
    const double outer_width = to_double(outer[2]), outer_height = to_double(outer[3]);
    const double inner_x = to_double(inner[0]), inner_y = to_double(inner[1]);
    const double inner_width = to_double(inner[2]), inner_height = to_double(inner[3]);
    if (inner_width <= 0.0 || inner_height <= 0.0) {
        return std::nullopt;
    }
    const double scale = std::min(outer_width / inner_width, outer_height / inner_height);
    return ViewportTransform{scale, outer_x + (outer_width - inner_width * scale) / 2 - inner_x * scale,
                             outer_y + (outer_height - inner_height * scale) / 2 - inner_y * scale};
}

// Lower the visual weight of staff rules beneath the notation.
std::string VerovioScoreService::_tone_staff_lines(const std::string& svg) {
    return replace_all(svg, "stroke-width=\"13\"", "stroke=\"#747B83\" stroke-width=\"13\"");
}

// Give engraved text a softer value than musical note shapes.
std::string VerovioScoreService::_tone_score_text(const std::string& svg) {
    static const QRegularExpression unfilled_text(QStringLiteral(R"re(<text\b(?![^>]*\bfill=))re"));
    return replace_all(QString::fromStdString(svg), unfilled_text, "<text fill=\"" + SCORE_TEXT_FILL + "\"")
        .toStdString();
}

// Remove outer engraving whitespace without stretching notation.
std::string VerovioScoreService::_crop_qt_view_box(const std::string& svg) {
    static const QRegularExpression root_view_box(QStringLiteral(R"re((<svg\b[^>]*\bviewBox=")[^"]+("[^>]*>))re"));
    const XmlDocument document = parse_xml(svg);
    const pugi::xml_node root = document->document_element();
    if (split_whitespace(replace_all(root.attribute("viewBox").value(), ",", " ")).size() != 4) {
        return svg;
    }
    const ViewBox box = widened(view_box_numbers(root));
    const QString numbers = qs(box[0]) + ' ' + qs(box[1]) + ' ' + qs(box[2]) + ' ' + qs(box[3]);
    return replace_first_match(QString::fromStdString(svg), root_view_box,
                               [&](const QRegularExpressionMatch& match) {
                                   return match.captured(1) + numbers + match.captured(2);
                               })
        .toStdString();
}

std::string VerovioScoreService::_sanitize_qt_svg(const std::string& svg) {
    static const QRegularExpression font_faces(QStringLiteral(R"re(<style\b[^>]*>\s*@font-face\s*\{.*?</style>)re"),
                                               Options::DotMatchesEverythingOption);
    // The glyph's text is matched within its own text element only.
    static const QRegularExpression tempo_text(
        QStringLiteral(R"re(<text\b([^>]*)>((?:(?!</text>).)*?\x{ECA5}(?:(?!</text>).)*?)</text>)re"),
        Options::DotMatchesEverythingOption);
    static const QRegularExpression empty_spans(QStringLiteral(R"re(<tspan[^>]*>\s*</tspan>)re"));
    static const QRegularExpression tempo_groups(QStringLiteral(R"re(<g id="[^"]+" class="tempo">.*?</g>)re"),
                                                 Options::DotMatchesEverythingOption);
    QString text = replace_all(QString::fromStdString(svg), font_faces, QString());
    text.replace(QStringLiteral("font-size=\"0px\""), QStringLiteral("font-size=\"1px\""));
    text.replace(QStringLiteral("font-family=\"Times, serif\""), QStringLiteral("font-family=\"Times New Roman\""));
    if (text.contains(QString::fromUcs4(&METRONOME_NOTE_GLYPH, 1))) {
        text = replace_matches(text, tempo_text, path_back_tempo);
    }
    text = flatten_nested_spans(std::move(text));
    text = replace_all(text, empty_spans, QString());
    return replace_all(text, tempo_groups, QString()).toStdString();
}

}  // namespace cantaro::score
