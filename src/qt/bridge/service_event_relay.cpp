/*
 * Forwards bus events to the bridge as a signal, and drops them once detach() has cleared the
 * pointer.
 */
#include "qt/bridge/service_event_relay.hpp"

#include <mutex>

#include "qt/bridge/core_bridge.hpp"

namespace cantaro::qt {

// The thread is noted once here, so relay() can compare threads without touching a bridge that may
// be gone.
ServiceEventRelay::ServiceEventRelay(CoreBridge& bridge) : bridge_(&bridge), bridge_thread_(bridge.thread()) {}

void ServiceEventRelay::relay(const ApplicationEvent& event) {
    if (QThread::currentThread() == bridge_thread_) {
        emit_event(event);
        return;
    }
    const std::shared_lock guard(lock_);
    emit_event(event);
}

void ServiceEventRelay::detach() {
    const std::unique_lock guard(lock_);
    bridge_ = nullptr;
}

void ServiceEventRelay::emit_event(const ApplicationEvent& event) const {
    if (bridge_ != nullptr) {
        emit bridge_->serviceEventReceived(QVariant::fromValue(event));
    }
}

}  // namespace cantaro::qt
