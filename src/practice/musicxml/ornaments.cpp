/*
 * Finds the ornamented notes of a MusicXML score and maps each to the name of its ornament, keyed
 * by hand, measure number, MIDI pitch and occurrence. Given a path, it loads the file as an
 * archive or as plain XML, checks the tree's nesting and hands the root to the overload that walks
 * parts, measures and notes in document order. One collector serves the whole walk, so its
 * occurrence counts run on from part to part and depend on that order. Failures to read the file,
 * its XML or a pitch are thrown as exceptions, while a measure whose number is not an integer is
 * skipped.
 */
#include "practice/musicxml/ornaments.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/app_logging.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/numeric.hpp"
#include "foundation/paths.hpp"
#include "foundation/utf8.hpp"
#include "practice/musicxml/score_archive.hpp"
#include "practice/musicxml/score_text.hpp"
#include "practice/musicxml/xml_nesting.hpp"
#include "practice/musicxml/zip_archive.hpp"

namespace cantaro::practice {
namespace {

// A turn whose note carries exactly these fingerings, in this order, is taken as the chromatic
// turn; see is_chromatic_turn_fingering.
constexpr std::array<std::string_view, 5> CHROMATIC_TURN_FINGERING{"1", "4", "3", "2", "1"};

// The result is a view into the argument's characters, so it must not outlive them. The cast to
// unsigned char is needed because isspace is undefined for negative char values, which bytes of
// UTF-8 text can be.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ---- documents ------------------------------------------------------------

using XmlDocument = std::unique_ptr<pugi::xml_document>;

// `what` names the text in a syntax fault; `too_deep` is the refusal of a tree nested too deeply.
XmlDocument parse_xml(const std::string& text, std::string_view what, const std::string& too_deep) {
    // The node handles used throughout point into this document, so its owner has to be kept while
    // they are in use. load_buffer makes its own copy of the text, which lets callers pass a
    // temporary string.
    auto document = std::make_unique<pugi::xml_document>();
    const auto result = document->load_buffer(text.data(), text.size());
    if (!result) {
        throw ResourceError(fmt::format("{} is not well-formed XML: {} at byte {}.", what, result.description(),
                                        result.offset));
    }
    if (musicxml::nests_too_deeply(*document)) {
        throw ResourceError(too_deep);
    }
    return document;
}

constexpr musicxml::ZipWording ARCHIVE_WORDING{
    "Could not open compressed MusicXML '{archive}': {reason}.",
    "Compressed MusicXML '{archive}' has no member '{member}'.",
    "Could not read member '{member}' of compressed MusicXML '{archive}': {reason}.",
    "Member '{member}' of compressed MusicXML '{archive}' is larger than {limit} bytes.",
    "Could not read member '{member}' of compressed MusicXML '{archive}': {reason}.",
};

// Drops a namespace prefix, so that an element written as "m:note" is found as "note". The view
// points into the document's own text.
std::string_view local_name(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlDocument compressed_score_document(const std::filesystem::path& path) {
    const auto archive = musicxml::ZipArchive::open_file(path, ARCHIVE_WORDING);
    const std::optional<std::string> name = musicxml::score_member_name(archive);
    if (!name) {
        throw ResourceError(
            fmt::format("Compressed MusicXML '{}' holds no MusicXML score.", shown_file_name(path)));
    }
    // The size limit goes along with the read, because a small archive can hold a member that
    // unpacks to a very large one.
    return parse_xml(archive.read(*name, MAX_MXL_MEMBER_BYTES),
                     fmt::format("MusicXML member '{}' of '{}'", *name, shown_file_name(path)),
                     musicxml::score_nesting_refusal(path));
}

XmlDocument plain_score_document(const std::filesystem::path& path) {
    std::error_code error;
    // The overload with an error code keeps a missing file from throwing filesystem_error; the
    // failure is reported as a ResourceError like the others here.
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw ResourceError(
            fmt::format("Could not read MusicXML file '{}': {}.", shown_file_name(path), error.message()));
    }
    // Tested before the file is read, so that an oversized one is refused without being loaded
    // into memory.
    if (size > MAX_MUSICXML_FILE_BYTES) {
        throw ResourceError(fmt::format("MusicXML file '{}' is larger than {} bytes.", shown_file_name(path),
                                        MAX_MUSICXML_FILE_BYTES));
    }
    std::ifstream stream(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A stream that did not open also yields an empty text; without this test it would be reported
    // as malformed XML instead of an unreadable file.
    if (!stream.is_open() || stream.bad()) {
        throw ResourceError(fmt::format("Could not read MusicXML file '{}'.", shown_file_name(path)));
    }
    return parse_xml(text, fmt::format("MusicXML file '{}'", shown_file_name(path)),
                     musicxml::score_nesting_refusal(path));
}

// A compressed score is told by its first bytes, whatever the file is called.
bool starts_like_archive(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::array<char, musicxml::ARCHIVE_SIGNATURE_BYTES> head{};
    stream.read(head.data(), head.size());
    // gcount is the number of bytes really read, so a file shorter than the signature is judged by
    // its own bytes and not by the zeros that fill the rest of the array.
    return musicxml::looks_like_archive(std::string_view(head.data(), static_cast<std::size_t>(stream.gcount())));
}

XmlDocument score_document(const std::filesystem::path& path) {
    return starts_like_archive(path) ? compressed_score_document(path) : plain_score_document(path);
}

// ---- element helpers ------------------------------------------------------

std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name) {
    // Looks at direct children only, in document order; descendants is the counterpart that
    // searches at any depth.
    std::vector<pugi::xml_node> found;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element && local_name(child) == name) {
            found.push_back(child);
        }
    }
    return found;
}

// Gives the first match or an empty node. An empty node tests false, has no children and gives an
// empty text, so lookups can be chained without a test at each step, as part_names does.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (const auto& candidate : node.children()) {
        if (candidate.type() == pugi::node_element && local_name(candidate) == name) {
            return candidate;
        }
    }
    return {};
}

template <typename Visit>
class ElementWalker final : public pugi::xml_tree_walker {
public:
    // The visitor is held by reference and must outlive the walker; for_each_descendant keeps both
    // alive for the length of the walk.
    explicit ElementWalker(const Visit& visit) : visit_(visit) {}

    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_element) {
            visit_(node);
        }
        // Returning false would end the whole traversal, so text and comment nodes are passed over
        // with true as well.
        return true;
    }

private:
    const Visit& visit_;
};

// Visits the elements below a node in document order. The library's walk
// keeps no stack: a hostile file may nest elements many thousands deep.
template <typename Visit>
void for_each_descendant(const pugi::xml_node& top, const Visit& visit) {
    ElementWalker<Visit> walker(visit);
    // traverse is not const, hence the copy, which is a cheap handle to the same node. The walk
    // starts below `top` and never visits `top` itself.
    pugi::xml_node(top).traverse(walker);
}

std::vector<pugi::xml_node> descendants(const pugi::xml_node& node, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for_each_descendant(node, [&](const pugi::xml_node& element) {
        if (local_name(element) == name) {
            found.push_back(element);
        }
    });
    return found;
}

// Number texts may have surrounding blanks and one sign; from_chars takes only '-'.
std::string_view unsigned_or_negative(std::string_view text) {
    text = trim(text);
    // "+3" becomes "3", but "+-3" and a lone "+" keep their plus, so that from_chars refuses them
    // instead of reading a text with two signs or none at all.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') {
        text.remove_prefix(1);
    }
    return text;
}

std::optional<long long> parse_integer(std::string_view text) {
    text = unsigned_or_negative(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12a" stops at the "a" and gives none, as does a number
    // too large for long long.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// from_chars also reads "inf" and "nan" as numbers, so a caller that needs a finite value has to
// test for it, as alteration does.
std::optional<double> parse_decimal(std::string_view text) {
    text = unsigned_or_negative(text);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// ---- the walk -------------------------------------------------------------

int step_semitones(std::string_view step) {
    static const std::map<std::string_view, int> STEPS{{"C", 0}, {"D", 2}, {"E", 4}, {"F", 5},
                                                        {"G", 7}, {"A", 9}, {"B", 11}};
    // The lookup is exact: a lower-case letter is refused, and the caller has to trim the text
    // first.
    const auto found = STEPS.find(step);
    if (found == STEPS.end()) {
        throw ResourceError(fmt::format("MusicXML note has the unknown pitch step '{}'.", step));
    }
    return found->second;
}

// Semitones to add to the step; a missing or empty alter element means none. Text that is not a
// number is refused and not read as zero, which would give the note a wrong pitch.
int alteration(const pugi::xml_node& pitch) {
    const auto alter = child(pitch, "alter");
    const std::string_view text = alter ? alter.child_value() : "";
    if (text.empty()) {
        return 0;
    }
    const auto value = parse_decimal(text);
    // The bound is tested before the cast below, because converting a double that does not fit an
    // int is undefined.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > std::numeric_limits<int>::max() / 2) {
        throw ResourceError(fmt::format("MusicXML note has the invalid alteration '{}'.", text));
    }
    return static_cast<int>(round_half_even(*value));
}

// MIDI number of a note's pitch element; none for rests and unpitched notes.
std::optional<int> midi_number(const pugi::xml_node& pitch) {
    const auto step = child(pitch, "step");
    const auto octave_node = child(pitch, "octave");
    // Also reached with an empty `pitch` node, as for a rest: both lookups then find nothing and
    // the note has no MIDI number.
    if (!step || !octave_node) {
        return std::nullopt;
    }
    const auto octave = parse_integer(octave_node.child_value());
    if (!octave || std::llabs(*octave) > std::numeric_limits<int>::max() / 24) {
        throw ResourceError(fmt::format("MusicXML note has the invalid octave '{}'.", octave_node.child_value()));
    }
    // C in octave 4 gives 12 * 5 + 0 = 60, and B flat in octave 3 gives 12 * 4 + 11 - 1 = 58. The
    // sum is made in long long, and the bounds on octave and alteration keep it from overflowing
    // before the range test.
    const long long midi = 12 * (*octave + 1) + step_semitones(trim(step.child_value())) + alteration(pitch);
    if (midi < std::numeric_limits<int>::min() || midi > std::numeric_limits<int>::max()) {
        throw ResourceError("MusicXML note has a pitch out of range.");
    }
    return static_cast<int>(midi);
}

// A pitch the walk cannot read is refused as the score reader refuses one,
// with the walk's own reason kept as its cause.
std::optional<int> written_midi_number(const pugi::xml_node& pitch, const pugi::xml_node& measure) {
    try {
        return midi_number(pitch);
    } catch (const ResourceError&) {
        // Has to be called inside the handler: it attaches the exception being handled to the new
        // one as its cause.
        std::throw_with_nested(UnreadableScoreError(musicxml::damaged_measure_refusal(
            trim(measure.attribute("number").value()), musicxml::INVALID_PITCH)));
    }
}

// Staff 1 or 2 decides on its own. Any other staff, or none, falls back to the part's name, which
// is expected in lower case: a part named "left hand" is the left one, and a name that says
// nothing gives the right.
std::string hand_of(const pugi::xml_node& staff, const std::string& part_identity) {
    const std::string_view staff_text = staff ? staff.child_value() : "";
    if (staff && staff_text == "2") {
        return "left";
    }
    if (staff && staff_text == "1") {
        return "right";
    }
    const bool left = part_identity.find("left") != std::string::npos ||
                      part_identity.find("staff2") != std::string::npos;
    return left ? "left" : "right";
}

bool is_chromatic_turn_fingering(const pugi::xml_node& note) {
    const auto fingerings = descendants(note, "fingering");
    // Given the ends of both ranges, equal compares their lengths too, so a note with four
    // fingerings, or with a sixth after these five, does not match.
    return std::equal(fingerings.begin(), fingerings.end(), CHROMATIC_TURN_FINGERING.begin(),
                      CHROMATIC_TURN_FINGERING.end(),
                      [](const pugi::xml_node& node, std::string_view expected) {
                          return trim(node.child_value()) == expected;
                      });
}

// What the scan reads of one note, gathered in one walk below it: its first
// pitch and staff children and the ornament marks anywhere beneath.
struct NoteMarks {
    // Stays empty when the note has no such child; midi_number and hand_of both accept an empty
    // node.
    pugi::xml_node pitch;
    pugi::xml_node staff;
    bool turn = false;
    bool inverted_mordent = false;
    bool wavy_line_start = false;
    bool trill_mark = false;

    // Marks are only ever switched on, so neither their order nor repeats matter. A wavy line that
    // stops or continues here sets nothing: only the note where it starts counts as a long trill.
    void add_mark(const pugi::xml_node& element, std::string_view name) {
        if (name == "turn") {
            turn = true;
        } else if (name == "inverted-mordent") {
            inverted_mordent = true;
        } else if (name == "wavy-line") {
            wavy_line_start = wavy_line_start || std::string_view(element.attribute("type").value()) == "start";
        } else if (name == "trill-mark") {
            trill_mark = true;
        }
    }
};

NoteMarks note_marks(const pugi::xml_node& note) {
    NoteMarks marks;
    for (const auto& element : note.children()) {
        if (element.type() != pugi::node_element) {
            continue;
        }
        const std::string_view name = local_name(element);
        if (name == "pitch" && !marks.pitch) {
            marks.pitch = element;
        } else if (name == "staff" && !marks.staff) {
            marks.staff = element;
        }
        // The walk below leaves out the element it starts from, so the child itself has to be
        // offered first.
        marks.add_mark(element, name);
        for_each_descendant(element, [&](const pugi::xml_node& below) { marks.add_mark(below, local_name(below)); });
    }
    return marks;
}

// A note with several marks gets one kind, and the order of the tests decides which. A trill mark
// with a wavy line starting on the same note is therefore a "long_trill", not a "trill". The names
// are the types that append_realized_ornament tells apart.
std::optional<std::string> ornament_kind(const pugi::xml_node& note, const NoteMarks& marks) {
    if (marks.turn) {
        return is_chromatic_turn_fingering(note) ? "chromatic_turn" : "turn";
    }
    if (marks.inverted_mordent) {
        return "inverted_mordent";
    }
    if (marks.wavy_line_start) {
        return "long_trill";
    }
    return marks.trill_mark ? std::optional<std::string>("trill") : std::nullopt;
}

using PartKey = std::optional<std::string>;

// A part's identifier as the score reader reads it (valid UTF-8).
PartKey part_key(const pugi::xml_node& element) {
    // A missing id is a key of its own, not an error: a part without one still matches a
    // score-part without one.
    const auto id = element.attribute("id");
    return id ? PartKey(with_valid_utf8(id.value())) : std::nullopt;
}

std::map<PartKey, std::string> part_names(const pugi::xml_node& root) {
    std::map<PartKey, std::string> names;
    for (const auto& score_part : children(child(root, "part-list"), "score-part")) {
        // Lowered because hand_of searches for lower-case words. If two entries share an id, the
        // later one replaces the earlier; an entry without a part-name gets an empty name.
        names[part_key(score_part)] =
            musicxml::lower_text(with_valid_utf8(child(score_part, "part-name").child_value()));
    }
    return names;
}

std::optional<int> measure_number(const pugi::xml_node& measure) {
    const auto number = measure.attribute("number");
    // A measure without a number attribute counts as measure 1, whereas one whose number is not an
    // integer, or does not fit an int, gives none.
    const auto value = parse_integer(number ? number.value() : "1");
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// The state of one walk: per-(hand, measure, pitch) counters and the result.
class OrnamentCollector {
public:
    void measure(const pugi::xml_node& measure, const std::string& part_identity) {
        const auto number = measure_number(measure);
        if (!number) {
            return;  // a measure numbered like "12a" is left out altogether
        }
        for (const auto& note : children(measure, "note")) {
            this->note(note, measure, *number, part_identity);
        }
    }

    // Moves the result out, so it is to be called once, after the last measure.
    OrnamentMap take() { return std::move(ornaments_); }

private:
    void note(const pugi::xml_node& note, const pugi::xml_node& measure, int number,
              const std::string& part_identity) {
        const NoteMarks marks = note_marks(note);
        const auto midi = written_midi_number(marks.pitch, measure);
        // Rests and unpitched notes leave here before the counter is touched, so they do not shift
        // the occurrences of the others.
        if (!midi) {
            return;
        }
        const std::string hand = hand_of(marks.staff, part_identity);
        // Counts every pitched note, ornamented or not, so this must stay ahead of the ornament
        // test. If the right hand plays pitch 72 three times in measure 3 and only the last is
        // trilled, its key is right, 3, 72, 2. Whoever looks up a key has to count from zero in
        // the same way.
        const int occurrence = occurrences_[{hand == "left", number, *midi}]++;
        if (auto kind = ornament_kind(note, marks)) {
            ornaments_.emplace(OrnamentKey{hand, number, *midi, occurrence}, std::move(*kind));
        }
    }

    // How many notes of each hand (the left one or not), measure number and
    // pitch came before.
    std::map<std::tuple<bool, int, int>, int> occurrences_;
    // Holds ornamented notes only; the rising occurrence keeps two notes of the same hand, measure
    // and pitch from sharing a key.
    OrnamentMap ornaments_;
};

}  // namespace

OrnamentMap musicxml_ornaments(const std::filesystem::path& path) {
    // The temporary document lives until the end of this full expression, so the root handle stays
    // valid for the whole walk.
    return musicxml_ornaments(score_document(path)->document_element());
}

OrnamentMap musicxml_ornaments(const pugi::xml_node& root) {
    const auto names = part_names(root);
    OrnamentCollector collector;
    for (const auto& part : children(root, "part")) {
        const auto name = names.find(part_key(part));
        // A part missing from the part list gets an empty name, so its notes go to the right hand
        // unless their staff says otherwise.
        const std::string identity = name == names.end() ? "" : name->second;
        for (const auto& measure : children(part, "measure")) {
            collector.measure(measure, identity);
        }
    }
    return collector.take();
}

}  // namespace cantaro::practice
