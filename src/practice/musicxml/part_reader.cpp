/*
 * Walks one part's measures in document order and files what they hold under one score part per
 * staff. Notes that share an onset gather in a group, which is flushed into per-staff buffers when
 * the next note, time step or measure end closes it; at the measure's end the buffers are sorted
 * and handed over. The unit of note length, the bar length and open slurs carry over from measure
 * to measure. Slurs, pedal marks and wedges can cross barlines, so they are kept aside and become
 * spanners only after the last measure.
 */
#include "practice/musicxml/part_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/mark_spans.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/score_reader.hpp"
#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

// Key signatures with more sharps or flats than this are skipped without an error.
constexpr int MAX_KEY_FIFTHS = 11;
// Four quarter notes, in force until the first readable time signature.
const Rational DEFAULT_BAR_LENGTH{4};

// Serves a single part: read() runs once, as it moves the staff types out and leaves the collected
// spanners in place. It holds references to its constructor arguments, so these must outlive it.
class PartReader {
public:
    // Adds the score parts before a measure is read, because every later step finds its staff by
    // index. The addresses from add_part are kept while more parts are added, so Score must not
    // move its parts. A single staff is named by the part's best name, several staves by the part
    // id with marker and staff number.
    PartReader(Score& score, const PartSource& source, ReadBudget& budget, const WrittenNoteNumbers& numbers)
        : source_(source), budget_(budget), numbers_(numbers) {
        const int staves = count_staves();
        for (int staff = 1; staff <= staves; ++staff) {
            if (staves > 1) {
                staff_parts_.push_back(&score.add_part(
                    source.id + std::string(STAFF_PART_MARKER) + std::to_string(staff), source.name, staff, source.id));
            } else {
                staff_parts_.push_back(&score.add_part(source.best_name.value_or(source.id), source.name,
                                                       std::nullopt, source.id));
            }
        }
        // These run in step with staff_parts_: staff n sits at index n - 1 in each of them.
        buffers_.resize(staff_parts_.size());
        voice_orders_.resize(staff_parts_.size());
        staff_types_.resize(staff_parts_.size());
    }

    void read() {
        // Checked before the first measure is read, so an oversized part costs no work beyond
        // counting its staves.
        if (source_.measures.size() > MAX_MEASURES_PER_PART) {
            throw ResourceError(too_large_refusal(
                score_subject({}),
                "more than " + std::to_string(MAX_MEASURES_PER_PART) + " measures in one part"));
        }
        for (const auto& measure : source_.measures) {
            read_measure(measure);
        }
        // Pedal marks and wedges are known only by staff and position, so they can be matched to
        // elements only once the staff parts hold all their measures.
        const auto marks = MarkSpanResolver(staff_parts_).resolve(positional_);
        spanners_.insert(spanners_.end(), marks.begin(), marks.end());
        // A slur with one written end has a null first or last here and is passed on that way.
        for (const auto& record : spanners_) {
            staff_parts_[static_cast<std::size_t>(record.staff - 1)]->add_spanner(record.kind, record.first,
                                                                                 record.last);
        }
        for (std::size_t staff = 0; staff < staff_parts_.size(); ++staff) {
            staff_parts_[staff]->set_description({source_.names, std::move(staff_types_[staff])});
        }
    }

private:
    // An element waiting for its measure to be committed. Rank 0 is for marks such as clefs,
    // dynamics and words; notes and rests take the rank of their voice, from 1 up.
    struct Buffered {
        std::unique_ptr<Element> element;
        std::size_t rank;
    };

    // The notes of one chord, a single note or a rest, still open to further chord members. Staff
    // and placement come from the first note; a later member may name another staff, which
    // note_staves keeps.
    struct NoteGroup {
        int staff = 1;
        Placement placement;
        std::vector<std::unique_ptr<Note>> notes;
        std::vector<int> note_staves;  // the staff of each note, in step with `notes`
        std::vector<SlurEvent> slurs;
        std::unique_ptr<Rest> rest;
    };

    // Takes the larger of the declared count and the highest staff number in use, so a part that
    // declares one staff but has a note on staff 2 gets two. The count stays wide until the limit
    // is applied, so a huge number cannot overflow the int.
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

    // Callers subtract one from the result to index the per-staff lists, so it has to lie between
    // 1 and the number of staves.
    int staff_of(const pugi::xml_node& node) const {
        return written_staff(text_of(node.child("staff")), static_cast<int>(staff_parts_.size()));
    }

    // Turns a written length into quarter notes: 6 with 4 divisions gives 3/2. A negative length
    // becomes 0, and text that is not a number gives no value, which callers report as an error.
    // The divisor is never zero because read_attributes refuses such a unit.
    std::optional<Rational> divisions_length(std::string_view text) const {
        const auto value = Rational::from_decimal_text(text);
        if (!value) {
            return std::nullopt;
        }
        return std::max(Rational(0), *value / divisions_);
    }

    // Position and navigation start afresh here, while divisions_ and bar_length_ keep their last
    // values, as MusicXML writes them only when they change. Children are taken in document order,
    // since each note's start depends on the notes and steps before it.
    void read_measure(const MeasureSource& measure) {
        positions_ = MeasurePositions<Rational>{};
        forward_end_ = Rational(0);
        navigation_ = MeasureNavigation{};
        bool has_content = false;
        for (const auto& child : measure.content.children()) {
            const std::string_view name = child.name();
            if (name == "note") {
                read_note(child, measure);
                has_content = true;
            } else if (name == "backup" || name == "forward") {
                // Marks still waiting are placed before the cursor moves; afterwards they would
                // land at the far end of the step.
                flush_group();
                read_waiting_marks(mark_offset());
                move_cursor(child, name == "forward", measure);
                // A forward counts as written content, a backup alone does not. This decides below
                // whether the measure is padded to a full bar.
                has_content = has_content || name == "forward";
            } else if (name == "attributes") {
                read_attributes(child, measure);
            } else if (name == "direction" || name == "sound") {
                read_mark(child);
            } else if (name == "barline") {
                read_barline_navigation(child, navigation_);
            }
        }
        // No later note can close the last group or take the last waiting marks, so both are
        // settled before the length is worked out.
        flush_group();
        read_waiting_marks(mark_offset());
        const Rational reach = positions_.reach();
        // A measure without content lasts at least the bar length. One with content lasts as long
        // as its notes reach, so a pickup of one quarter stays 1. With notes reaching 3 in a bar
        // of 4, a forward to 4 gives 4, and a forward to 6 also gives 4.
        commit_measure(
            measure,
            has_content ? std::max(reach, std::min(forward_end_, bar_length_)) : std::max(reach, bar_length_),
            has_content);
    }

    // A step without a readable length fails the measure rather than being skipped, because every
    // later note in it would be displaced. The length is used right after the check, so
    // fail_measure must not return.
    void move_cursor(const pugi::xml_node& node, bool forward, const MeasureSource& measure) {
        const auto length = divisions_length(text_of(node.child("duration")));
        if (!length) {
            fail_measure(forward ? "a step forward in time has no valid length"
                                 : "a step back in time has no valid length",
                         number_of(measure));
        }
        if (forward) {
            positions_.forward(*length);
        } else {
            positions_.backup(*length);
        }
        forward_end_ = std::max(forward_end_, positions_.position());
    }

    Rational mark_offset() const { return positions_.mark_position(); }

    void read_attributes(const pugi::xml_node& attributes, const MeasureSource& measure) {
        // The new unit applies to lengths read from here on, in this measure and the following
        // ones. Zero and negative values are refused because lengths are divided by it.
        if (const auto divisions = attributes.child("divisions")) {
            const auto value = Rational::from_decimal_text(text_of(divisions));
            if (!value || *value <= Rational(0)) {
                fail_measure("its unit of note length is not a positive number", number_of(measure));
            }
            divisions_ = *value;
        }
        for (const auto& key : attributes.children("key")) {
            const auto fifths = parse_integer(text_of(key.child("fifths")));
            // The range check also keeps the cast to int below within bounds.
            if (fifths && std::abs(*fifths) <= MAX_KEY_FIFTHS) {
                for_each_target_staff(key, [&](int staff) {
                    buffer(staff, std::make_unique<KeySignatureMark>(Placement{mark_offset(), std::nullopt},
                                                                     static_cast<int>(*fifths),
                                                                     optional_text(text_of(key.child("mode")))),
                           0);
                });
            }
        }
        for (const auto& time : attributes.children("time")) {
            read_time(time);
        }
        for (const auto& clef : attributes.children("clef")) {
            // A clef without a number is the first staff's.
            const int staff =
                written_staff(clef.attribute("number").as_string(), static_cast<int>(staff_parts_.size()));
            buffer(staff,
                   std::make_unique<ClefMark>(Placement{mark_offset(), std::nullopt},
                                              std::string(text_of(clef.child("sign")))),
                   0);
        }
        for (const auto& details : attributes.children("staff-details")) {
            if (const auto type = optional_text(text_of(details.child("staff-type")))) {
                for_each_target_staff(details, [&](int staff) {
                    staff_types_[static_cast<std::size_t>(staff - 1)].insert(lower_text(*type));
                });
            }
        }
    }

    // Without a readable number attribute the action runs for every staff, unlike a clef, which
    // then belongs to the first. A number beyond the part's staves matches none and the element is
    // dropped.
    template <typename Action>
    void for_each_target_staff(const pugi::xml_node& node, Action action) {
        const auto number = parse_integer(node.attribute("number").as_string());
        for (int staff = 1; staff <= static_cast<int>(staff_parts_.size()); ++staff) {
            if (!number || *number == staff) {
                action(staff);
            }
        }
    }

    // The bar length is shared by all staves even if the time signature names only one, so the
    // last one read wins. An unreadable signature leaves the former length in force and adds no
    // mark.
    void read_time(const pugi::xml_node& time) {
        const auto value = read_time_signature(time);
        if (!value) {
            return;
        }
        bar_length_ = value->bar_length;
        for_each_target_staff(time, [&](int staff) {
            buffer(staff,
                   std::make_unique<TimeSignatureMark>(Placement{mark_offset(), std::nullopt}, value->numerator,
                                                       value->denominator),
                   0);
        });
    }

    static std::string_view number_of(const MeasureSource& measure) {
        return measure.header.attribute("number").as_string();
    }

    // Handles note elements of every kind: rests, grace notes and chord members too. Each counts
    // against the budget, which is passed in by reference so that the count runs on from one part
    // to the next.
    void read_note(const pugi::xml_node& note, const MeasureSource& measure) {
        if (++budget_.notes > MAX_NOTES_PER_SCORE) {
            throw ResourceError(too_large_refusal(
                score_subject({}), "more than " + std::to_string(MAX_NOTES_PER_SCORE) + " notes"));
        }
        const bool grace = static_cast<bool>(note.child("grace"));
        const bool rest = static_cast<bool>(note.child("rest"));
        // A chord member joins the open group and does not move the position; any other note
        // closes that group and starts its own.
        const bool chord_member =
            positions_.joins_chord(static_cast<bool>(note.child("chord")), {rest, grace});
        // Grace notes take no time, whatever length is written for them.
        const Rational duration = grace ? Rational(0) : note_duration(note, rest, measure);
        const int staff = staff_of(note);
        if (!chord_member) {
            // The order matters: the old group has to be flushed before group_ is overwritten, or
            // its notes would be lost, and the waiting marks need the start that place_note
            // returns.
            flush_group();
            std::optional<std::string> voice = optional_text(text_of(note.child("voice")));
            const Rational start =
                positions_.place_note(VoiceKey::of(voice.value_or("")), duration, {rest, grace});
            read_waiting_marks(start);
            group_ = NoteGroup{staff, Placement{start, std::move(voice)}, {}, {}, {}, nullptr};
        }
        auto attributes = read_note_attributes(note, duration);
        attributes.written_number = numbers_.of(note);
        attributes.chord = chord_member;
        auto slurs = read_slurs(note);
        // Slurs written on any member belong to the whole chord, so they are pooled and applied
        // when the group is flushed.
        group_->slurs.insert(group_->slurs.end(), slurs.begin(), slurs.end());
        if (rest) {
            group_->rest = std::make_unique<Rest>(group_->placement, std::move(attributes));
            return;
        }
        group_->notes.push_back(std::make_unique<Note>(group_->placement, std::move(attributes),
                                                       read_pitch(note, number_of(measure)), read_tie(note)));
        group_->note_staves.push_back(staff);
        read_note_dynamics(note, staff);
    }

    // Tries the written duration first, then the bar length for a whole-measure rest, then the
    // note type. A rest with none of these fills the bar, while a sounding note fails the measure.
    Rational note_duration(const pugi::xml_node& note, bool rest, const MeasureSource& measure) const {
        if (const auto duration = note.child("duration")) {
            const auto length = divisions_length(text_of(duration));
            if (!length) {
                fail_measure("a note's length is not valid", number_of(measure));
            }
            return *length;
        }
        // Comes before the note type because a whole rest is the usual sign for a silent bar in
        // any metre; taken by type, it could last 4 in a bar of 3.
        const bool whole_measure_rest =
            rest && std::string_view(note.child("rest").attribute("measure").as_string()) == "yes";
        if (whole_measure_rest) {
            return bar_length_;
        }
        if (const auto length = type_length(note)) {
            return *length;
        }
        if (rest) {
            return bar_length_;
        }
        fail_measure("a note has no length", number_of(measure));
    }

    // Uses the onset of the open group, so a dynamic on a later chord member lands with the chord.
    // It has to run before the group is flushed.
    void read_note_dynamics(const pugi::xml_node& note, int staff) {
        for (const auto& notations : note.children("notations")) {
            for (const auto& dynamics : notations.children("dynamics")) {
                read_dynamics(dynamics, staff, group_->placement.offset);
            }
        }
    }

    void read_dynamics(const pugi::xml_node& dynamics, int staff, Rational offset) {
        for (const auto& mark : dynamics.children()) {
            // The element's own name is the dynamic, such as p or mf, so text and comments between
            // the elements must be left out.
            if (mark.type() == pugi::node_element) {
                buffer(staff, std::make_unique<Dynamic>(Placement{offset, std::nullopt}, mark.name()), 0);
            }
        }
    }

    // Closes the open group and buffers it, one element per staff. A chord with notes on staves 1,
    // 1 and 2 becomes a two-note chord on staff 1 and a single note on staff 2. With no group open
    // it does nothing, so callers need not check.
    void flush_group() {
        if (!group_) {
            return;
        }
        NoteGroup group = std::move(*group_);
        group_.reset();
        if (group.rest) {
            place(group, std::move(group.rest), group.staff);
            return;
        }
        // A chord written across staves sounds as one chord on each of them;
        // its slurs stay with the staff of its first note.
        std::vector<int> staves;
        for (const int staff : group.note_staves) {
            if (std::ranges::find(staves, staff) == staves.end()) {
                staves.push_back(staff);
            }
        }
        for (const int staff : staves) {
            std::vector<std::unique_ptr<Note>> notes;
            // Moving a note out leaves a null behind, but each note matches exactly one staff of
            // the outer loop, so no null is met again.
            for (std::size_t i = 0; i < group.notes.size(); ++i) {
                if (group.note_staves[i] == staff) {
                    notes.push_back(std::move(group.notes[i]));
                }
            }
            std::unique_ptr<Element> element;
            if (notes.size() == 1) {
                element = std::move(notes.front());
            } else {
                element = std::make_unique<Chord>(group.placement, std::move(notes));
            }
            place(group, std::move(element), staff);
        }
    }

    // Slurs and the buffer share the element: the buffer owns it while slur records keep its plain
    // address. That address survives the moves of the owning pointer, but the element must not be
    // copied or replaced before the spanners are added. The cast holds as only notes, chords and
    // rests come here.
    void place(const NoteGroup& group, std::unique_ptr<Element> element, int staff) {
        const auto* placed = static_cast<const GeneralNote*>(element.get());
        if (staff == group.staff) {
            apply_slurs(group.slurs, placed, staff);
        }
        buffer(staff, std::move(element), voice_rank(staff, group.placement.voice));
    }

    // Ranks voices by first appearance on this staff in this measure: voices 1, 5, 1 get ranks 1,
    // 2, 1. A missing voice counts as a voice of its own with an empty name. Zero is never
    // returned, as it belongs to the marks.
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

    // Stops are handled before starts, so a note that ends slur 1 and begins a new slur 1 closes
    // the old one first. The other way round, the start would be dropped as a restart and the stop
    // would end the only slur.
    void apply_slurs(const std::vector<SlurEvent>& events, const GeneralNote* element, int staff) {
        for (const auto& event : events) {
            if (event.type != "stop") {
                continue;
            }
            // Slurs are matched by number alone, so one may end on another staff than it began on;
            // its record keeps the starting staff.
            if (const auto open = open_slurs_.find(event.number); open != open_slurs_.end()) {
                spanners_[open->second].last = element;
                open_slurs_.erase(open);
            } else {
                // A stop without an open start is still recorded, with no first element.
                spanners_.push_back({SpannerKind::SLUR, staff, nullptr, element});
            }
        }
        for (const auto& event : events) {
            if (event.type == "start") {
                if (open_slurs_.contains(event.number)) {
                    continue;  // a restart of an open slur keeps the first start
                }
                // Taken before the push, so it is the index of the record added next. An index
                // stays valid when the vector grows; a pointer would not.
                open_slurs_[event.number] = spanners_.size();
                spanners_.push_back({SpannerKind::SLUR, staff, element, nullptr});
            }
        }
    }

    // A direction or sound, where it is written; one written before the
    // measure's start waits for the note after it (see MeasurePositions).
    void read_mark(const pugi::xml_node& mark) {
        if (positions_.marks_go_with_the_next_note()) {
            waiting_marks_.push_back(mark);
        } else if (std::string_view(mark.name()) == "direction") {
            read_direction(mark, mark_offset());
        } else {
            // A sound outside a direction is filed under the first staff.
            read_sound(mark, 1, mark_offset());
        }
    }

    // Places the waiting marks together at one offset, in the order they were written. The list is
    // emptied first, so none is placed twice.
    void read_waiting_marks(Rational offset) {
        const std::vector<pugi::xml_node> waiting = std::move(waiting_marks_);
        waiting_marks_.clear();
        for (const pugi::xml_node& mark : waiting) {
            if (std::string_view(mark.name()) == "direction") {
                read_direction(mark, offset);
            } else {
                read_sound(mark, 1, offset);
            }
        }
    }

    // A direction written at `at`.
    void read_direction(const pugi::xml_node& direction, Rational at) {
        const int staff = staff_of(direction);
        // An offset moves only the printed mark unless it says it sounds there too.
        Rational offset = at;
        const auto shift_node = direction.child("offset");
        const auto shift = Rational::from_decimal_text(text_of(shift_node));
        if (shift && std::string_view(shift_node.attribute("sound").as_string()) == "yes") {
            // With 4 divisions, a shift of -2 at position 1 gives 1/2; a shift of -6 there would
            // fall before the measure and gives 0.
            offset = std::max(Rational(0), at + *shift / divisions_);
        }
        for (const auto& type : direction.children("direction-type")) {
            for (const auto& mark : type.children()) {
                read_direction_mark(mark, staff, offset);
            }
        }
        if (auto words = direction_words(direction)) {
            buffer(staff, std::make_unique<TextExpression>(Placement{offset, std::nullopt}, std::move(*words)), 0);
        }
        read_direction_navigation(direction, navigation_);
        // A nested sound takes the direction's staff and shifted offset. Its tempo is buffered
        // after a metronome mark of the same direction and stays behind it through the stable
        // sort.
        if (const auto sound = direction.child("sound")) {
            read_sound(sound, staff, offset);
        }
    }

    // Dynamics and metronome marks are buffered with offsets inside the measure. Pedal marks and
    // wedges may end in a later one, so they are stored by distance from the start of the part:
    // offset 2 in a measure starting at 8 is stored as 10.
    void read_direction_mark(const pugi::xml_node& mark, int staff, Rational offset) {
        const std::string_view name = mark.name();
        const Placement placement{offset, std::nullopt};
        if (name == "dynamics") {
            read_dynamics(mark, staff, offset);
        } else if (name == "metronome") {
            buffer(staff, std::make_unique<MetronomeMark>(placement, read_metronome(mark)), 0);
        } else if (name == "pedal") {
            positional_.push_back({staff, SpannerKind::PEDAL_MARK, mark.attribute("type").as_string(), 1,
                                   measure_offset_ + offset});
        } else if (name == "wedge") {
            const std::string_view type = mark.attribute("type").as_string();
            // Every type but a diminuendo gets the crescendo kind, a stop included, so the kind of
            // a stop does not tell which wedge it ends.
            const SpannerKind kind = type == "diminuendo" ? SpannerKind::DIMINUENDO : SpannerKind::CRESCENDO;
            positional_.push_back({staff, kind, std::string(type), mark.attribute("number").as_int(1),
                                   measure_offset_ + offset});
        }
    }

    // Navigation is read even if there is no usable tempo, in which case no metronome mark is
    // added.
    void read_sound(const pugi::xml_node& sound, int staff, Rational offset) {
        if (const auto tempo = sound_tempo(sound.attribute("tempo").as_string())) {
            buffer(staff,
                   std::make_unique<MetronomeMark>(Placement{offset, std::nullopt},
                                                   MetronomeData{*tempo, std::nullopt, Rational(1)}),
                   0);
        }
        read_sound_navigation(sound, navigation_);
    }

    // Elements wait here because a measure can be added only with its length, which is known once
    // all its content has been read.
    void buffer(int staff, std::unique_ptr<Element> element, std::size_t rank) {
        buffers_[static_cast<std::size_t>(staff - 1)].push_back({std::move(element), rank});
    }

    // Gives every staff the same measure data, even a staff with nothing in it, so the staves of a
    // part keep equal measure counts and lengths.
    void commit_measure(const MeasureSource& source, Rational length, bool written) {
        MeasureInfo info;
        info.written = written;
        info.number_text = source.header.attribute("number").as_string();
        info.number = parse_leading_integer(info.number_text);
        info.implicit = std::string_view(source.header.attribute("implicit").as_string()) == "yes";
        info.quarter_length = length;
        info.navigation = navigation_;
        for (std::size_t staff = 0; staff < staff_parts_.size(); ++staff) {
            Measure& measure = staff_parts_[staff]->add_measure(info);
            auto& buffered = buffers_[staff];
            // Marks come first, then each voice in turn, each run ordered by time, so a mark at
            // offset 2 precedes a note at 0. Stability keeps elements with equal rank and offset
            // as written, such as grace notes sharing the start of their main note.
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
            // Voice ranks start over in each measure, so a voice can have different ranks in two
            // measures.
            voice_orders_[staff].clear();
        }
        // Moved on last, since the pedal marks and wedges of this measure were placed against its
        // start.
        measure_offset_ += length;
    }

    const PartSource& source_;
    ReadBudget& budget_;
    const WrittenNoteNumbers& numbers_;
    std::vector<Part*> staff_parts_;
    // Until the score writes its own unit, a duration of 1 is one quarter note.
    Rational divisions_{1};
    Rational bar_length_ = DEFAULT_BAR_LENGTH;
    // Where the measure's notes start (cue notes are placed behind a backup
    // far before the measure's start and left by a forward about as long).
    MeasurePositions<Rational> positions_;
    // How far forwards move the position: a forward after the last note is
    // silence and lengthens the measure no further than its written length.
    Rational forward_end_;
    // Start of the current measure, as the sum of all committed lengths.
    Rational measure_offset_;
    MeasureNavigation navigation_;
    std::vector<std::vector<Buffered>> buffers_;
    std::vector<std::vector<std::string>> voice_orders_;
    std::vector<std::set<std::string>> staff_types_;
    // Empty between a flush and the next note that starts a group.
    std::optional<NoteGroup> group_;
    // From slur number to the index of its record in spanners_. Not reset between measures, so
    // slurs can cross barlines.
    std::map<int, std::size_t> open_slurs_;
    std::vector<SpannerRecord> spanners_;
    std::vector<PositionalMark> positional_;
    // Directions and sounds written before the measure's start, which go
    // where the next note starts.
    std::vector<pugi::xml_node> waiting_marks_;
};

}  // namespace

// The new parts join the score before their measures are read, so if reading throws, they remain
// there partly filled.
void read_part(Score& score, const PartSource& source, ReadBudget& budget, const WrittenNoteNumbers& numbers) {
    PartReader(score, source, budget, numbers).read();
}

}  // namespace cantaro::practice::musicxml
