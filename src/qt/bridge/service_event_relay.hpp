#pragma once

#include <QThread>

#include <shared_mutex>

#include "foundation/events.hpp"

namespace cantaro::qt {

class CoreBridge;

// The bridge's subscriber on the event bus: re-emits each event as the
// bridge's serviceEventReceived on the publishing thread, from where Qt
// queues it to the GUI thread. Other threads emit under a shared lock, so
// detach() waits for an emission in flight and none reaches the bridge
// afterwards. The bridge's own thread emits without the lock: it is the one
// that detaches, and an event it publishes from inside a slot must not wait.
class ServiceEventRelay {
public:
    explicit ServiceEventRelay(CoreBridge& bridge);
    ServiceEventRelay(const ServiceEventRelay&) = delete;
    ServiceEventRelay& operator=(const ServiceEventRelay&) = delete;

    void relay(const ApplicationEvent& event);
    // On the bridge's thread; afterwards relay() does nothing.
    void detach();

private:
    void emit_event(const ApplicationEvent& event) const;

    std::shared_mutex lock_;
    CoreBridge* bridge_;
    QThread* const bridge_thread_;
};

}  // namespace cantaro::qt
