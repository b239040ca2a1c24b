/*
 * Turns MusicXML bytes, plain or compressed, into a Score, and on request collects the ornaments
 * from the same parsed tree. load_document checks the size, unpacks an archive and parses;
 * build_score then gathers each part's measures from either document layout into PartSource
 * entries, which read_part adds to the score one by one. The entries hold pugixml nodes that point
 * into the document, and the document points into the byte string, so both must stay alive until
 * the reading is done.
 */
#include "practice/musicxml/score_reader.hpp"

#include <map>
#include <pugixml.hpp>

#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/paths.hpp"
#include "foundation/utf8.hpp"
#include "practice/musicxml/measure_lengths.hpp"
#include "practice/musicxml/part_reader.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/xml_nesting.hpp"

namespace cantaro::practice::musicxml {

std::string read_score_bytes(const std::filesystem::path& path) {
    try {
        // Only std::system_error is translated; it stays nested in the ResourceError, so the cause
        // can still be reached. Other exceptions pass through unchanged.
        return read_file(path, MAX_SCORE_FILE_BYTES);
    } catch (const std::system_error& error) {
        std::throw_with_nested(ResourceError(unreadable_score_file(path, error.code())));
    }
}

namespace {

// Entity declarations can expand without bound or reach outside the file;
// MusicXML never needs them, so a document declaring any is refused.
void refuse_entity_declarations(const pugi::xml_document& document, const std::filesystem::path& file) {
    // A doctype can stand only at the top level, so the direct children are enough. The test is a
    // plain text search: a doctype with just a name and a public identifier passes, one with
    // <!ENTITY a "b"> in its internal subset is refused.
    for (const auto& node : document.children()) {
        if (node.type() == pugi::node_doctype && std::string_view(node.value()).find("ENTITY") != std::string_view::npos) {
            throw UnreadableScoreError(
                score_subject(file) +
                " is written in a form Cantaro does not read (it declares XML entities).");
        }
    }
}

// Parses in place, so `text` must outlive `document`; `file` is the score's
// file, empty for bytes without one.
void parse_document(std::string& text, pugi::xml_document& document, const std::filesystem::path& file) {
    // parse_default drops doctype nodes. Without parse_doctype, refuse_entity_declarations would
    // find nothing to refuse.
    const auto result =
        document.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
    if (!result) {
        throw UnreadableScoreError(malformed_score_refusal(file, result.description(), result.offset));
    }
    refuse_entity_declarations(document, file);
    if (nests_too_deeply(document)) {
        throw UnreadableScoreError(score_nesting_refusal(file));
    }
}

// pugixml gives an empty string for a missing child, so a missing element and one whose text
// collapses to nothing both come back as none.
std::optional<std::string> child_name(const pugi::xml_node& node, const char* child) {
    const std::string text = collapse_blanks(node.child_value(child));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Part and instrument names are trimmed and keep their inner spacing; a line
// break (with the indentation around it) becomes one blank, so the hand words
// must still stand one blank apart. They are read as valid UTF-8 (see part_id).
std::optional<std::string> part_name(const pugi::xml_node& node, const char* child) {
    const std::string_view raw = trim_text(node.child_value(child));
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        // Measures the run of blanks that starts at i; an empty run means an ordinary byte, copied
        // as it is. "Left  Hand" keeps its two blanks, while "Left", a line break, four blanks and
        // "Hand" become "Left Hand".
        std::size_t end = i;
        bool line_break = false;
        while (end < raw.size() && (raw[end] == ' ' || raw[end] == '\t' || raw[end] == '\n' || raw[end] == '\r')) {
            line_break = line_break || raw[end] == '\n' || raw[end] == '\r';
            ++end;
        }
        if (end == i) {
            text.push_back(raw[i++]);
        } else {
            text += line_break ? std::string_view(" ") : raw.substr(i, end - i);
            i = end;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return with_valid_utf8(text);
}

// A part's identifier, read as valid UTF-8 (as the engraving library's text
// gives it), so that parts are told apart and named alike from the file and
// from that text.
std::string part_id(const pugi::xml_node& part) { return with_valid_utf8(part.attribute("id").as_string()); }

// The map sorts by identifier, so the document's sequence is kept apart in order. read_part_list
// and listed_part add an identifier to both together, and to order only once.
struct PartListing {
    std::vector<std::string> order;
    std::map<std::string, PartSource> parts;
};

PartListing read_part_list(const pugi::xml_node& root) {
    PartListing listing;
    for (const auto& score_part : root.child("part-list").children("score-part")) {
        PartSource source;
        source.id = part_id(score_part);
        source.name = part_name(score_part, "part-name");
        const auto instrument = score_part.child("score-instrument");
        // The sequence is the preference: best_name takes the first name present, names keeps them
        // all. With no part-name, the abbreviation "Pno." and the instrument "Piano", best_name is
        // "Pno." and names holds both. Without a score-instrument the last two are none.
        for (const auto& candidate : {source.name, part_name(score_part, "part-abbreviation"),
                                      part_name(instrument, "instrument-name"),
                                      part_name(instrument, "instrument-abbreviation")}) {
            if (candidate && !source.best_name) {
                source.best_name = candidate;
            }
            if (candidate) {
                source.names.push_back(*candidate);
            }
        }
        // Must come before the assignment below, which creates the entry. A repeated identifier
        // keeps its first place in order but takes the data of its last score-part.
        if (!listing.parts.contains(source.id)) {
            listing.order.push_back(source.id);
        }
        listing.parts[source.id] = std::move(source);
    }
    return listing;
}

// A part that the part list does not mention gets an entry with only its identifier, at the end of
// the order. The reference stays valid when more parts are added, since std::map does not move its
// elements.
PartSource& listed_part(PartListing& listing, const std::string& id) {
    if (!listing.parts.contains(id)) {
        listing.order.push_back(id);
        listing.parts[id].id = id;
    }
    return listing.parts[id];
}

// Parts come out in the order of their part elements, not of the part list, and listed parts
// without such an element are left out. For the elements P2, P1, P2 the result is P2, P1, with the
// measures of both P2 elements joined in P2.
std::vector<PartSource> partwise_parts(const pugi::xml_node& root, PartListing listing) {
    std::vector<std::string> order;
    for (const auto& part : root.children("part")) {
        const std::string id = part_id(part);
        auto& source = listed_part(listing, id);
        for (const auto& measure : part.children("measure")) {
            // The first node is the measure element, the second the one that holds this part's
            // content. Here they are the same; in timewise_parts the second is the part inside the
            // measure.
            source.measures.push_back({measure, measure});
        }
        order.push_back(id);
    }
    std::vector<PartSource> parts;
    for (const auto& id : order) {
        // An identifier that occurs twice in order is found only the first time, because its entry
        // is erased once moved out.
        if (auto found = listing.parts.find(id); found != listing.parts.end()) {
            parts.push_back(std::move(found->second));
            listing.parts.erase(found);
        }
    }
    return parts;
}

// Here the part list sets the order: with P1, P2 listed and measures holding P2, P1, P3, the
// result is P1, P2, P3. Parts that gathered no measures are dropped.
std::vector<PartSource> timewise_parts(const pugi::xml_node& root, PartListing listing) {
    for (const auto& measure : root.children("measure")) {
        for (const auto& part : measure.children("part")) {
            listed_part(listing, part_id(part)).measures.push_back({measure, part});
        }
    }
    std::vector<PartSource> parts;
    for (const auto& id : listing.order) {
        if (!listing.parts[id].measures.empty()) {
            parts.push_back(std::move(listing.parts[id]));
        }
    }
    return parts;
}

std::optional<std::string> score_title(const pugi::xml_node& root) {
    if (auto title = child_name(root.child("work"), "work-title")) {
        return title;
    }
    return child_name(root, "movement-title");
}

std::shared_ptr<const Score> build_score(const pugi::xml_node& root, const std::filesystem::path& file) {
    const std::string_view name = root.name();
    std::vector<PartSource> parts;
    if (name == "score-partwise") {
        parts = partwise_parts(root, read_part_list(root));
    } else if (name == "score-timewise") {
        parts = timewise_parts(root, read_part_list(root));
    } else {
        throw UnreadableScoreError(file_subject(file) + " holds another kind of document, not a score.");
    }
    if (parts.empty()) {
        throw UnreadableScoreError(score_subject(file) + " holds no music: it has no parts.");
    }
    // Checked before read_part runs, so a score with too many parts is refused before its music is
    // read.
    if (parts.size() > MAX_PARTS) {
        throw ResourceError(
            too_large_refusal(score_subject(file), "more than " + std::to_string(MAX_PARTS) + " parts"));
    }
    auto score = std::make_shared<Score>();
    score->set_title(score_title(root));
    // Created once, outside the loop, so that the parts draw on one budget and do not each start a
    // new one.
    ReadBudget budget;
    const WrittenNoteNumbers numbers(root);
    for (const auto& part : parts) {
        read_part(*score, part, budget, numbers);
    }
    align_measures(*score);
    return score;
}

// The score document of a plain or compressed file's bytes, parsed in the
// bytes' own storage (a compressed file's is replaced by the inflated score),
// so `bytes` must outlive `document`.
void load_document(std::string& bytes, pugi::xml_document& document, const std::filesystem::path& file) {
    // Measures the bytes as given, before unpacking; the unpacked score has its own limit,
    // MAX_ARCHIVE_MEMBER_BYTES. Bytes handed in directly have not passed the limit in
    // read_score_bytes.
    if (bytes.size() > MAX_SCORE_FILE_BYTES) {
        throw ResourceError("MusicXML document is too large to read.");
    }
    if (looks_like_archive(bytes)) {
        bytes = score_document_from_archive(bytes);
    }
    parse_document(bytes, document, file);
}

// Takes the bytes by value because parsing writes into them. As a parameter the string outlives
// the local document that points into it.
std::shared_ptr<const Score> read_score_text(std::string bytes, const std::filesystem::path& file) {
    pugi::xml_document document;
    load_document(bytes, document, file);
    return build_score(document.document_element(), file);
}

}  // namespace

std::shared_ptr<const Score> read_score(const std::filesystem::path& path) {
    return read_score_text(read_score_bytes(path), path);
}

std::shared_ptr<const Score> read_score_from_bytes(std::string_view bytes) {
    return read_score_text(std::string(bytes), {});
}

ScoreWithOrnaments read_score_with_ornaments(const std::filesystem::path& path) {
    return read_score_with_ornaments(read_score_bytes(path), path);
}

// The path only words the refusals; nothing is read from it here. Score and ornaments come from
// one tree, so the bytes are unpacked and parsed once, and both must be built before the document
// goes out of scope.
ScoreWithOrnaments read_score_with_ornaments(std::string bytes, const std::filesystem::path& path) {
    pugi::xml_document document;
    load_document(bytes, document, path);
    const pugi::xml_node root = document.document_element();
    auto score = build_score(root, path);
    return {std::move(score), musicxml_ornaments(root)};
}

}  // namespace cantaro::practice::musicxml
