#include "practice/musicxml/part_reader.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

constexpr int MAX_TIME_NUMERATOR = 1000;
constexpr int MAX_TIME_DENOMINATOR = 1024;
constexpr int MAX_KEY_FIFTHS = 11;
constexpr int MAX_REPEAT_TIMES = 16;
constexpr int MIN_OCTAVE = -1;
constexpr int MAX_OCTAVE = 9;
constexpr double MAX_ALTER = 3.0;
constexpr int MAX_DOTS = 4;
// MusicXML's note dynamics attribute is a percentage of this forte velocity.
constexpr double FORTE_VELOCITY = 90.0;
constexpr double MAX_VELOCITY = 127.0;
const Rational DEFAULT_BAR_LENGTH{4};

const std::map<std::string, Rational, std::less<>> TYPE_LENGTHS = {
    {"maxima", Rational(32)}, {"long", Rational(16)},     {"breve", Rational(8)},     {"whole", Rational(4)},
    {"half", Rational(2)},    {"quarter", Rational(1)},   {"eighth", Rational(1, 2)}, {"16th", Rational(1, 4)},
    {"32nd", Rational(1, 8)}, {"64th", Rational(1, 16)},  {"128th", Rational(1, 32)}, {"256th", Rational(1, 64)},
    {"512th", Rational(1, 128)}, {"1024th", Rational(1, 256)},
};

const std::map<std::string, std::string, std::less<>> BEAM_TYPES = {
    {"begin", "start"}, {"continue", "continue"}, {"end", "stop"},
    {"forward hook", "partial"}, {"backward hook", "partial"},
};

const std::map<std::string, std::string, std::less<>> ORNAMENT_KINDS = {
    {"turn", "Turn"},
    {"inverted-turn", "InvertedTurn"},
    {"delayed-turn", "DelayedTurn"},
    {"delayed-inverted-turn", "DelayedInvertedTurn"},
    {"vertical-turn", "VerticalTurn"},
    {"mordent", "Mordent"},
    {"inverted-mordent", "InvertedMordent"},
    {"trill-mark", "Trill"},
    {"shake", "Shake"},
    {"wavy-line", "TrillExtension"},
};

std::string_view text_of(const pugi::xml_node& node) { return trim_text(node.child_value()); }

std::optional<std::string> optional_text(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

[[noreturn]] void fail_measure(const std::string& what, const MeasureSource& measure) {
    const std::string number = measure.header.attribute("number").as_string();
    throw ResourceError("MusicXML " + what + " in measure " + (number.empty() ? "?" : number) + ".");
}

// Length of a note from its written type and dots when no duration is given.
std::optional<Rational> type_length(const pugi::xml_node& note) {
    const auto found = TYPE_LENGTHS.find(text_of(note.child("type")));
    if (found == TYPE_LENGTHS.end()) {
        return std::nullopt;
    }
    Rational length = found->second;
    Rational dot = found->second;
    int dots = 0;
    for ([[maybe_unused]] const auto& unused : note.children("dot")) {
        if (++dots > MAX_DOTS) {
            break;
        }
        dot = dot * Rational(1, 2);
        length += dot;
    }
    const auto modification = note.child("time-modification");
    const auto actual = parse_integer(text_of(modification.child("actual-notes")));
    const auto normal = parse_integer(text_of(modification.child("normal-notes")));
    if (actual && normal && *actual > 0 && *normal > 0 && *actual <= MAX_TIME_NUMERATOR &&
        *normal <= MAX_TIME_NUMERATOR) {
        length = length * Rational(*normal, *actual);
    }
    return length;
}

std::vector<int> ending_numbers(std::string_view text) {
    std::vector<int> numbers;
    std::string current;
    const auto flush = [&] {
        if (const auto value = parse_integer(current); value && *value > 0 && *value <= MAX_REPEAT_TIMES * 4) {
            numbers.push_back(static_cast<int>(*value));
        }
        current.clear();
    };
    for (const char c : text) {
        if (c == ',' || c == ' ') {
            flush();
        } else {
            current.push_back(c);
        }
    }
    flush();
    return numbers;
}

void apply_navigation_words(std::string_view words, MeasureNavigation& navigation) {
    std::string text = lower_text(collapse_blanks(words));
    while (!text.empty() && (text.back() == '.' || text.back() == '!')) {
        text.pop_back();
    }
    if (text.find("d.c") != std::string::npos || text.find("da capo") != std::string::npos) {
        navigation.da_capo = true;
    } else if (text.find("d.s") != std::string::npos || text.find("dal segno") != std::string::npos) {
        navigation.dal_segno = true;
    } else if (text.find("to coda") != std::string::npos) {
        navigation.to_coda = true;
    } else if (text == "fine") {
        navigation.fine = true;
    }
}

std::optional<Pitch> read_pitch(const pugi::xml_node& note, const MeasureSource& measure) {
    const auto pitch = note.child("pitch");
    if (!pitch) {
        return std::nullopt;
    }
    const std::string_view step = text_of(pitch.child("step"));
    const auto octave = parse_integer(text_of(pitch.child("octave")));
    const std::string_view alter_text = text_of(pitch.child("alter"));
    const auto alter = alter_text.empty() ? std::optional<Rational>(Rational(0)) : Rational::from_decimal_text(alter_text);
    if (step.size() != 1 || step[0] < 'A' || step[0] > 'G' || !octave || *octave < MIN_OCTAVE ||
        *octave > MAX_OCTAVE || !alter || std::abs(alter->to_double()) > MAX_ALTER) {
        fail_measure("note has an invalid pitch", measure);
    }
    return Pitch{step[0], alter->to_double(), static_cast<int>(*octave)};
}

std::optional<std::string> read_tie(const pugi::xml_node& note) {
    bool start = false;
    bool stop = false;
    std::optional<std::string> other;
    const auto collect = [&](const pugi::xml_node& tie) {
        const std::string_view type = tie.attribute("type").as_string();
        if (type == "start") {
            start = true;
        } else if (type == "stop") {
            stop = true;
        } else if (type == "continue") {
            start = stop = true;
        } else if (!type.empty()) {
            other = std::string(type);
        }
    };
    for (const auto& tie : note.children("tie")) {
        collect(tie);
    }
    if (!start && !stop) {
        for (const auto& notations : note.children("notations")) {
            for (const auto& tied : notations.children("tied")) {
                collect(tied);
            }
        }
    }
    if (start && stop) {
        return "continue";
    }
    if (start) {
        return "start";
    }
    if (stop) {
        return "stop";
    }
    return other;
}

void read_notations(const pugi::xml_node& note, NoteAttributes& attributes) {
    for (const auto& notations : note.children("notations")) {
        for (const auto& fermata : notations.children("fermata")) {
            (void)fermata;
            attributes.expressions.push_back({std::string(FERMATA_KIND), std::nullopt});
        }
        for (const auto& ornaments : notations.children("ornaments")) {
            for (const auto& ornament : ornaments.children()) {
                const auto kind = ORNAMENT_KINDS.find(std::string_view(ornament.name()));
                if (kind != ORNAMENT_KINDS.end()) {
                    attributes.expressions.push_back(
                        {kind->second, optional_text(ornament.attribute("type").as_string())});
                }
            }
        }
        for (const auto& articulations : notations.children("articulations")) {
            for (const auto& articulation : articulations.children()) {
                if (articulation.type() == pugi::node_element) {
                    attributes.articulations.emplace_back(articulation.name());
                }
            }
        }
    }
}

NoteAttributes read_note_attributes(const pugi::xml_node& note, Rational duration) {
    NoteAttributes attributes;
    attributes.duration = duration;
    attributes.grace = static_cast<bool>(note.child("grace"));
    attributes.cue = static_cast<bool>(note.child("cue"));
    attributes.printed = std::string_view(note.attribute("print-object").as_string()) != "no";
    for (const auto& beam : note.children("beam")) {
        const auto type = BEAM_TYPES.find(text_of(beam));
        if (type != BEAM_TYPES.end()) {
            attributes.beams.push_back({beam.attribute("number").as_int(1), type->second});
        }
    }
    attributes.stem = optional_text(text_of(note.child("stem")));
    read_notations(note, attributes);
    if (const auto dynamics = find_number(note.attribute("dynamics").as_string());
        dynamics && note.attribute("dynamics")) {
        attributes.realized_loudness = std::clamp(*dynamics / 100.0 * FORTE_VELOCITY / MAX_VELOCITY, 0.0, 1.0);
    }
    return attributes;
}

struct SlurEvent {
    std::string type;
    int number = 1;
};

std::vector<SlurEvent> read_slurs(const pugi::xml_node& note) {
    std::vector<SlurEvent> events;
    for (const auto& notations : note.children("notations")) {
        for (const auto& slur : notations.children("slur")) {
            events.push_back({slur.attribute("type").as_string(), slur.attribute("number").as_int(1)});
        }
    }
    return events;
}

// A pedal or wedge direction, positioned in the score and resolved to the
// notes it spans once the whole part is read.
struct PositionalMark {
    int staff = 1;
    SpannerKind kind = SpannerKind::PEDAL_MARK;
    std::string type;
    int number = 1;
    Rational position;
};

struct SpannerRecord {
    SpannerKind kind;
    int staff;
    const GeneralNote* first;
    const GeneralNote* last;
};

class PartReader {
public:
    PartReader(Score& score, const PartSource& source, ReadBudget& budget)
        : source_(source), budget_(budget) {
        const int staves = count_staves();
        for (int staff = 1; staff <= staves; ++staff) {
            std::string id = staves > 1 ? source.id + "-Staff" + std::to_string(staff)
                                        : source.best_name.value_or(source.id);
            staff_parts_.push_back(&score.add_part(std::move(id), source.name));
        }
        buffers_.resize(staff_parts_.size());
        voice_orders_.resize(staff_parts_.size());
    }

    void read() {
        if (source_.measures.size() > MAX_MEASURES_PER_PART) {
            throw ResourceError("MusicXML part '" + source_.id + "' has too many measures.");
        }
        for (const auto& measure : source_.measures) {
            read_measure(measure);
        }
        resolve_positional_marks();
        for (const auto& record : spanners_) {
            staff_parts_[static_cast<std::size_t>(record.staff - 1)]->add_spanner(record.kind, record.first,
                                                                                 record.last);
        }
    }

private:
    struct Buffered {
        std::unique_ptr<Element> element;
        std::size_t rank;
    };

    struct NoteGroup {
        int staff = 1;
        Placement placement;
        std::vector<std::unique_ptr<Note>> notes;
        std::vector<SlurEvent> slurs;
        std::unique_ptr<Rest> rest;
    };

    int count_staves() const {
        long long staves = 1;
        for (const auto& measure : source_.measures) {
            for (const auto& attributes : measure.content.children("attributes")) {
                staves = std::max(staves, parse_integer(text_of(attributes.child("staves"))).value_or(1));
            }
            for (const auto& child : measure.content.children()) {
                staves = std::max(staves, parse_integer(text_of(child.child("staff"))).value_or(1));
            }
        }
        return static_cast<int>(std::min<long long>(staves, MAX_STAVES_PER_PART));
    }

    int staff_of(const pugi::xml_node& node) const {
        const auto staff = parse_integer(text_of(node.child("staff")));
        if (!staff || *staff < 1 || *staff > static_cast<long long>(staff_parts_.size())) {
            return 1;
        }
        return static_cast<int>(*staff);
    }

    std::optional<Rational> divisions_length(std::string_view text) const {
        const auto value = Rational::from_decimal_text(text);
        if (!value) {
            return std::nullopt;
        }
        return std::max(Rational(0), *value / divisions_);
    }

    void read_measure(const MeasureSource& measure) {
        cursor_ = Rational(0);
        measure_end_ = Rational(0);
        navigation_ = MeasureNavigation{};
        bool has_content = false;
        for (const auto& child : measure.content.children()) {
            const std::string_view name = child.name();
            if (name == "note") {
                read_note(child, measure);
                has_content = true;
            } else if (name == "backup" || name == "forward") {
                flush_group();
                move_cursor(child, name == "forward", measure);
                has_content = has_content || name == "forward";
            } else if (name == "attributes") {
                read_attributes(child, measure);
            } else if (name == "direction") {
                read_direction(child);
            } else if (name == "sound") {
                read_sound(child, 1, cursor_);
            } else if (name == "barline") {
                read_barline(child);
            }
        }
        flush_group();
        commit_measure(measure, has_content ? measure_end_ : std::max(measure_end_, bar_length_));
    }

    void move_cursor(const pugi::xml_node& node, bool forward, const MeasureSource& measure) {
        const auto length = divisions_length(text_of(node.child("duration")));
        if (!length) {
            fail_measure(std::string(forward ? "forward" : "backup") + " has no valid duration", measure);
        }
        cursor_ = forward ? cursor_ + *length : std::max(Rational(0), cursor_ - *length);
        measure_end_ = std::max(measure_end_, cursor_);
    }

    void read_attributes(const pugi::xml_node& attributes, const MeasureSource& measure) {
        if (const auto divisions = attributes.child("divisions")) {
            const auto value = Rational::from_decimal_text(text_of(divisions));
            if (!value || *value <= Rational(0)) {
                fail_measure("divisions value is not a positive number", measure);
            }
            divisions_ = *value;
        }
        for (const auto& key : attributes.children("key")) {
            const auto fifths = parse_integer(text_of(key.child("fifths")));
            if (fifths && std::abs(*fifths) <= MAX_KEY_FIFTHS) {
                for_each_target_staff(key, [&](int staff) {
                    buffer(staff, std::make_unique<KeySignatureMark>(Placement{cursor_, std::nullopt},
                                                                     static_cast<int>(*fifths),
                                                                     optional_text(text_of(key.child("mode")))),
                           0);
                });
            }
        }
        for (const auto& time : attributes.children("time")) {
            read_time(time);
        }
    }

    template <typename Action>
    void for_each_target_staff(const pugi::xml_node& node, Action action) {
        const auto number = parse_integer(node.attribute("number").as_string());
        for (int staff = 1; staff <= static_cast<int>(staff_parts_.size()); ++staff) {
            if (!number || *number == staff) {
                action(staff);
            }
        }
    }

    void read_time(const pugi::xml_node& time) {
        // Composite signatures (3+2, or several beats/beat-type pairs) add up.
        Rational bar;
        int denominator = 0;
        auto beat_type = time.children("beat-type").begin();
        for (const auto& beats : time.children("beats")) {
            if (beat_type == time.children("beat-type").end()) {
                return;
            }
            long long numerator = 0;
            for (const auto& addend : plus_addends(text_of(beats))) {
                numerator += addend;
            }
            const auto type = parse_integer(text_of(*beat_type));
            ++beat_type;
            if (numerator <= 0 || numerator > MAX_TIME_NUMERATOR || !type || *type <= 0 ||
                *type > MAX_TIME_DENOMINATOR) {
                return;
            }
            bar += Rational(4 * numerator, *type);
            denominator = std::max(denominator, static_cast<int>(*type));
        }
        if (denominator == 0) {
            return;
        }
        const Rational numerator = bar * Rational(denominator, 4);
        if (numerator.denominator() != 1 || numerator.numerator() > MAX_TIME_NUMERATOR) {
            return;
        }
        bar_length_ = bar;
        for_each_target_staff(time, [&](int staff) {
            buffer(staff,
                   std::make_unique<TimeSignatureMark>(Placement{cursor_, std::nullopt},
                                                       static_cast<int>(numerator.numerator()), denominator),
                   0);
        });
    }

    static std::vector<long long> plus_addends(std::string_view text) {
        std::vector<long long> addends;
        std::size_t start = 0;
        while (start <= text.size()) {
            const auto plus = text.find('+', start);
            const auto piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
            const auto value = parse_integer(piece);
            if (!value) {
                return {};
            }
            addends.push_back(*value);
            if (plus == std::string_view::npos) {
                break;
            }
            start = plus + 1;
        }
        return addends;
    }

    void read_note(const pugi::xml_node& note, const MeasureSource& measure) {
        if (++budget_.notes > MAX_NOTES_PER_SCORE) {
            throw ResourceError("MusicXML score has too many notes.");
        }
        const bool grace = static_cast<bool>(note.child("grace"));
        const bool rest = static_cast<bool>(note.child("rest"));
        const bool chord_member = static_cast<bool>(note.child("chord")) && group_ && !group_->rest && !rest;
        const Rational duration = grace ? Rational(0) : note_duration(note, rest, measure);
        if (!chord_member) {
            flush_group();
            group_ = NoteGroup{staff_of(note), Placement{cursor_, optional_text(text_of(note.child("voice")))}, {},
                               {}, nullptr};
            cursor_ += duration;
            measure_end_ = std::max(measure_end_, cursor_);
        }
        auto attributes = read_note_attributes(note, duration);
        auto slurs = read_slurs(note);
        group_->slurs.insert(group_->slurs.end(), slurs.begin(), slurs.end());
        if (rest) {
            group_->rest = std::make_unique<Rest>(group_->placement, std::move(attributes));
            return;
        }
        group_->notes.push_back(std::make_unique<Note>(group_->placement, std::move(attributes),
                                                       read_pitch(note, measure), read_tie(note)));
        read_note_dynamics(note, group_->staff);
    }

    Rational note_duration(const pugi::xml_node& note, bool rest, const MeasureSource& measure) const {
        if (const auto duration = note.child("duration")) {
            const auto length = divisions_length(text_of(duration));
            if (!length) {
                fail_measure("note has no valid duration", measure);
            }
            return *length;
        }
        if (const auto length = type_length(note)) {
            return *length;
        }
        if (rest) {
            return bar_length_;
        }
        fail_measure("note has neither a duration nor a type", measure);
    }

    void read_note_dynamics(const pugi::xml_node& note, int staff) {
        for (const auto& notations : note.children("notations")) {
            for (const auto& dynamics : notations.children("dynamics")) {
                read_dynamics(dynamics, staff, group_->placement.offset);
            }
        }
    }

    void read_dynamics(const pugi::xml_node& dynamics, int staff, Rational offset) {
        for (const auto& mark : dynamics.children()) {
            if (mark.type() == pugi::node_element) {
                buffer(staff, std::make_unique<Dynamic>(Placement{offset, std::nullopt}, mark.name()), 0);
            }
        }
    }

    void flush_group() {
        if (!group_) {
            return;
        }
        NoteGroup group = std::move(*group_);
        group_.reset();
        std::unique_ptr<Element> element;
        if (group.rest) {
            element = std::move(group.rest);
        } else if (group.notes.size() == 1) {
            element = std::move(group.notes.front());
        } else if (!group.notes.empty()) {
            element = std::make_unique<Chord>(group.placement, std::move(group.notes));
        }
        if (!element) {
            return;
        }
        const auto* placed = static_cast<const GeneralNote*>(element.get());
        apply_slurs(group.slurs, placed, group.staff);
        buffer(group.staff, std::move(element), voice_rank(group.staff, group.placement.voice));
    }

    std::size_t voice_rank(int staff, const std::optional<std::string>& voice) {
        auto& order = voice_orders_[static_cast<std::size_t>(staff - 1)];
        const std::string key = voice.value_or("");
        const auto found = std::ranges::find(order, key);
        if (found != order.end()) {
            return 1 + static_cast<std::size_t>(found - order.begin());
        }
        order.push_back(key);
        return order.size();
    }

    void apply_slurs(const std::vector<SlurEvent>& events, const GeneralNote* element, int staff) {
        for (const auto& event : events) {
            if (event.type != "stop") {
                continue;
            }
            if (const auto open = open_slurs_.find(event.number); open != open_slurs_.end()) {
                spanners_[open->second].last = element;
                open_slurs_.erase(open);
            } else {
                spanners_.push_back({SpannerKind::SLUR, staff, nullptr, element});
            }
        }
        for (const auto& event : events) {
            if (event.type == "start") {
                if (open_slurs_.contains(event.number)) {
                    continue;  // a restart of an open slur keeps the first start
                }
                open_slurs_[event.number] = spanners_.size();
                spanners_.push_back({SpannerKind::SLUR, staff, element, nullptr});
            }
        }
    }

    void read_direction(const pugi::xml_node& direction) {
        const int staff = staff_of(direction);
        Rational offset = cursor_;
        if (const auto shift = Rational::from_decimal_text(text_of(direction.child("offset")))) {
            offset = std::max(Rational(0), cursor_ + *shift / divisions_);
        }
        for (const auto& type : direction.children("direction-type")) {
            for (const auto& mark : type.children()) {
                read_direction_mark(mark, staff, offset);
            }
        }
        if (const auto sound = direction.child("sound")) {
            read_sound(sound, staff, offset);
        }
    }

    void read_direction_mark(const pugi::xml_node& mark, int staff, Rational offset) {
        const std::string_view name = mark.name();
        const Placement placement{offset, std::nullopt};
        if (name == "dynamics") {
            read_dynamics(mark, staff, offset);
        } else if (name == "words") {
            const std::string text = mark.child_value();
            apply_navigation_words(text, navigation_);
            buffer(staff, std::make_unique<TextExpression>(placement, text), 0);
        } else if (name == "metronome") {
            buffer(staff, std::make_unique<MetronomeMark>(placement, read_metronome(mark)), 0);
        } else if (name == "pedal") {
            positional_.push_back({staff, SpannerKind::PEDAL_MARK, mark.attribute("type").as_string(), 1,
                                   measure_offset_ + offset});
        } else if (name == "wedge") {
            const std::string_view type = mark.attribute("type").as_string();
            const SpannerKind kind = type == "diminuendo" ? SpannerKind::DIMINUENDO : SpannerKind::CRESCENDO;
            positional_.push_back({staff, kind, std::string(type), mark.attribute("number").as_int(1),
                                   measure_offset_ + offset});
        } else if (name == "segno") {
            navigation_.segno = true;
        } else if (name == "coda") {
            navigation_.coda = true;
        }
    }

    static MetronomeData read_metronome(const pugi::xml_node& metronome) {
        MetronomeData data;
        const auto units = metronome.children("beat-unit");
        if (std::distance(units.begin(), units.end()) != 1) {
            return data;  // metric modulations and texts carry no number
        }
        const auto unit = TYPE_LENGTHS.find(text_of(metronome.child("beat-unit")));
        if (unit == TYPE_LENGTHS.end()) {
            return data;
        }
        Rational referent = unit->second;
        Rational dot = unit->second;
        for ([[maybe_unused]] const auto& unused : metronome.children("beat-unit-dot")) {
            dot = dot * Rational(1, 2);
            referent += dot;
        }
        data.referent = referent;
        if (const auto per_minute = metronome.child("per-minute")) {
            data.number = find_number(per_minute.child_value());
        }
        return data;
    }

    void read_sound(const pugi::xml_node& sound, int staff, Rational offset) {
        if (const auto tempo = sound.attribute("tempo")) {
            const auto value = Rational::from_decimal_text(tempo.as_string());
            if (value && *value != Rational(0)) {
                buffer(staff,
                       std::make_unique<MetronomeMark>(Placement{offset, std::nullopt},
                                                       MetronomeData{value->to_double(), std::nullopt, Rational(1)}),
                       0);
            }
        }
        navigation_.da_capo = navigation_.da_capo || std::string_view(sound.attribute("dacapo").as_string()) == "yes";
        navigation_.dal_segno = navigation_.dal_segno || static_cast<bool>(sound.attribute("dalsegno"));
        navigation_.segno = navigation_.segno || static_cast<bool>(sound.attribute("segno"));
        navigation_.coda = navigation_.coda || static_cast<bool>(sound.attribute("coda"));
        navigation_.to_coda = navigation_.to_coda || static_cast<bool>(sound.attribute("tocoda"));
        navigation_.fine = navigation_.fine || static_cast<bool>(sound.attribute("fine"));
    }

    void read_barline(const pugi::xml_node& barline) {
        if (const auto repeat = barline.child("repeat")) {
            const std::string_view direction = repeat.attribute("direction").as_string();
            if (direction == "forward") {
                navigation_.repeat_forward = true;
            } else if (direction == "backward") {
                navigation_.repeat_backward = true;
                if (const auto times = parse_integer(repeat.attribute("times").as_string())) {
                    navigation_.repeat_times = static_cast<int>(std::clamp<long long>(*times, 1, MAX_REPEAT_TIMES));
                }
            }
        }
        if (const auto ending = barline.child("ending")) {
            const std::string_view type = ending.attribute("type").as_string();
            if (type == "start") {
                navigation_.ending_start = EndingStart{ending_numbers(ending.attribute("number").as_string())};
            } else if (type == "stop" || type == "discontinue") {
                navigation_.ending_stop = true;
            }
        }
        navigation_.segno = navigation_.segno || static_cast<bool>(barline.child("segno"));
        navigation_.coda = navigation_.coda || static_cast<bool>(barline.child("coda"));
    }

    void buffer(int staff, std::unique_ptr<Element> element, std::size_t rank) {
        buffers_[static_cast<std::size_t>(staff - 1)].push_back({std::move(element), rank});
    }

    void commit_measure(const MeasureSource& source, Rational length) {
        MeasureInfo info;
        info.number_text = source.header.attribute("number").as_string();
        info.number = parse_leading_integer(info.number_text);
        info.implicit = std::string_view(source.header.attribute("implicit").as_string()) == "yes";
        info.quarter_length = length;
        info.navigation = navigation_;
        for (std::size_t staff = 0; staff < staff_parts_.size(); ++staff) {
            Measure& measure = staff_parts_[staff]->add_measure(info);
            auto& buffered = buffers_[staff];
            std::ranges::stable_sort(buffered, [](const Buffered& a, const Buffered& b) {
                if (a.rank != b.rank) {
                    return a.rank < b.rank;
                }
                return a.element->offset() < b.element->offset();
            });
            for (auto& entry : buffered) {
                measure.add_element(std::move(entry.element));
            }
            buffered.clear();
            voice_orders_[staff].clear();
        }
        measure_offset_ += length;
    }

    using TimedNote = std::pair<Rational, const GeneralNote*>;

    // Notes and chords of every staff part with their score offsets, by offset.
    void index_notes() {
        timed_notes_.clear();
        for (const Part* part : staff_parts_) {
            auto& timed = timed_notes_.emplace_back();
            for (const GeneralNote* note : notes_and_chords(*part)) {
                timed.emplace_back(note->score_offset(), note);
            }
            std::ranges::stable_sort(timed, {}, &TimedNote::first);
        }
    }

    // The notes starting in [start, stop) of the mark's staff, else of any
    // staff; a mark that stops where it starts spans the note starting there.
    std::pair<const GeneralNote*, const GeneralNote*> span_notes(int staff, Rational start,
                                                                 std::optional<Rational> stop) const {
        std::vector<int> staves{staff};
        for (int other = 1; other <= static_cast<int>(staff_parts_.size()); ++other) {
            if (other != staff) {
                staves.push_back(other);
            }
        }
        for (const int candidate : staves) {
            const auto& notes = timed_notes_[static_cast<std::size_t>(candidate - 1)];
            const auto first = std::ranges::lower_bound(notes, start, {}, &TimedNote::first);
            if (first == notes.end() || (stop && first->first > *stop)) {
                continue;
            }
            if (!stop) {
                return {first->second, nullptr};
            }
            const auto after = std::ranges::lower_bound(notes, *stop, {}, &TimedNote::first);
            if (after != first) {
                return {first->second, std::prev(after)->second};
            }
            if (start == *stop) {
                return {first->second, first->second};
            }
        }
        return {nullptr, nullptr};
    }

    void add_positional_spanner(SpannerKind kind, int staff, Rational start, std::optional<Rational> stop) {
        const auto [first, last] = span_notes(staff, start, stop);
        if (first != nullptr) {
            spanners_.push_back({kind, staff_of_part(first->measure()->part()), first, last});
        }
    }

    int staff_of_part(const Part* part) const {
        const auto found = std::ranges::find(staff_parts_, part);
        return found == staff_parts_.end() ? 1 : 1 + static_cast<int>(found - staff_parts_.begin());
    }

    void resolve_positional_marks() {
        index_notes();
        struct Open {
            int staff = 1;
            SpannerKind kind = SpannerKind::PEDAL_MARK;
            Rational start;
        };
        Open pedal;
        bool pedal_down = false;
        std::map<int, Open> wedges;
        for (const auto& mark : positional_) {
            if (mark.kind == SpannerKind::PEDAL_MARK) {
                const bool stops = mark.type == "stop" || mark.type == "change" || mark.type == "discontinue" ||
                                   mark.type == "start";
                const bool starts = mark.type == "start" || mark.type == "change" || mark.type == "resume";
                if (stops && pedal_down) {
                    add_positional_spanner(SpannerKind::PEDAL_MARK, pedal.staff, pedal.start, mark.position);
                    pedal_down = false;
                }
                if (starts) {
                    pedal = Open{mark.staff, SpannerKind::PEDAL_MARK, mark.position};
                    pedal_down = true;
                }
                continue;
            }
            if (mark.type == "stop") {
                if (const auto open = wedges.find(mark.number); open != wedges.end()) {
                    add_positional_spanner(open->second.kind, open->second.staff, open->second.start, mark.position);
                    wedges.erase(open);
                }
            } else if (mark.type == "crescendo" || mark.type == "diminuendo") {
                wedges[mark.number] = Open{mark.staff, mark.kind, mark.position};
            }
        }
        if (pedal_down) {
            add_positional_spanner(SpannerKind::PEDAL_MARK, pedal.staff, pedal.start, std::nullopt);
        }
        for (const auto& [number, open] : wedges) {
            add_positional_spanner(open.kind, open.staff, open.start, std::nullopt);
        }
    }

    const PartSource& source_;
    ReadBudget& budget_;
    std::vector<Part*> staff_parts_;
    Rational divisions_{1};
    Rational bar_length_ = DEFAULT_BAR_LENGTH;
    Rational cursor_;
    Rational measure_end_;
    Rational measure_offset_;
    MeasureNavigation navigation_;
    std::vector<std::vector<Buffered>> buffers_;
    std::vector<std::vector<std::string>> voice_orders_;
    std::optional<NoteGroup> group_;
    std::map<int, std::size_t> open_slurs_;
    std::vector<SpannerRecord> spanners_;
    std::vector<PositionalMark> positional_;
    std::vector<std::vector<TimedNote>> timed_notes_;
};

}  // namespace

void read_part(Score& score, const PartSource& source, ReadBudget& budget) {
    PartReader(score, source, budget).read();
}

}  // namespace cantaro::practice::musicxml
