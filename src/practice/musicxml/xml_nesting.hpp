#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace cantaro::practice::musicxml {

// A score, its archive's container file and an engraved page nest a few dozen
// levels at most. A deeper tree is refused where its text is read: removing
// a subtree frees it one level per stack frame, and every walk up from an
// element costs its depth.
inline constexpr std::size_t MAX_XML_NESTING_DEPTH = 64;

// Whether an element below `top` (a document, or the top-level nodes of a
// fragment) lies more than MAX_XML_NESTING_DEPTH elements deep, counting
// itself and the elements around it. One walk, without recursion.
bool nests_too_deeply(const pugi::xml_node& top);

// How every reader words the refusal: "<subject> cannot be read: its
// content nests more than 64 levels deep."
std::string nesting_refusal(std::string_view subject);

// The one refusal of a learner's score, whichever reader meets the depth
// first: "The score <file name> is damaged: its content nests more than 64
// levels deep, as no score does.", or "The score ..." for bytes without a
// file. The folders stay out: the learner chose the file.
std::string score_nesting_refusal(const std::filesystem::path& file);

}  // namespace cantaro::practice::musicxml
