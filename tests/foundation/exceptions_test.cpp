/*
 * Checks the application's exception types from the catching side: which handlers see an error,
 * what text it carries and how its chain of causes is described. Small lambdas throw one error
 * apiece, and the helpers run such a lambda under a chosen handler type and turn the outcome into
 * comparable flags. The later tests build causes in two ways, as a stored exception pointer and
 * through std::throw_with_nested, and expect both to appear in the same "caused by" form.
 */
#include "foundation/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace cantaro {
namespace {

using ::testing::HasSubstr;

// Which handlers catch an error; `std_exception` counts how often a handler
// for the general base runs, which must be exactly once.
struct Caught {
    bool controller;
    bool validation;
    bool external_service;
    bool invalid_argument;
    bool runtime_error;
    bool system_error;

    bool operator==(const Caught&) const = default;
};

// Tries one handler type at a time, since a try block with several handlers would stop at the
// first match and hide the rest. The result is false both when something else is thrown and when
// nothing is.
template <typename Handler>
bool caught_by(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const Handler&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Runs the callable six times, so it has to throw afresh on each call. The results fill Caught by
// position and must stay in the order of its fields.
Caught handlers_for(const std::function<void()>& raise) {
    return {caught_by<ControllerError>(raise),      caught_by<ValidationError>(raise),
            caught_by<ExternalServiceError>(raise), caught_by<std::invalid_argument>(raise),
            caught_by<std::runtime_error>(raise),   caught_by<std::system_error>(raise)};
}

TEST(ErrorFamilyTest, EachKindIsCaughtByItsFamilyAndStandardHandlers) {
    struct Case {
        const char* kind;
        std::function<void()> raise;
        Caught expected;
    };
    // Every std::system_error is also a std::runtime_error, so a run-time
    // handler sees PersistenceError as well.
    const Case cases[] = {
        {"ValidationError", [] { throw ValidationError("v"); }, {true, true, false, true, false, false}},
        {"ConfigurationError",
         [] { throw ConfigurationError("c"); },
         {true, true, false, true, false, false}},
        {"StateError", [] { throw StateError("s"); }, {true, false, false, false, true, false}},
        {"ResourceError", [] { throw ResourceError("r"); }, {true, false, false, false, true, false}},
        {"ExternalServiceError",
         [] { throw ExternalServiceError("e"); },
         {true, false, true, false, true, false}},
        {"PersistenceError", [] { throw PersistenceError("p"); }, {true, false, false, false, true, true}},
        {"MidiHandlerError", [] { throw MidiHandlerError("m"); }, {true, false, true, false, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handlers_for(c.raise), c.expected) << c.kind;
        // A type that reached std::exception through two separate base subobjects would be
        // ambiguous and slip past this handler, so the count also guards the inheritance layout.
        int general_handlers = 0;
        try {
            c.raise();
        } catch (const std::exception&) {
            ++general_handlers;
        }
        EXPECT_EQ(general_handlers, 1) << c.kind;
    }
}

TEST(ErrorFamilyTest, TextFormIsExactlyTheMessage) {
    const std::string message = "Practice speed must be between 0.25 and 1.0.";
    const std::function<void(const std::string&)> raisers[] = {
        [](const std::string& m) { throw ValidationError(m); },
        [](const std::string& m) { throw ConfigurationError(m); },
        [](const std::string& m) { throw StateError(m); },
        [](const std::string& m) { throw ResourceError(m); },
        [](const std::string& m) { throw ExternalServiceError(m); },
        [](const std::string& m) { throw PersistenceError(m); },
        [](const std::string& m) { throw MidiHandlerError(m); },
    };
    for (const auto& raise : raisers) {
        for (const std::string& text : {message, std::string()}) {
            try {
                raise(text);
            } catch (const std::exception& error) {
                EXPECT_EQ(error.what(), text);
                // The reference cast throws std::bad_cast if the error lacks the ControllerError
                // base.
                EXPECT_EQ(dynamic_cast<const ControllerError&>(error).message(), text);
            }
        }
    }
}

TEST(ErrorFamilyTest, MidiHandlerErrorKeepsTheOriginalFailure) {
    const MidiHandlerError alone("Error handling MIDI message: note_on channel=0 note=60 velocity=100");
    EXPECT_FALSE(alone.original_exception);

    // Exception pointers compare equal when they refer to the same exception object, so the check
    // below proves that the failure itself is kept and not a lookalike.
    const auto original = std::make_exception_ptr(std::runtime_error("port closed"));
    const MidiHandlerError wrapped("Error processing MIDI message", original);
    EXPECT_EQ(wrapped.original_exception, original);
    EXPECT_STREQ(wrapped.what(), "Error processing MIDI message");
    EXPECT_THAT(describe_exception(wrapped), HasSubstr("caused by: std::runtime_error: port closed"));
}

TEST(ErrorFamilyTest, DescriptionShowsEveryNestedCauseWithReadableTypes) {
    try {
        try {
            throw std::runtime_error("Permission denied");
        } catch (...) {
            // Attaches the exception now being handled, so the call has to stay inside the catch
            // block.
            std::throw_with_nested(PersistenceError("Could not read the secure login credential."));
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(describe_exception(error),
                  "cantaro::PersistenceError: Could not read the secure login credential.\n"
                  "caused by: std::runtime_error: Permission denied");
    }
    EXPECT_EQ(describe_exception(std::exception_ptr()), "no error");
    try {
        // No exception is being handled here, so the nested cause is null. The thrown object's
        // real type is a library wrapper derived from ValidationError, and the name must still
        // read as the plain class.
        std::throw_with_nested(ValidationError("wrapped"));
    } catch (const std::exception& error) {
        EXPECT_EQ(exception_type_name(error), "cantaro::ValidationError");
    }
    // An int has no std::exception base and so no message to show.
    EXPECT_EQ(describe_exception(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace cantaro
