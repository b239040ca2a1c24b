#include "foundation/exceptions.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace cantaro {
namespace {

constexpr std::string_view NESTED_WRAPPER = "std::_Nested_exception<";

}  // namespace

std::string exception_type_name(const std::exception& error) {
    const std::type_info& type = typeid(error);
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled) {
        return type.name();
    }
    std::string name(demangled.get());
    if (name.starts_with(NESTED_WRAPPER) && name.ends_with('>')) {
        return name.substr(NESTED_WRAPPER.size(), name.size() - NESTED_WRAPPER.size() - 1);
    }
    return name;
}

namespace {

void append_chain(std::string& text, const std::exception& error, int depth) {
    if (depth > 0) {
        text += "\ncaused by: ";
    }
    text += exception_type_name(error);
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
