#pragma once

#include <QString>

#include <vector>

#include "foundation/json_text.hpp"

namespace cantaro::qt {

// One spoken piece of a coaching reply and the printed measures it talks
// about, in the order found (a number may occur more than once).
struct SpeechSegment {
    QString text;
    std::vector<int> measures;

    bool operator==(const SpeechSegment&) const = default;
};

// Cuts a coaching result map into spoken segments, never none: the reply's
// own usable "speech_segments", else the sentences of its teacher's message
// (or of its summary and recommendation) with the focus measures each one
// mentions by number, by number word or by a word for a place in the piece;
// at most the first backend::MAX_SPEECH_SEGMENTS of them, each one request.
// Throws ValidationError for a reply that is no map, a focus measure that is
// no whole number, or a summary or recommendation needed but not text.
std::vector<SpeechSegment> feedback_speech_segments(const Json& coaching);

}  // namespace cantaro::qt
