#include "score/input/text_marks.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "practice/musicxml/element_reading.hpp"
#include "practice/musicxml/style_markup.hpp"
#include "score/xml/xml_tree.hpp"

namespace cantaro::score {
namespace {

using practice::musicxml::StyledRun;

// Where a words element stands: the first stretch keeps it, the later ones follow it.
constexpr std::array<const char*, 4> POSITION_ATTRIBUTES{"default-x", "default-y", "relative-x", "relative-y"};

std::vector<pugi::xml_node> elements_named(const pugi::xml_node& root, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node& element : elements_in_order(root)) {
        if (local_name(element) == name) {
            found.push_back(element);
        }
    }
    return found;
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

void style_words(pugi::xml_node words) {
    const std::vector<StyledRun> runs = practice::musicxml::styled_runs(words.text().get());
    pugi::xml_document original;
    original.append_copy(words);
    words.text().set("");
    pugi::xml_node last = words;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        if (index > 0) {
            last = words.parent().insert_copy_after(original.first_child(), last);
            for (const char* position : POSITION_ATTRIBUTES) {
                last.remove_attribute(position);
            }
        }
        write_run(last, runs[index]);
    }
}

}  // namespace

void drop_unread_tempos(const pugi::xml_node& root) {
    for (pugi::xml_node sound : elements_named(root, "sound")) {
        const pugi::xml_attribute tempo = sound.attribute("tempo");
        if (tempo && !practice::musicxml::sound_tempo(tempo.value())) {
            sound.remove_attribute(tempo);
        }
    }
}

void style_marked_words(const pugi::xml_node& root) {
    for (const pugi::xml_node& words : elements_named(root, "words")) {
        if (practice::musicxml::holds_style_markup(words.text().get())) {
            style_words(words);
        }
    }
}

}  // namespace cantaro::score
