#include "qt/bridge/feedback_bridge.hpp"

namespace cantaro::qt {

// Placing measures needs the score layer's geometry, which this bridge does
// not have yet: no measure can be highlighted.
QVariantList FeedbackBridge::_feedback_regions(const std::vector<int>& printed_measures) {
    Q_UNUSED(printed_measures)
    return {};
}

}  // namespace cantaro::qt
