#pragma once

#include "qt/bridge/feedback_bridge.hpp"

namespace cantaro::qt {

// The one object QML sees as "appBridge": the chain of bridge layers, base
// first (core, catalog, settings, metronome, keyboard, score, practice
// state, practice selection, lesson, the layers added later), with the
// feedback layer always last. A new layer derives from the layer below the
// feedback layer and becomes the feedback layer's base, so that no other
// layer changes. The constructor is the only one in the chain that does work
// beyond storing the services: it finishes the construction once every layer
// exists, and the destructor closes the bridge.
class ApplicationBridge : public FeedbackBridge {
    Q_OBJECT

public:
    explicit ApplicationBridge(BridgeServices services = {}, QObject* parent = nullptr);
    ~ApplicationBridge() override;

    ApplicationBridge(const ApplicationBridge&) = delete;
    ApplicationBridge& operator=(const ApplicationBridge&) = delete;
};

}  // namespace cantaro::qt
