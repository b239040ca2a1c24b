#include "score/input/text_marks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/utf8.hpp"
#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/text_markup.hpp"
#include "score/input/score_input_limits.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::StyledRun;

// Where a words element stands: the first stretch keeps it, the later ones follow it.
constexpr std::array<std::string_view, 4> POSITION_ATTRIBUTES{"default-x", "default-y", "relative-x", "relative-y"};
// The attributes by which the library sets a direction's words on a line of
// its own (directions of one line are aligned, not stacked).
constexpr std::array<const char*, 2> LINE_ATTRIBUTES{"default-y", "relative-y"};
// Characters enough for any double written in its shortest form.
constexpr std::size_t MAX_TEMPO_TEXT = 32;
// The degree a numeral written only for its text is given (the library draws the text).
constexpr const char* NUMERAL_FOR_A_LABEL = "1";

std::vector<pugi::xml_node> elements_named(const pugi::xml_node& root, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (local_name(element) == name) {
            found.push_back(element);
        }
    }
    return found;
}

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The runs as the library is to draw them: at most MAX_ELEMENT_TEXT_BYTES of
// text all together, as the bounds cut one element's text, and a run of
// blanks alone joined to the run beside it, since the library draws no
// words element of blanks alone.
std::vector<StyledRun> drawn_runs(std::vector<StyledRun> runs) {
    std::vector<StyledRun> drawn;
    std::size_t bytes = 0;
    for (StyledRun& run : runs) {
        if (bytes + run.text.size() > MAX_ELEMENT_TEXT_BYTES) {
            std::size_t end = MAX_ELEMENT_TEXT_BYTES - bytes;
            while (end > 0 && is_utf8_continuation(run.text[end])) {
                --end;
            }
            run.text.resize(end);
        }
        bytes += run.text.size();
        if (!drawn.empty() && is_blank(run.text)) {
            drawn.back().text += run.text;
        } else if (!run.text.empty()) {
            drawn.push_back(std::move(run));
        }
        if (bytes == MAX_ELEMENT_TEXT_BYTES) {
            break;
        }
    }
    // Blanks that lead the text go with the run after them, which takes the text's position.
    if (drawn.size() > 1 && is_blank(drawn.front().text)) {
        drawn[1].text.insert(0, drawn.front().text);
        drawn.erase(drawn.begin());
    }
    return drawn;
}

void write_run(pugi::xml_node words, const StyledRun& run) {
    words.text().set(run.text.c_str());
    if (run.italic) {
        set_attribute(words, "font-style", "italic");
    }
    if (run.bold) {
        set_attribute(words, "font-weight", "bold");
    }
}

bool is_position(std::string_view attribute) {
    return std::find(POSITION_ATTRIBUTES.begin(), POSITION_ATTRIBUTES.end(), attribute) != POSITION_ATTRIBUTES.end();
}

// The stretches after the first are words elements of their own after it,
// with its attributes but its position: the library draws a direction's
// words one after the other.
void write_words(pugi::xml_node words) {
    const std::vector<StyledRun> runs = drawn_runs(practice::musicxml::styled_runs(words.text().get()));
    words.text().set("");
    std::vector<std::pair<std::string, std::string>> kept;
    for (const pugi::xml_attribute& attribute : words.attributes()) {
        if (!is_position(attribute.name())) {
            kept.emplace_back(attribute.name(), attribute.value());
        }
    }
    pugi::xml_node last = words;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        if (index > 0) {
            last = words.parent().insert_child_after(words.name(), last);
            for (const auto& [name, value] : kept) {
                last.append_attribute(name.c_str()).set_value(value.c_str());
            }
        }
        write_run(last, runs[index]);
    }
}

bool holds_words(const pugi::xml_node& direction) {
    for (const pugi::xml_node& type : direction.children()) {
        if (local_name(type) == "direction-type" && child_named(type, "words")) {
            return true;
        }
    }
    return false;
}

// The line the library sets a direction's words on, on its staff and side of it.
std::string line_of(const pugi::xml_node& direction) {
    std::string line = std::string(practice::musicxml::text_of(child_named(direction, "staff"))) + "|" +
                       direction.attribute("placement").value();
    for (const pugi::xml_node& type : direction.children()) {
        if (const pugi::xml_node words = child_named(type, "words")) {
            for (const char* attribute : LINE_ATTRIBUTES) {
                line += std::string("|") + words.attribute(attribute).value();
            }
            return line;
        }
    }
    return line;
}

// Of directions written at one place with words on one line, the later
// ones lose that line, so that the library stacks them over the first.
void unline(const std::vector<pugi::xml_node>& directions) {
    std::set<std::string> lines;
    for (const pugi::xml_node& direction : directions) {
        if (lines.insert(line_of(direction)).second) {
            continue;
        }
        for (const pugi::xml_node& type : direction.children()) {
            for (pugi::xml_node words : type.children()) {
                if (local_name(words) == "words") {
                    for (const char* attribute : LINE_ATTRIBUTES) {
                        words.remove_attribute(attribute);
                    }
                }
            }
        }
    }
}

bool takes_time(const pugi::xml_node& element) {
    const std::string_view name = local_name(element);
    return name == "note" || name == "backup" || name == "forward";
}

// The namespace prefix of the element's name, with its colon; empty without one.
std::string prefix_of(const pugi::xml_node& element) {
    const std::string_view name = element.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

// The element's name in the namespace of its own name, if any.
void rename(pugi::xml_node element, std::string_view local) {
    element.set_name((prefix_of(element) + std::string(local)).c_str());
}

bool printed(const pugi::xml_node& element) {
    return std::string_view(element.attribute("print-object").value()) != "no";
}

// A root the library is to draw by a text is written as a numeral of that
// text (whose text the library draws, and its alteration after it as it
// draws a root's), without an alteration that is not to be shown.
void root_as_numeral(pugi::xml_node root, const std::string& label) {
    rename(root, "numeral");
    for (pugi::xml_node child = root.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (local_name(child) == "root-step") {
            rename(child, "numeral-root");
            child.text().set(NUMERAL_FOR_A_LABEL);
            set_attribute(child, "text", label.c_str());
        } else if (local_name(child) == "root-alter") {
            if (printed(child)) {
                rename(child, "numeral-alter");
            } else {
                root.remove_child(child);
            }
        }
        child = next;
    }
}

// The root's display text where the library would draw another (see
// label_harmonies); none where it draws the root as the file does. Takes
// the text of a kind of none into it.
std::optional<std::string> root_label(const pugi::xml_node& root, pugi::xml_attribute kind_text, bool kind_none) {
    const pugi::xml_node step = child_named(root, "root-step");
    const pugi::xml_attribute root_text = step.attribute("text");
    const pugi::xml_node alter = child_named(root, "root-alter");
    const bool kind_undrawn = kind_text && kind_none;
    if (!step || (!root_text && !kind_undrawn && (!alter || printed(alter)))) {
        return std::nullopt;
    }
    std::string label = root_text ? root_text.value() : std::string(practice::musicxml::text_of(step));
    if (kind_undrawn) {
        label += kind_text.value();
        kind_text.set_value("");
    }
    return label;
}

// A function (an analysis written before numerals were) is drawn as its text.
void function_as_numeral(pugi::xml_node function) {
    const std::string label(practice::musicxml::text_of(function));
    rename(function, "numeral");
    function.text().set("");
    pugi::xml_node numeral_root = function.append_child(function.name());
    rename(numeral_root, "numeral-root");
    numeral_root.text().set(NUMERAL_FOR_A_LABEL);
    numeral_root.append_attribute("text").set_value(label.c_str());
}

// What the library would draw of a harmony that the file does not show.
void remove_unprinted(pugi::xml_node harmony) {
    for (pugi::xml_node child = harmony.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (local_name(child) == "degree" && !printed(child)) {
            harmony.remove_child(child);
        }
        child = next;
    }
}

// The direction a mark of its is written in; null for one elsewhere.
pugi::xml_node direction_of(const pugi::xml_node& mark) {
    const pugi::xml_node type = mark.parent();
    return local_name(type) == "direction-type" && local_name(type.parent()) == "direction" ? type.parent()
                                                                                              : pugi::xml_node();
}

// Whether the library times a metronome mark as the lesson reads it: by its
// number as written, where that is a plain decimal number of an undotted
// beat (it reads "1e3" as 1000, "abc 60" as none, a dotted beat otherwise).
bool library_reads_as_written(const pugi::xml_node& metronome) {
    return !child_named(metronome, "beat-unit-dot") &&
           practice::musicxml::Rational::from_decimal_text(
               practice::musicxml::text_of(child_named(metronome, "per-minute")))
               .has_value();
}

// A tempo as a sound element's text the lesson reads back as the very same
// number; none where it has no such text.
std::optional<std::string> exact_tempo_text(double tempo) {
    std::array<char, MAX_TEMPO_TEXT> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), tempo);
    const std::string tempo_text(text.data(), written.ptr);
    return written.ec == std::errc() && practice::musicxml::sound_tempo(tempo_text) == tempo
               ? std::optional(tempo_text)
               : std::nullopt;
}

// The library times a metronome mark by its own reading of it, and of two
// tempos at one place by the one written last. A mark the lesson reads no
// tempo from loses its number, so that the library goes on at the tempo
// before it, as the lesson does (one too large for its numbers left it no
// timemap, one too slow laid a measure out for hours). One the library
// would read otherwise than the lesson is followed in its direction by a
// sound of the lesson's tempo, unless the direction's sound sets a tempo
// already, which both take. The mark is drawn as written.
void give_the_lessons_tempo(pugi::xml_node metronome) {
    const std::optional<double> tempo =
        practice::musicxml::usable_quarter_tempo(practice::musicxml::read_metronome(metronome));
    if (!tempo) {
        for (pugi::xml_node number = child_named(metronome, "per-minute"); number;
             number = child_named(metronome, "per-minute")) {
            metronome.remove_child(number);
        }
        return;
    }
    pugi::xml_node direction = direction_of(metronome);
    pugi::xml_node sound = child_named(direction, "sound");
    const std::optional<std::string> text = exact_tempo_text(*tempo);
    if (!direction || library_reads_as_written(metronome) || sound.attribute("tempo") || !text) {
        return;
    }
    if (!sound) {
        sound = direction.append_child((prefix_of(direction) + "sound").c_str());
    }
    sound.append_attribute("tempo").set_value(text->c_str());
}

// The library draws a harmony's root by its step and alteration, whatever
// text the file gives it to be displayed by or whether it is to be shown,
// draws nothing of the text of a kind of none nor of a function, and draws a
// degree or a whole harmony that is not to be shown: analysis labels
// written as a root of an empty text and a kind of none with the label as
// its text ("#iii64") would all read "C". Such a root or function is given
// to the library as a numeral of the text the file displays (the root's
// text, else its step, then the kind's text), which the library draws as it
// stands, the kind, degrees and bass after it as it draws them; what is not
// to be shown is taken out.
void label_harmonies(const pugi::xml_node& root) {
    for (pugi::xml_node harmony : elements_named(root, "harmony")) {
        if (!printed(harmony)) {
            harmony.parent().remove_child(harmony);
            continue;
        }
        remove_unprinted(harmony);
        const pugi::xml_node kind = child_named(harmony, "kind");
        const pugi::xml_node harmony_root = child_named(harmony, "root");
        if (const auto label = root_label(harmony_root, kind.attribute("text"),
                                          practice::musicxml::text_of(kind) == "none")) {
            root_as_numeral(harmony_root, *label);
        } else if (const pugi::xml_node function = child_named(harmony, "function")) {
            function_as_numeral(function);
        }
    }
}

// The library is given the tempos the lesson reads, and no other: every
// tempo of a sound element that the lesson reads as none
// (practice::musicxml::sound_tempo) is taken out, and every metronome mark
// times the library as the lesson reads it (practice::musicxml::usable_quarter_tempo,
// give_the_lessons_tempo), so that the library times the score by the
// lesson's tempos alone.
void give_the_lessons_tempos(const pugi::xml_node& root) {
    for (pugi::xml_node sound : elements_named(root, "sound")) {
        const pugi::xml_attribute tempo = sound.attribute("tempo");
        if (tempo && !practice::musicxml::sound_tempo(tempo.value())) {
            sound.remove_attribute(tempo);
        }
    }
    for (const pugi::xml_node& metronome : elements_named(root, "metronome")) {
        give_the_lessons_tempo(metronome);
    }
}

// Writes the words that hold an exporter's markup as they read
// (practice::musicxml::styled_runs), in the styles it names, with no tag
// shown: each stretch of one style becomes a words element of its own, in
// italic or bold where the markup says so, the later ones without the
// first's position; the library draws them one after the other. Their text
// is cut as the bounds cut one element's text (MAX_ELEMENT_TEXT_BYTES), and
// the work is linear in the text.
void write_marked_words(const pugi::xml_node& root) {
    for (const pugi::xml_node& words : elements_named(root, "words")) {
        if (practice::musicxml::holds_markup(words.text().get())) {
            write_words(words);
        }
    }
}

// The library aligns a direction's words with those of other directions at
// the same height (default-y and relative-y) on one line, and draws
// directions of one line at one place on top of each other: of directions
// with words written at one place (no note, backup or forward between them),
// on one staff and side, the later ones of a line are given without their
// height, so that the library stacks them.
void stack_words_at_one_place(const pugi::xml_node& root) {
    for (const pugi::xml_node& measure : elements_named(root, "measure")) {
        std::vector<pugi::xml_node> at_one_place;
        for (const pugi::xml_node& element : measure.children()) {
            if (takes_time(element)) {
                unline(at_one_place);
                at_one_place.clear();
            } else if (local_name(element) == "direction" && holds_words(element)) {
                at_one_place.push_back(element);
            }
        }
        unline(at_one_place);
    }
}

// Every other text of the score that holds an exporter's markup (credits,
// lyrics and the like) written as it reads, so that the page shows what the
// lesson reads ("p leggiero", not the markup).
class MarkupReader final : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        const bool text = node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
        if (text && practice::musicxml::holds_markup(node.value())) {
            node.set_value(practice::musicxml::markup_reading(node.value()).c_str());
        }
        return true;
    }
};

void read_other_markup(const pugi::xml_node& root) {
    MarkupReader reader;
    pugi::xml_node(root).traverse(reader);
}

}  // namespace

void write_text_marks(const pugi::xml_node& root) {
    give_the_lessons_tempos(root);
    write_marked_words(root);
    read_other_markup(root);
    stack_words_at_one_place(root);
    label_harmonies(root);
}

}  // namespace cantaro::score
