#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace cantaro {

// Mixin shared by every expected failure. It deliberately does not derive from
// std::exception: each concrete kind has exactly one standard base, so a
// `catch (const std::exception&)` sees every error once and unambiguously.
class ControllerError {
public:
    virtual ~ControllerError() = default;

    // The complete user-readable sentence; the error's text form.
    const std::string& message() const noexcept { return message_; }

protected:
    explicit ControllerError(std::string message) : message_(std::move(message)) {}
    ControllerError(const ControllerError&) = default;
    ControllerError& operator=(const ControllerError&) = default;

private:
    std::string message_;
};

class ValidationError : public std::invalid_argument, public ControllerError {
public:
    explicit ValidationError(const std::string& message)
        : std::invalid_argument(message), ControllerError(message) {}
};

class ConfigurationError : public ValidationError {
public:
    using ValidationError::ValidationError;
};

class StateError : public std::runtime_error, public ControllerError {
public:
    explicit StateError(const std::string& message)
        : std::runtime_error(message), ControllerError(message) {}
};

class ResourceError : public std::runtime_error, public ControllerError {
public:
    explicit ResourceError(const std::string& message)
        : std::runtime_error(message), ControllerError(message) {}
};

// A file that is no score the reader can read at all (not well-formed, not
// MusicXML, a compressed file without its score); the message is the
// reader's own reason.
class UnreadableScoreError : public ResourceError {
public:
    using ResourceError::ResourceError;
};

class ExternalServiceError : public std::runtime_error, public ControllerError {
public:
    explicit ExternalServiceError(const std::string& message)
        : std::runtime_error(message), ControllerError(message) {}
};

// An operating-system error kind; what() is the message alone, without the
// category text std::system_error would append.
class PersistenceError : public std::system_error, public ControllerError {
public:
    explicit PersistenceError(const std::string& message,
                              std::error_code code = std::make_error_code(std::errc::io_error))
        : std::system_error(code, message), ControllerError(message) {}

    const char* what() const noexcept override { return message().c_str(); }
};

class MidiHandlerError : public ExternalServiceError {
public:
    explicit MidiHandlerError(const std::string& message,
                              std::exception_ptr original_exception = nullptr)
        : ExternalServiceError(message), original_exception(std::move(original_exception)) {}

    // The underlying failure, kept for diagnosis only.
    std::exception_ptr original_exception;
};

// The error's class with its namespaces ("cantaro::ValidationError"); one
// thrown with std::throw_with_nested shows its own class, not the wrapper.
std::string exception_type_name(const std::exception& error);

// Text of an exception and of every nested cause, one per line, for logs.
std::string describe_exception(const std::exception& error);
std::string describe_exception(const std::exception_ptr& error);

}  // namespace cantaro
