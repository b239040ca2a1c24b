#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/exceptions.hpp"
#include "score/host/engraving_budget.hpp"

namespace cantaro::score {

using Json = nlohmann::ordered_json;

// A call the toolkit itself refused or failed; it reaches the caller as is.
class ToolkitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engraving service itself failed (its host stopped, hung or would not
// start): a failure of the service, not of the score it was given.
class EngravingServiceError : public ResourceError {
public:
    using ResourceError::ResourceError;
};

// What the learner reads of an EngravingServiceError: the service is started
// again for the next request.
inline constexpr const char* ENGRAVING_FAILED = "Cantaro could not draw the score this time; try again.";

// The score is more than the engraving library may spend on it, although the
// input limits let it pass. Not a failure of the service: asking again would
// only spend as much again.
class EngravingTooLarge : public ResourceError {
public:
    using ResourceError::ResourceError;
};

// The engraving library did not finish within its allowance of work.
class EngravingTimeout : public EngravingTooLarge {
public:
    using EngravingTooLarge::EngravingTooLarge;
};

// The engraving library held more memory than it may.
class EngravingOutgrown : public EngravingTooLarge {
public:
    using EngravingTooLarge::EngravingTooLarge;
};

// Engraving work ended unfinished because newer work (or quitting) made it pointless.
class EngravingCancelled : public StateError {
public:
    using StateError::StateError;
};

// What becomes of an engraving engine a cancel stopped once work resumes:
// it is started again ahead, so that the next call does not wait for it, or
// only by the next call, when none may follow (the program is ending).
enum class StoppedEngine { start_ahead, start_when_called };

// The engraving toolkit calls the score service makes. The real one talks to
// Verovio in a child process; tests substitute fakes.
class EngravingToolkit {
public:
    virtual ~EngravingToolkit() = default;

    // Capabilities: some toolkit builds cannot load from text or export MEI.
    virtual bool offers_load_data() const { return true; }
    virtual bool offers_mei() const { return true; }

    virtual void setOptions(const Json& options) = 0;
    virtual bool loadData(const std::string& data) = 0;
    virtual bool loadFile(const std::filesystem::path& path) = 0;
    virtual int getPageCount() = 0;
    virtual void redoLayout() = 0;
    virtual std::string renderToSVG(int page) = 0;
    // The timemap as the toolkit gives it: a JSON array, or JSON text of one.
    virtual Json renderToTimemap(const Json& options) = 0;
    virtual std::string getMEI() = 0;
    virtual int getPageWithElement(const std::string& element_id) = 0;
    virtual Json getElementsAtTime(int milliseconds) = 0;
    // Empty when the toolkit reports no version.
    virtual std::string version() = 0;

    // The calls from here to the next begin_engraving make one engraving (a
    // score's load with its timemap and first page, a new layout and its
    // page, a page of its own) and draw from `allowance`, which other
    // engravings of the same action (on other toolkits too) may share; from
    // a new allowance of the toolkit's own when it is null. Never waits for
    // a call under way. A toolkit whose calls are quick may ignore it.
    virtual void begin_engraving(std::shared_ptr<EngravingBudget> /*allowance*/) {}
    // A new allowance as large as one action may use on this toolkit.
    virtual std::shared_ptr<EngravingBudget> new_allowance() const {
        return std::make_shared<EngravingBudget>(UNBOUNDED_ALLOWANCE);
    }
    static constexpr std::chrono::milliseconds UNBOUNDED_ALLOWANCE = std::chrono::milliseconds::max();

    // Readies the engraving engine in the background, so that the call
    // that next needs it does not wait for it to start; never waits itself.
    // A toolkit ready at once may ignore it.
    virtual void start_ahead() {}

    // Work in flight and all work after it fails with EngravingCancelled,
    // until resume_work. Called from any thread, also while a call runs; a
    // toolkit whose calls are quick may ignore it.
    virtual void cancel_work() {}
    virtual void resume_work(StoppedEngine /*stopped*/) {}

    // How many times the toolkit engraved its loaded score anew by itself
    // (a host started again and given the score once more). The new
    // engraving lays the score out alike, but what the layout makes (systems,
    // clefs) may carry other ids. Read from any thread.
    virtual std::uint64_t remade_engravings() const { return 0; }
};

}  // namespace cantaro::score
