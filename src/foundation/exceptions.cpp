#include "foundation/exceptions.hpp"

#include <typeinfo>

namespace cantaro {
namespace {

void append_chain(std::string& text, const std::exception& error, int depth) {
    if (depth > 0) {
        text += "\ncaused by: ";
    }
    text += typeid(error).name();
    text += ": ";
    text += error.what();
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        append_chain(text, cause, depth + 1);
    } catch (...) {
        text += "\ncaused by: unknown error";
    }
    if (const auto* midi = dynamic_cast<const MidiHandlerError*>(&error);
        midi != nullptr && midi->original_exception) {
        try {
            std::rethrow_exception(midi->original_exception);
        } catch (const std::exception& cause) {
            append_chain(text, cause, depth + 1);
        } catch (...) {
            text += "\ncaused by: unknown error";
        }
    }
}

}  // namespace

std::string describe_exception(const std::exception& error) {
    std::string text;
    append_chain(text, error, 0);
    return text;
}

std::string describe_exception(const std::exception_ptr& error) {
    if (!error) {
        return "no error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describe_exception(caught);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace cantaro
