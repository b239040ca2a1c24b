/*
 * Completes the bridge after its base layers are built and closes it before they are destroyed.
 */
#include "qt/bridge/application_bridge.hpp"

namespace cantaro::qt {

ApplicationBridge::ApplicationBridge(BridgeServices services, QObject* parent)
    : FeedbackBridge(std::move(services), parent) {
    complete_construction();
}

ApplicationBridge::~ApplicationBridge() {
    close();
}

}  // namespace cantaro::qt
