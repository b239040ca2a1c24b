#pragma once

// The facilities of the score model that callers hand to the score-reading
// and expressive-performance functions, grouped the way those functions name
// them. Each facility names the element or spanner kinds a walk collects and
// offers the constructors of its area.

#include "practice/musicxml/notation_ornaments.hpp"
#include "practice/musicxml/score.hpp"

namespace cantaro::practice::musicxml {

struct TempoFacility {
    ElementKind metronome_mark = ElementKind::METRONOME_MARK;
};

struct DynamicsFacility {
    ElementKind dynamic = ElementKind::DYNAMIC;
    SpannerKind crescendo = SpannerKind::CRESCENDO;
    SpannerKind diminuendo = SpannerKind::DIMINUENDO;
};

struct ExpressionsFacility {
    ElementKind text_expression = ElementKind::TEXT_EXPRESSION;
    SpannerKind pedal_mark = SpannerKind::PEDAL_MARK;

    Ornament turn() const { return Ornament(OrnamentKind::TURN); }
    Ornament inverted_mordent() const { return Ornament(OrnamentKind::INVERTED_MORDENT); }
    Ornament trill() const { return Ornament(OrnamentKind::TRILL); }
};

struct KeyFacility {
    // A key signature as a signed count of sharps (flats negative).
    int key_signature(int sharps) const { return sharps; }
};

struct NoteFacility {
    NotationNote note(const Pitch& pitch, double quarter_length = 1.0) const { return {pitch, quarter_length}; }
};

struct SpannerFacility {
    SpannerKind slur = SpannerKind::SLUR;
};

// Measures and voices are reached through Part::measures() and Element::voice().
struct StreamFacility {};

struct NotationLibrary {
    TempoFacility tempo;
    DynamicsFacility dynamics;
    ExpressionsFacility expressions;
    KeyFacility key;
    NoteFacility note;
    SpannerFacility spanner;
    StreamFacility stream;
};

inline constexpr NotationLibrary NOTATION_LIBRARY{};

}  // namespace cantaro::practice::musicxml
