#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "score/engraving_toolkit.hpp"
#include "score/score_records.hpp"
#include "score/xml_tree.hpp"

namespace cantaro::score {

// Maps the toolkit's nested "definition-scale" viewport into the page's outer
// view box: (u, v) lies at (offset_x + scale * u, offset_y + scale * v).
struct ViewportTransform {
    double scale = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;

    bool operator==(const ViewportTransform&) const = default;
};

// (x, y) in page units; both present or both absent.
using Anchor = std::pair<std::optional<double>, std::optional<double>>;
// (x, y, width, height).
using ViewBox = std::array<double, 4>;

// A page's parsed SVG with its elements by identifier.
struct ParsedPage {
    XmlDocument document;
    std::unordered_map<std::string, pugi::xml_node> elements;
};

// One lesson measure paired with a timemap measure entry.
struct AlignedMeasure {
    std::int64_t number = 0;
    std::pair<double, double> span;
    Json entry;
};
using Alignment = std::vector<AlignedMeasure>;
using AlignmentKey = std::vector<std::tuple<std::int64_t, double, double>>;

// Data whose coordinates depend on the loaded score and its layout; all nine
// maps are emptied together.
struct RenderCaches {
    std::map<int, std::string> page_cache;
    std::map<int, ParsedPage> page_element_cache;
    std::map<int, std::unordered_map<pugi::xml_node_struct*, pugi::xml_node>> page_parent_cache;
    std::unordered_map<std::string, int> element_page_cache;
    std::unordered_map<std::string, Anchor> anchor_cache;
    std::map<std::pair<int, std::string>, pugi::xml_node> element_system_cache;
    std::unordered_map<std::string, std::optional<double>> system_anchor_cache;
    std::map<std::pair<int, std::string>, std::optional<Box>> system_bounds_cache;
    std::map<AlignmentKey, std::shared_ptr<const Alignment>> alignment_cache;

    void clear();
};

// The loaded score's timemap and the lists derived from it; replaced whole.
struct ScoreTimemap {
    std::vector<Json> timemap;
    std::vector<Json> note_events;
    std::vector<std::int64_t> note_timestamps;
    std::vector<Json> measure_events;
    std::map<std::int64_t, Json> measure_events_by_number;
};

// The program's one owner of the engraving toolkit: loads a score or a
// measure excerpt, lays it out, renders pages as SVG and rewrites them for
// the Qt SVG renderer.
//
// Called from the GUI thread, the "score-renderer" thread and the
// "song-open" workers: one lock serialises every operation, so toolkit calls
// never overlap and no caller sees a half-updated cache.
class VerovioScoreService {
public:
    static constexpr double QT_CROP_LEFT = -0.015;
    static constexpr double QT_CROP_RIGHT = -0.015;
    static constexpr int CONTINUOUS_PAGE_HEIGHT = 60000;
    static constexpr double QT_TILE_MAXIMUM_HEIGHT = 1600.0;
    static constexpr int MINIMUM_PAGE_WIDTH = 400;
    static constexpr int MINIMUM_PAGE_HEIGHT = 200;
    static constexpr int MINIMUM_SCALE = 1;
    static inline const std::string DEFAULT_PAGE_COLOR = "#20252A";
    static const Json DEFAULT_OPTIONS;

    // Without a toolkit, starts the Verovio host. options override
    // DEFAULT_OPTIONS entry by entry.
    explicit VerovioScoreService(std::shared_ptr<EngravingToolkit> toolkit = nullptr,
                                 const Json& options = Json::object());

    std::optional<std::filesystem::path> source_path() const;
    int page_count() const;
    Json options() const;
    ScoreTimemap score_timemap() const;

    int load(const std::filesystem::path& source_path);
    // Load only a contiguous measure range for the practice engraving.
    int load_section(const std::filesystem::path& source_path, std::int64_t start_measure,
                     std::int64_t end_measure);

    void set_layout(double width, double height, std::optional<double> scale = std::nullopt);
    void set_continuous_layout(double width, std::optional<double> scale = std::nullopt);
    std::string render_page(int page);

    std::string render_qt_svg(int page, const std::string& color = DEFAULT_PAGE_COLOR);
    ViewBox page_view_box(int page);
    std::vector<SvgTile> render_qt_svg_tiles(int page, double maximum_height = QT_TILE_MAXIMUM_HEIGHT,
                                             const std::optional<std::string>& svg = std::nullopt);

    // Score reading.
    static std::string _musicxml_with_page_breaks(const std::filesystem::path& source_path,
                                                  std::optional<int> measures_per_page);
    static std::string _read_compressed_musicxml(const std::filesystem::path& source_path);
    // Return a self-contained MusicXML excerpt with inherited notation.
    static std::string _musicxml_section(const std::filesystem::path& source_path, std::int64_t start_measure,
                                         std::int64_t end_measure);

    // Qt SVG rewriting.
    static std::optional<ViewportTransform> _definition_transform(const pugi::xml_node& root);
    static std::string _tone_staff_lines(const std::string& svg);
    static std::string _tone_score_text(const std::string& svg);
    static std::string _crop_qt_view_box(const std::string& svg);
    static std::string _sanitize_qt_svg(const std::string& svg);

    // Engraved element geometry, in page view-box units.
    static Anchor _element_anchor_from_root(const pugi::xml_node& root, const pugi::xml_node& target);
    static std::optional<Box> _element_bounds_from_root(const pugi::xml_node& root, const pugi::xml_node& target);
    static Anchor _element_anchor(const std::string& svg, const std::string& element_id);
    static std::optional<std::pair<double, double>> _definition_scale(const pugi::xml_node& root);

private:
    void _clear_render_caches();
    void _index_excerpt_measure_events();
    void apply_loaded_score(const std::filesystem::path& source_path);
    void reset_scale_and_apply_options();

    mutable std::recursive_mutex _lock;
    const std::shared_ptr<EngravingToolkit> toolkit;
    Json _options;
    const Json _configured_scale;
    std::optional<std::filesystem::path> _source_path;
    int _page_count = 0;
    RenderCaches _caches;
    ScoreTimemap _score_timemap;
};

}  // namespace cantaro::score
