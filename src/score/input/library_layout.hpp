#pragma once

// How the engraving library lays out the notes of one measure of a part,
// which may differ from where the lesson reads them (see MeasurePositions).

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include <pugixml.hpp>

#include "foundation/numeric.hpp"
#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/measure_positions.hpp"
#include "practice/musicxml/rational.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {

// One layer of the library's: a voice on a staff.
struct LayerKey {
    int staff = 1;
    practice::musicxml::VoiceKey voice;

    auto operator<=>(const LayerKey&) const = default;
};

// The note value the library times a note by, and draws it as, when it
// has no type it reads: a quarter note.
inline const practice::musicxml::Rational LIBRARY_UNTYPED_NOTE_VALUE{1};

// The note value the library times a note by: its type and dots. A note
// (not a rest) written without a type it reads is a quarter note to it,
// with its dots, whatever its duration says; none for a rest without a type,
// which lasts its duration.
inline std::optional<practice::musicxml::Rational> library_notated_length(const pugi::xml_node& note) {
    if (const auto notated = practice::musicxml::notated_length(note)) {
        return notated;
    }
    if (child_named(note, "rest")) {
        return std::nullopt;
    }
    return practice::musicxml::dotted_length(note, LIBRARY_UNTYPED_NOTE_VALUE);
}

// The library counts the position as written: on by a note's duration or a
// forward, back by a backup. A note goes into the layer of the note before
// it, up to a backup; after one (and at the measure's start), into the
// layer of its own staff and voice, so that a voice moving across staves
// stays one layer. A layer's notes follow one another, each lasting as long
// as its written type says (its dots and, inside a tuplet, its time
// modification counted; its duration is not). Where a note's position lies
// after where its layer's last note ends, counted in durations, the layer is
// filled with silence up to it; where it lies before (a voice written over
// itself, or before the measure's start), the note follows the layer's last
// all the same. The silence is timed in 256ths of a quarter, the rest of a
// gap dropped, but a rest of a division or more times a whole quarter more.
// `Number` counts quarter notes.
template <typename Number>
class LibraryLayout {
public:
    // The finest silence the library fills with, in quarter notes.
    static constexpr int SILENCE_STEPS_PER_QUARTER = 256;

    explicit LibraryLayout(Number divisions) : divisions_(divisions) {}

    // Where a note or rest that is not part of a chord starts, and in which
    // layer: `duration` as written, `length` as the library times it.
    Number place_note(const LayerKey& own, Number duration, Number length) {
        current_ = current_.value_or(own);
        last_layer_ = *current_;
        Layer& layer = layers_[*current_];
        if (position_ > layer.written_end) {
            const Number silence = silence_of(position_ - layer.written_end);
            layer.laid_end += silence;
            filled_ += silence;
        }
        const Number start = layer.laid_end;
        layer.laid_end += length;
        layer.written_end = position_ + duration;
        reach_ = std::max(reach_, layer.laid_end);
        position_ += duration;
        return start;
    }

    void forward(Number length) { position_ += length; }
    void backup(Number length) {
        position_ -= length;
        current_.reset();
    }
    void set_divisions(Number divisions) { divisions_ = divisions; }

    Number position() const { return position_; }
    // The layer the last note placed went into.
    const LayerKey& last_layer() const { return last_layer_; }
    // How far the longest layer reaches.
    Number reach() const { return reach_; }
    // The silence filled into the layers.
    Number filled() const { return filled_; }

    // How long the library times a gap of silence.
    Number silence_of(Number gap) const {
        const Number steps = whole_part(gap * Number(SILENCE_STEPS_PER_QUARTER));
        const Number timed = steps / Number(SILENCE_STEPS_PER_QUARTER);
        return (gap - timed) * divisions_ >= Number(1) ? timed + Number(1) : timed;
    }

private:
    struct Layer {
        Number written_end{0};
        Number laid_end{0};
    };

    static Number whole_part(Number value) {
        if constexpr (std::is_floating_point_v<Number>) {
            return std::floor(value);
        } else {
            return Number(floor_div(value.numerator(), value.denominator()));
        }
    }

    Number divisions_;
    Number position_{0};
    Number reach_{0};
    Number filled_{0};
    std::optional<LayerKey> current_;
    LayerKey last_layer_;
    std::map<LayerKey, Layer> layers_;
};

}  // namespace cantaro::score
