/*
 * Exercises the settings a learner can change: volume, sustain, practice hands, speed and profile,
 * along with the status line that reports them. Accepted changes are followed into the places that
 * hold them, such as the in-memory profile, the synthesizer controls and the saved file, and
 * rejected ones are checked to leave things as they were. Order matters inside an operation: input
 * is validated, then applied, then saved, so setting the volume without a store fails only after
 * the new volume is in effect.
 */
#include <cmath>
#include <limits>

#include "coordinator_fixture.hpp"
#include "foundation/exceptions.hpp"

namespace cantaro::app::test_support {
namespace {

using SettingsTest = CoordinatorTest;

// NaN compares false with every number, so a check that only looks for values below or above a
// range would let it through. The range tests hold it to the same refusal as 1.01.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

TEST_F(SettingsTest, ConstructionSharesTheSynthesizerControlsBusAndClockAndChangesNothing) {
    // Built without a state or a store, the coordinator provides its own state and reports a null
    // store, but takes bus and clock from the controls. As the bus is shared, anything the
    // constructor published would show up in the fixture's events.
    ApplicationCoordinator bare(*control, LearnerProfile{});
    EXPECT_EQ(bare.events(), control->events());
    EXPECT_EQ(bare.clock(), control->practice_clock());
    EXPECT_EQ(bare.state().status_message(), "Ready to play");
    EXPECT_EQ(bare.profile_store(), nullptr);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(coordinator->events(), bus);
    EXPECT_EQ(&coordinator->state(), state.get());
}

TEST_F(SettingsTest, StatusIsStoredBeforeEachPublication) {
    std::vector<std::string> seen_in_state;
    // The subscriber reads the state inside the callback, which shows that the message is stored
    // before listeners hear of it. It captures a local vector by reference, so it has to be
    // unsubscribed before that vector goes away.
    const auto unsubscribe = bus->subscribe([&](const ApplicationEvent&) { seen_in_state.push_back(state->status_message()); });
    coordinator->set_status("Hello");
    coordinator->set_status("Hello");
    unsubscribe();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Hello", "Hello"}));
    EXPECT_EQ(seen_in_state, (std::vector<std::string>{"Hello", "Hello"}));
}

TEST_F(SettingsTest, MasterVolumeWithinRangeReachesSynthesizerProfileAndFile) {
    for (const double volume : {0.0, 0.5, 1.0}) {
        synth->clear();
        coordinator->set_master_volume(volume);
        EXPECT_EQ(control->master_volume(), volume);
        EXPECT_EQ(coordinator->profile()->master_volume, volume);
        EXPECT_EQ(store->load().master_volume, volume);
        EXPECT_FALSE(synth->calls_starting("cc 0 7").empty());
    }
    EXPECT_TRUE(statuses().empty());
}

TEST_F(SettingsTest, MasterVolumeOutOfRangeChangesNothing) {
    for (const double volume : {1.01, -0.01, NOT_A_NUMBER}) {
        synth->clear();
        try {
            coordinator->set_master_volume(volume);
            ADD_FAILURE() << volume << " was accepted";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message(), "Volume must be between 0% and 100%.");
        }
        EXPECT_TRUE(synth->calls().empty());
        EXPECT_EQ(coordinator->profile()->master_volume, 1.0);
        EXPECT_FALSE(store->exists());
    }
}

TEST_F(SettingsTest, SustainPerHandSetsProfileSynthesizerFileAndStatus) {
    struct Case {
        std::string hand;
        bool enabled;
        std::string status;
    };
    // Sustain starts enabled for the left hand, so the second case asks for what is already set
    // and still gets its status. The order leaves both hands off at the end, which the final check
    // relies on.
    for (const auto& c : std::vector<Case>{{"right", false, "Right-hand sustain disabled"},
                                           {"left", true, "Left-hand sustain enabled"},
                                           {"left", false, "Left-hand sustain disabled"}}) {
        coordinator->set_sustain_enabled(c.hand, c.enabled);
        EXPECT_EQ(coordinator->profile()->sustain_enabled(c.hand), c.enabled);
        EXPECT_EQ(store->load().sustain_enabled(c.hand), c.enabled);
        EXPECT_EQ(c.hand == "left" ? control->left_sustain_enabled() : control->right_sustain_enabled(), c.enabled);
        EXPECT_EQ(state->status_message(), c.status);
    }
    // Both hands off: the playback channel's pedal is lifted too.
    EXPECT_FALSE(synth->calls_starting("cc 8 64 0").empty());
}

TEST_F(SettingsTest, HandNamesAreExactAndCheckedFirst) {
    for (const std::string hand : {"Left", "RIGHT", "both", ""}) {
        EXPECT_THROW(coordinator->set_sustain_enabled(hand, false), ValidationError);
        EXPECT_THROW(coordinator->set_practice_hand_enabled(hand, false), ValidationError);
    }
    EXPECT_EQ(*coordinator->profile(), LearnerProfile{});
    EXPECT_FALSE(store->exists());
    EXPECT_TRUE(statuses().empty());
}

TEST_F(SettingsTest, WithoutAStoreOnlyTheSavingOperationsRefuse) {
    build(false);
    EXPECT_THROW(coordinator->save_profile(), StateError);
    LearnerProfile replacement;
    replacement.display_name = "Ada";
    // The replacement becomes the current profile before the save is attempted, so the exception
    // does not bring the old one back. The volume below behaves the same way: callers must not
    // take this error to mean that nothing changed.
    EXPECT_THROW(coordinator->save_profile(replacement), StateError);
    EXPECT_EQ(coordinator->profile()->display_name, "Ada");

    try {
        coordinator->set_master_volume(0.3);
        ADD_FAILURE() << "saved without a store";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "No profile store is configured.");
    }
    EXPECT_EQ(control->master_volume(), 0.3);
    EXPECT_EQ(coordinator->profile()->master_volume, 0.3);

    // Sustain and hand changes carry on without saving when there is no store, whereas the volume,
    // save_profile and update_profile throw.
    coordinator->set_sustain_enabled("left", false);
    EXPECT_EQ(state->status_message(), "Left-hand sustain disabled");
    coordinator->set_practice_hand_enabled("left", false);
    EXPECT_EQ(state->status_message(), "Left hand excluded from practice");
    EXPECT_THROW(coordinator->update_profile("Ada", "beginner", 30, "concise"), StateError);
}

TEST_F(SettingsTest, AProfileSnapshotNeverChangesUnderItsReader) {
    // A change installs a new profile object instead of editing the shared one, so a reader may
    // keep its pointer across changes.
    const auto before = coordinator->profile();
    coordinator->set_sustain_enabled("left", false);
    EXPECT_TRUE(before->left_sustain_enabled);
    EXPECT_FALSE(coordinator->profile()->left_sustain_enabled);
}

TEST_F(SettingsTest, PracticeSpeedStatusOnlyWithALessonAndNoPractice) {
    struct Case {
        double speed;
        std::string status;
    };
    coordinator->set_practice_speed(0.5);
    EXPECT_TRUE(statuses().empty());
    activate();
    // Percentages round halves to the even number: 62.5 becomes 62 and 37.5 becomes 38. Both
    // speeds are exact in binary, so these are true ties.
    for (const auto& c : std::vector<Case>{{0.7, "Practice speed set to 70%"},
                                           {0.625, "Practice speed set to 62%"},
                                           {0.375, "Practice speed set to 38%"},
                                           {0.25, "Practice speed set to 25%"},
                                           {1.0, "Practice speed set to 100%"}}) {
        coordinator->set_practice_speed(c.speed);
        EXPECT_EQ(state->practice_speed(), c.speed);
        EXPECT_EQ(control->lesson_playback_speed(), c.speed);
        EXPECT_EQ(clock->speed(), c.speed);
        EXPECT_EQ(state->status_message(), c.status);
    }
    ASSERT_TRUE(coordinator->start_practice());
    coordinator->set_status("During practice");
    clear_events();
    // During practice a new speed is announced by its event alone, which leaves the status message
    // of the moment on display.
    coordinator->set_practice_speed(0.5);
    EXPECT_EQ(kinds(), (std::vector<std::string>{"practice_speed_changed"}));
    EXPECT_EQ(*events()[0].value_if<double>("speed"), 0.5);
    EXPECT_EQ(state->status_message(), "During practice");
}

TEST_F(SettingsTest, PracticeSpeedOutOfRangeChangesNothing) {
    for (const double speed : {0.2499, 1.0001, NOT_A_NUMBER}) {
        try {
            coordinator->set_practice_speed(speed);
            ADD_FAILURE() << speed << " was accepted";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message(), "Practice speed must be between 0.25 and 1.0.");
        }
    }
    EXPECT_EQ(state->practice_speed(), 1.0);
    EXPECT_TRUE(events().empty());
}

TEST_F(SettingsTest, PracticeHands) {
    coordinator->set_practice_hand_enabled("left", false);
    EXPECT_EQ(state->status_message(), "Left hand excluded from practice");
    EXPECT_FALSE(store->load().left_practice_enabled);
    try {
        coordinator->set_practice_hand_enabled("right", false);
        ADD_FAILURE() << "both hands excluded";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.message(), "At least one practice hand must remain enabled.");
    }
    EXPECT_TRUE(coordinator->profile()->right_practice_enabled);
    coordinator->set_practice_hand_enabled("right", true);
    EXPECT_EQ(state->status_message(), "Right hand included in practice");

    activate();
    ASSERT_TRUE(coordinator->start_practice());
    try {
        // The right hand is already included, so this call would change nothing, yet it is
        // refused: the ban during practice does not depend on the value asked for.
        coordinator->set_practice_hand_enabled("right", true);
        ADD_FAILURE() << "changed during practice";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "Practice hands cannot change during an active round.");
    }
}

TEST_F(SettingsTest, ProfileUpdateNormalisesAndSaves) {
    coordinator->update_profile("  Ada Lovelace ", " ADVANCED ", 30, " Concise ");
    // The expected profile starts from the defaults, so a stray change to another field would fail
    // the comparison. Surrounding spaces are trimmed from all three texts; level and style also
    // lose their capitals, while the name keeps them.
    const LearnerProfile expected = [] {
        LearnerProfile profile;
        profile.display_name = "Ada Lovelace";
        profile.level = LearnerLevel::ADVANCED;
        profile.daily_practice_minutes = 30;
        profile.feedback_style = "concise";
        return profile;
    }();
    EXPECT_EQ(*coordinator->profile(), expected);
    EXPECT_EQ(store->load(), expected);
    EXPECT_EQ(state->status_message(), "Profile saved");

    // A name made only of spaces becomes empty and is accepted. The limits of 1 and 240 minutes
    // are themselves allowed.
    coordinator->update_profile("   ", "beginner", 1, "detailed");
    EXPECT_EQ(coordinator->profile()->display_name, "");
    coordinator->update_profile("Ada", "intermediate", 240, "encouraging");
    EXPECT_EQ(coordinator->profile()->daily_practice_minutes, 240);
}

TEST_F(SettingsTest, RejectedProfileUpdatesChangeNothing) {
    struct Case {
        int minutes;
        std::string style;
        std::string level;
        std::string message;
    };
    // Checks run in the order minutes, style, level. The first case is wrong in all three and
    // reports the minutes; the third is wrong in style and level and reports the style. The empty
    // message marks the case where only the level is wrong, which ends in the
    // std::invalid_argument handler.
    for (const auto& c : std::vector<Case>{{0, "nonsense", "expert", "Daily practice target must be between 1 and 240 minutes."},
                                           {241, "concise", "beginner", "Daily practice target must be between 1 and 240 minutes."},
                                           {30, "friendly", "expert", "Unknown feedback style."},
                                           {30, "concise", "expert", ""}}) {
        try {
            coordinator->update_profile("Someone Else", c.level, c.minutes, c.style);
            ADD_FAILURE() << "accepted " << c.minutes << " " << c.style << " " << c.level;
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.message(), c.message);
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(c.message, "") << error.what();
            // The cast asks whether the same exception object is also a ControllerError; null
            // means that an unknown level is reported outside that family, so a caller catching
            // only ControllerError would miss it.
            EXPECT_EQ(dynamic_cast<const ControllerError*>(&error), nullptr);
        }
        EXPECT_EQ(*coordinator->profile(), LearnerProfile{});
        EXPECT_FALSE(store->exists());
        EXPECT_TRUE(statuses().empty());
    }
}

}  // namespace
}  // namespace cantaro::app::test_support
