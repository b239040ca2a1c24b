#include "score/view/reading_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cantaro::score {
namespace {

// Page units within which a band counts as in view: the rounding of a
// scroll to whole pixels.
constexpr double IN_VIEW_TOLERANCE = 0.5;

}  // namespace

ReadingView::ReadingView(std::vector<SystemBand> systems, double height, double margin, double page_top)
    : systems_(std::move(systems)), height_(std::max(0.0, height)), margin_(std::max(0.0, margin)),
      page_top_(page_top) {}

double ReadingView::clamped(double top) const {
    const double last = systems_.empty() ? page_top_ : systems_.back().bottom + margin_ - height_;
    return std::clamp(top, page_top_, std::max(page_top_, last));
}

bool ReadingView::shows(double top, const SystemBand& band) const {
    // What a line draws above the page's top (a text's letters) is cut off
    // on any view.
    return std::max(band.top, page_top_) >= top - IN_VIEW_TOLERANCE && band.bottom <= top + height_ + IN_VIEW_TOLERANCE;
}

double ReadingView::top_for(std::size_t system, std::optional<double> shown_top) const {
    if (system >= systems_.size()) {
        return clamped(shown_top.value_or(page_top_));
    }
    if (shown_top && shows(*shown_top, systems_[system]) &&
        (system + 1 == systems_.size() || shows(*shown_top, systems_[system + 1]))) {
        return *shown_top;
    }
    return clamped(systems_[system].top - margin_);
}

std::optional<std::size_t> ReadingView::system_at(double y) const {
    const auto after = std::upper_bound(systems_.begin(), systems_.end(), y,
                                        [](double height, const SystemBand& band) { return height < band.top; });
    if (after == systems_.begin()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(after - systems_.begin()) - 1;
}

double ReadingZoom::fitting(double line, double margin, double view_height) {
    if (!(line > 0.0) || !(view_height > 0.0)) {
        return 1.0;
    }
    // The lines shrink with the zoom; the margins, kept for the marks drawn
    // on the lines at their own size, do not.
    const double room = view_height - (LINES_IN_VIEW + 1) * std::max(0.0, margin);
    return std::clamp(room / (LINES_IN_VIEW * line), MINIMUM_ZOOM, 1.0);
}

double ReadingZoom::margin(double pixels_per_unit) {
    if (!(pixels_per_unit > 0.0)) {
        return MARK_RADIUS_UNITS;
    }
    return std::max(MARGIN_PIXELS / pixels_per_unit, MARK_RADIUS_UNITS + 4.0 / pixels_per_unit);
}

int ReadingZoom::layout_width(double view_width, double zoom) {
    return static_cast<int>(std::nearbyint(view_width * RENDER_SCALE / zoom));
}

LessonScreenRoom LessonScreenRoom::of(double room, LessonScreenShows shows, double page_height) {
    const double usable = std::max(0.0, room);
    switch (shows) {
        case LessonScreenShows::score:
            return {usable, 0.0};
        case LessonScreenShows::falling_notes:
            return {0.0, usable};
        case LessonScreenShows::score_and_falling_notes:
            break;
    }
    double falling = std::min(std::clamp(usable * FALLING_SHARE, MINIMUM_FALLING_HEIGHT, MAXIMUM_FALLING_HEIGHT),
                              std::max(0.0, usable - MINIMUM_SCORE_HEIGHT));
    if (falling < MINIMUM_FALLING_HEIGHT) {
        falling = 0.0;
    }
    const double score = std::clamp(page_height, 0.0, usable - falling);
    return {score, usable - score};
}

}  // namespace cantaro::score
