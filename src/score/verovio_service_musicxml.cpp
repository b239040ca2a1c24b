// Reading score files as MusicXML text, and cutting measure excerpts.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"
#include "foundation/utf8.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_text.hpp"
#include "score/input/carried_attributes.hpp"
#include "score/input/empty_staves.hpp"
#include "score/input/engraving_text.hpp"
#include "score/input/musicxml_source.hpp"
#include "score/input/played_staves.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/input/text_marks.hpp"
#include "score/input/written_note_ids.hpp"
#include "score/verovio_service.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace fs = std::filesystem;
namespace {

// Element names below the root carry the root's namespace prefix, if any.
class ScoreNames {
public:
    explicit ScoreNames(const pugi::xml_node& root) {
        const std::string_view name = root.name();
        const std::size_t colon = name.find(':');
        prefix_ = colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
    }

    std::string operator()(std::string_view local) const { return prefix_ + std::string(local); }

private:
    std::string prefix_;
};

std::vector<pugi::xml_node> children_named(const pugi::xml_node& parent, const std::string& name) {
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : parent.children(name.c_str())) {
        children.push_back(child);
    }
    return children;
}

// The score document inside the bytes of a compressed score.
std::string compressed_musicxml(std::string_view bytes, const fs::path& source_path) {
    const practice::musicxml::ZipArchive archive = open_zip_archive(bytes, source_path);
    const std::optional<std::string> name = practice::musicxml::score_member_name(archive);
    if (!name) {
        throw UnreadableScoreError(practice::musicxml::ARCHIVE_WITHOUT_SCORE);
    }
    return archive.read(*name, MAX_ZIP_MEMBER_BYTES);
}

XmlDocument parse_score(std::string_view bytes, const fs::path& source_path) {
    const std::string text = practice::musicxml::looks_like_archive(bytes) ? compressed_musicxml(bytes, source_path)
                                                                           : std::string(bytes);
    bound_document_size(text.size(), source_path);
    return parse_xml(text, pugi::encoding_auto);
}

void mark_page_breaks(const pugi::xml_node& root, int measures_per_page) {
    const ScoreNames names(root);
    for (const pugi::xml_node& part : children_named(root, names("part"))) {
        int position = 0;
        for (pugi::xml_node measure : children_named(part, names("measure"))) {
            if (position > 0 && position % measures_per_page == 0) {
                pugi::xml_node print = measure.child(names("print").c_str());
                if (!print) {
                    print = measure.prepend_child(names("print").c_str());
                }
                (print.attribute("new-page") ? print.attribute("new-page") : print.append_attribute("new-page"))
                    .set_value("yes");
            }
            ++position;
        }
    }
}

// Whether a part below the root holds the node.
bool inside_part(pugi::xml_node node, const pugi::xml_node& root, const std::string& part_name) {
    for (node = node.parent(); node && node != root; node = node.parent()) {
        if (part_name == node.name()) {
            return true;
        }
    }
    return false;
}

// The part elements at any depth below the root, in document order, but
// none inside another: a part written inside another part's measure goes
// with that measure, since cutting the outer part first would free it.
std::vector<pugi::xml_node> outermost_parts(const pugi::xml_node& root, const std::string& part_name) {
    std::vector<pugi::xml_node> parts;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (element != root && part_name == element.name() && !inside_part(element, root, part_name)) {
            parts.push_back(element);
        }
    }
    return parts;
}

// Cuts one part down to the measures numbered start..end; returns how many
// it kept. The first kept measure begins with the attributes in force where
// it stands in the whole part (its staves and their clefs among them), so
// the excerpt is drawn on the staves the whole score has.
std::size_t trim_part(pugi::xml_node part, const ScoreNames& names, std::int64_t start, std::int64_t end) {
    const std::string attributes_name = names("attributes");
    std::vector<pugi::xml_node> measures = children_named(part, names("measure"));
    CarriedAttributes in_force;
    std::vector<pugi::xml_node> kept;
    for (const pugi::xml_node& measure : measures) {
        const std::optional<std::int64_t> number = printed_measure_number(measure.attribute("number").value());
        if (number && start <= *number && *number <= end) {
            kept.push_back(measure);
        } else if (kept.empty()) {
            for (const pugi::xml_node& attributes : measure.children(attributes_name.c_str())) {
                in_force.take(attributes);
            }
        }
    }
    if (!kept.empty() && !in_force.empty()) {
        in_force.prepend_to(kept.front(), attributes_name);
    }
    for (const pugi::xml_node& measure : measures) {
        if (std::find(kept.begin(), kept.end(), measure) == kept.end()) {
            part.remove_child(measure);
        }
    }
    for (const pugi::xml_node& measure : kept) {
        part.append_move(measure);
    }
    return kept.size();
}

// Cuts every part after its first `measures` measures.
void keep_first_measures(const std::vector<pugi::xml_node>& parts, const ScoreNames& names, std::size_t measures) {
    for (pugi::xml_node part : parts) {
        const std::vector<pugi::xml_node> kept = children_named(part, names("measure"));
        for (std::size_t place = measures; place < kept.size(); ++place) {
            part.remove_child(kept[place]);
        }
    }
}

// The score's first `measures` measures as a score of its own, as text; none
// when it costs the library more than `share` of what a score at the
// engraving limits costs, as the limits count it.
std::optional<std::string> first_measures(const pugi::xml_document& score, std::size_t measures, double share) {
    static const fs::path unnamed;
    pugi::xml_document cut;
    cut.reset(score);
    const pugi::xml_node root = cut.document_element();
    const ScoreNames names(root);
    keep_first_measures(outermost_parts(root, names("part")), names, measures);
    std::string text = serialize_xml(cut);
    try {
        bound_document_size(text.size(), unnamed, share);
        bound_for_engraving(root, unnamed, share);
    } catch (const ResourceError&) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<std::string> VerovioScoreService::_musicxml_opening(const std::string& text, OpeningBounds bounds) {
    const XmlDocument document = parse_xml(text);
    const pugi::xml_node root = document->document_element();
    const ScoreNames names(root);
    const std::vector<pugi::xml_node> parts = outermost_parts(root, names("part"));
    std::size_t measures = 0;
    for (const pugi::xml_node& part : parts) {
        measures = std::max(measures, children_named(part, names("measure")).size());
    }
    const std::size_t longest = std::min(bounds.measures, measures / OpeningBounds::SHARE_OF_SCORE);
    // A score as quick to engrave as an opening would be opens whole.
    const bool small = static_cast<double>(text.size()) <=
                       bounds.share_of_bounds * static_cast<double>(MAX_ENGRAVING_DOCUMENT_BYTES);
    if (longest == 0 || (small && first_measures(*document, measures, bounds.share_of_bounds))) {
        return std::nullopt;
    }
    keep_first_measures(parts, names, longest);
    std::optional<std::string> opening = first_measures(*document, longest, bounds.share_of_bounds);
    if (opening) {
        return opening;
    }
    // The most measures within the share, found by halving: more measures
    // never cost less. The first measure opens the score, whatever it costs.
    std::size_t fitting = 0;
    std::size_t past = longest;
    while (past - fitting > 1) {
        const std::size_t middle = fitting + (past - fitting) / 2;
        if (auto cut = first_measures(*document, middle, bounds.share_of_bounds)) {
            fitting = middle;
            opening = std::move(cut);
        } else {
            past = middle;
        }
    }
    return opening ? opening : first_measures(*document, 1, 1.0);
}

std::string VerovioScoreService::_read_compressed_musicxml(const fs::path& source_path) {
    return compressed_musicxml(read_file_bytes(source_path), source_path);
}

std::string VerovioScoreService::_musicxml_with_page_breaks(const fs::path& source_path,
                                                            std::optional<int> measures_per_page) {
    return _musicxml_with_page_breaks(source_path, read_file_bytes(source_path), measures_per_page);
}

std::string VerovioScoreService::_musicxml_with_page_breaks(const fs::path& source_path, std::string_view bytes,
                                                            std::optional<int> measures_per_page) {
    const XmlDocument document = parse_score(bytes, source_path);
    bound_as_read(document->document_element(), source_path);
    // Numbered before anything is added or taken out, as the lesson reads them.
    mark_written_notes(document->document_element());
    mark_unplayed_staves(document->document_element());
    write_text_marks(document->document_element());
    rewrite_for_engraving(document->document_element());
    let_empty_staves_go(document->document_element());
    // The library's cost is bounded on the text it is given.
    bound_for_engraving(document->document_element(), source_path);
    if (measures_per_page) {
        if (*measures_per_page < 1) {
            throw ValidationError("Measures per page must be at least 1.");
        }
        mark_page_breaks(document->document_element(), *measures_per_page);
    }
    // The text travels to the engraving host as JSON, which holds only UTF-8.
    return with_valid_utf8(serialize_xml(*document));
}

std::string VerovioScoreService::_musicxml_section(const fs::path& source_path, std::int64_t start_measure,
                                                   std::int64_t end_measure) {
    return _musicxml_section(_musicxml_with_page_breaks(source_path, std::nullopt), start_measure, end_measure);
}

std::string VerovioScoreService::_musicxml_section(const std::string& text, std::int64_t start_measure,
                                                   std::int64_t end_measure) {
    const XmlDocument document = parse_xml(text);
    const pugi::xml_node root = document->document_element();
    const ScoreNames names(root);
    std::size_t retained = 0;
    const std::vector<pugi::xml_node> parts = outermost_parts(root, names("part"));
    for (const pugi::xml_node& part : parts) {
        retained = std::max(retained, trim_part(part, names, start_measure, end_measure));
    }
    if (retained == 0) {
        throw ValidationError("The score has no measures " + std::to_string(start_measure) + "-" +
                              std::to_string(end_measure) + ".");
    }
    return serialize_xml(*document);
}

}  // namespace cantaro::score
