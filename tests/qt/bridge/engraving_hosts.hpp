#pragma once

// The real engraving host with a twist, for the bridge's tests of loads and
// layouts: held, noted, charged on a made-up clock, or failing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "score/host/engraving_budget.hpp"
#include "score/host/verovio_host.hpp"
#include "score_view_fixture.hpp"
#include "support/scripted_host.hpp"

namespace cantaro::qt::test_support {

// The real host, whose first load waits until the test lets it go.
class FirstLoadHeld : public score::VerovioHostToolkit {
public:
    FirstLoadHeld()
        : VerovioHostToolkit(cantaro::test_support::engraving_host_launch(), HOST_REPLY_TIMEOUT,
                             FirstHost::at_first_call) {}

    bool loadData(const std::string& data) override {
        if (!held_.exchange(true)) {
            reached_.set_value();
            allowed_.get_future().wait();
        }
        return VerovioHostToolkit::loadData(data);
    }
    bool wait_until_loading() {
        return reached_.get_future().wait_for(ENGRAVING_TIMEOUT) == std::future_status::ready;
    }
    void let_go() {
        if (!std::exchange(let_go_, true)) {
            allowed_.set_value();
        }
    }

private:
    std::atomic<bool> held_{false};
    bool let_go_ = false;
    std::promise<void> reached_;
    std::promise<void> allowed_;
};

// The real host, noting its loads and layouts, each with the allowance it
// draws from (allowances named in the order they are first given, whoever
// made them), and the host it started ahead.
class EngravingsNoted : public score::VerovioHostToolkit {
public:
    explicit EngravingsNoted(FirstHost first_host = FirstHost::at_construction)
        : VerovioHostToolkit(cantaro::test_support::engraving_host_launch(), HOST_REPLY_TIMEOUT, first_host) {}

    void begin_engraving(std::shared_ptr<score::EngravingBudget> allowance) override {
        if (!allowance) {
            allowance = new_allowance();
        }
        {
            const std::lock_guard guard(lock_);
            const auto known = std::find(allowances_.begin(), allowances_.end(), allowance);
            current_ = static_cast<int>(known - allowances_.begin()) + 1;
            if (known == allowances_.end()) {
                allowances_.push_back(allowance);
            }
        }
        VerovioHostToolkit::begin_engraving(std::move(allowance));
    }
    bool loadData(const std::string& data) override {
        note_drawn("load");
        return VerovioHostToolkit::loadData(data);
    }
    void redoLayout() override {
        note_drawn("layout");
        VerovioHostToolkit::redoLayout();
    }
    void start_ahead() override {
        note("start ahead");
        VerovioHostToolkit::start_ahead();
    }
    std::vector<std::string> noted() const {
        const std::lock_guard guard(lock_);
        return noted_;
    }

private:
    void note(const std::string& what) {
        const std::lock_guard guard(lock_);
        noted_.push_back(what);
    }
    void note_drawn(const std::string& what) {
        const std::lock_guard guard(lock_);
        noted_.push_back(what + " " + std::to_string(current_));
    }

    mutable std::mutex lock_;
    std::vector<std::string> noted_;
    std::vector<std::shared_ptr<score::EngravingBudget>> allowances_;
    int current_ = 0;
};

// The real host, whose loads, layouts and pages each cost a set time of a
// made-up clock, drawn from the allowance of the action they belong to (a
// new one holds `ALLOWANCE`); a request that finds too little left is too
// large to engrave, as the host's own clock would have it.
class ChargedHost : public score::VerovioHostToolkit {
public:
    static constexpr std::chrono::milliseconds ALLOWANCE{100};
    struct Costs {
        std::chrono::milliseconds load;
        std::chrono::milliseconds layout;
        std::chrono::milliseconds page;
    };

    explicit ChargedHost(Costs costs)
        : VerovioHostToolkit(cantaro::test_support::engraving_host_launch()), costs_(costs) {}

    std::shared_ptr<score::EngravingBudget> new_allowance() const override {
        return std::make_shared<score::EngravingBudget>(ALLOWANCE);
    }
    void begin_engraving(std::shared_ptr<score::EngravingBudget> allowance) override {
        {
            const std::lock_guard guard(lock_);
            charged_ = allowance ? std::move(allowance) : new_allowance();
        }
        // The host's own clock is not the one under test.
        VerovioHostToolkit::begin_engraving(VerovioHostToolkit::new_allowance());
    }
    bool loadData(const std::string& data) override {
        charge(costs_.load);
        return VerovioHostToolkit::loadData(data);
    }
    void redoLayout() override {
        charge(costs_.layout);
        VerovioHostToolkit::redoLayout();
    }
    std::string renderToSVG(int page) override {
        charge(costs_.page);
        return VerovioHostToolkit::renderToSVG(page);
    }

private:
    void charge(std::chrono::milliseconds cost) {
        const std::lock_guard guard(lock_);
        if (charged_->left() < cost) {
            throw score::EngravingTimeout(score::TOO_LARGE_TO_ENGRAVE);
        }
        charged_->draw(cost);
    }

    const Costs costs_;
    std::mutex lock_;
    std::shared_ptr<score::EngravingBudget> charged_;
};

// The real host, whose next `failing_loads` loads fail as a host killed
// while it engraves would fail them.
class LoadsFailing : public score::VerovioHostToolkit {
public:
    explicit LoadsFailing(int failing)
        : VerovioHostToolkit(cantaro::test_support::engraving_host_launch()), failing_loads(failing) {}

    std::atomic<int> failing_loads;

    bool loadData(const std::string& data) override {
        if (failing_loads.fetch_sub(1) > 0) {
            throw score::EngravingServiceError("The score engraving service failed while working on the score.");
        }
        failing_loads = 0;
        return VerovioHostToolkit::loadData(data);
    }
};

}  // namespace cantaro::qt::test_support
