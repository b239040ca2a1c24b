#include "practice/musicxml/xml_nesting.hpp"

#include "practice/musicxml/score_text.hpp"

namespace cantaro::practice::musicxml {
namespace {

// Stops at the first element past the bound; the walk itself keeps no stack.
class DepthWalker final : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        // depth() counts from 0 for the nodes right below the walk's top.
        too_deep_ =
            node.type() == pugi::node_element && static_cast<std::size_t>(depth()) >= MAX_XML_NESTING_DEPTH;
        return !too_deep_;
    }

    bool too_deep() const { return too_deep_; }

private:
    bool too_deep_ = false;
};

std::string too_deep_text() {
    return "its content nests more than " + std::to_string(MAX_XML_NESTING_DEPTH) + " levels deep";
}

}  // namespace

bool nests_too_deeply(const pugi::xml_node& top) {
    DepthWalker walker;
    pugi::xml_node(top).traverse(walker);
    return walker.too_deep();
}

std::string nesting_refusal(std::string_view subject) {
    return std::string(subject) + " cannot be read: " + too_deep_text() + ".";
}

std::string score_nesting_refusal(const std::filesystem::path& file) {
    return damaged_score_refusal(score_subject(file), too_deep_text() + ", as no score does");
}

}  // namespace cantaro::practice::musicxml
