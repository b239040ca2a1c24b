#include "score/view/render_caches.hpp"

#include <algorithm>

namespace cantaro::score {

std::size_t kept_bytes(const ParsedPage& page) { return page.bytes; }

std::size_t kept_bytes(const AlignedMeasure& measure) { return sizeof(measure) + owned_bytes(measure.entry); }

std::size_t kept_bytes(const std::shared_ptr<const Alignment>& alignment) {
    return sizeof(alignment) + (alignment ? HEAP_BLOCK_OVERHEAD_BYTES + kept_bytes(*alignment) : 0);
}

std::size_t kept_bytes(const MeasurePath& path) { return kept_bytes(path.knots()); }

std::size_t kept_bytes(const RenderCaches::MeasurePaths& paths) {
    // The alignment is the cache's own, the mapping its caller's.
    return sizeof(paths) + owned_bytes(paths.paths);
}

std::size_t kept_bytes(const RenderCaches::SpansAlignment& last) {
    // The alignment is the cache's own.
    return sizeof(last) + owned_bytes(last.spans);
}

std::size_t kept_bytes(const CursorAnchor& anchor) { return sizeof(anchor) + owned_bytes(anchor.element_ids); }

void RenderCaches::use_page(int page) {
    // Changed in place, a count of uses takes what it took: its size alone.
    page_uses.try_emplace(page).first->second = ++uses;
}

void RenderCaches::keep_within(std::size_t budget) {
    while (bytes() > budget && page_uses.size() > 1) {
        const auto oldest = std::min_element(page_uses.begin(), page_uses.end(),
                                             [](const auto& left, const auto& right) { return left.second < right.second; });
        forget_page(oldest->first);
    }
    if (bytes() > budget) {
        forget_unpaged();
    }
}

void RenderCaches::forget_page(int page) {
    page_cache.erase(page_cache.lower_bound(page), page_cache.lower_bound(page + 1));
    page_element_cache.erase(page_element_cache.lower_bound(page), page_element_cache.lower_bound(page + 1));
    // The entries of the page's elements, which its tree holds.
    const std::pair<int, std::string> first{page, ""};
    const std::pair<int, std::string> after{page + 1, ""};
    element_system_cache.erase(element_system_cache.lower_bound(first), element_system_cache.lower_bound(after));
    system_extent_cache.erase(system_extent_cache.lower_bound(first), system_extent_cache.lower_bound(after));
    page_uses.erase(page_uses.lower_bound(page), page_uses.lower_bound(page + 1));
}

// Everything that is not of one page: it is found again from the pages.
void RenderCaches::forget_unpaged() {
    element_page_cache.clear();
    anchor_cache.clear();
    system_anchor_cache.clear();
    alignment_cache.clear();
    last_alignment.reset();
    mapped_alignment.reset();
    measure_paths.reset();
    timemap_instants.reset();
    sounding_cache.clear();
    forget_onset_places();
}

void RenderCaches::forget_onset_places() {
    onset_anchor_cache.clear();
    forward_anchor_cache.clear();
    mapped_sounding.reset();
}

void RenderCaches::clear() {
    page_cache.clear();
    page_element_cache.clear();
    element_system_cache.clear();
    system_extent_cache.clear();
    page_uses.clear();
    forget_unpaged();
}

}  // namespace cantaro::score
