#pragma once

// The practice library's public face: the learner profile and its default
// location, the two lesson loaders, the performance scorer and its assessment,
// and the practice session.

#include "foundation/models.hpp"
#include "foundation/profile.hpp"
#include "practice/loaders/midi.hpp"
#include "practice/loaders/musicxml.hpp"
#include "practice/scoring.hpp"
#include "practice/session.hpp"

namespace cantaro::practice {

using cantaro::default_profile_path;
using cantaro::LearnerProfile;
using cantaro::PracticeAssessment;

}  // namespace cantaro::practice
