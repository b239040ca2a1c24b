#pragma once

// The lesson's timeline as the score view maps it onto the engraving.

#include "practice/timeline.hpp"
#include "score/timing/lesson_mapping.hpp"

namespace cantaro::score {

// The whole lesson, with these measure spans.
SharedLessonMapping whole_lesson_mapping(const practice::LessonTimeline& timeline, const MeasureSpans& spans);
// One excerpt of it, as the timeline cut it.
SharedLessonMapping excerpt_mapping(const practice::LessonTimeline& timeline, practice::TimelineExcerpt excerpt);

}  // namespace cantaro::score
