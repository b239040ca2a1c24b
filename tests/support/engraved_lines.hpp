#pragma once

// The lines (systems) of an engraving, as the library lays them out.
#include <algorithm>
#include <cstddef>
#include <string>

#include "score/verovio_service.hpp"

namespace cantaro::test_support {

// The most measures one line of the service's pages holds.
inline std::size_t longest_line(score::VerovioScoreService& service) {
    std::size_t longest = 0;
    for (int page = 1; page <= service.page_count(); ++page) {
        const std::string svg = service.render_page(page);
        for (std::size_t at = svg.find("class=\"system\""); at != std::string::npos;) {
            const std::size_t next = svg.find("class=\"system\"", at + 1);
            std::size_t measures = 0;
            for (std::size_t measure = svg.find("class=\"measure\"", at); measure < next;
                 measure = svg.find("class=\"measure\"", measure + 1)) {
                ++measures;
            }
            longest = std::max(longest, measures);
            at = next;
        }
    }
    return longest;
}

}  // namespace cantaro::test_support
