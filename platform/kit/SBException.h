#pragma once

#include <exception>
#include <string>
#include <utility>

// The signature kit's exception family. SBException is the one that handlers
// catch around kit calls that can fail on the content of a file or request;
// the four others share no class with it but std::exception, so they escape
// such handlers and reach the dispatcher.

namespace kit_detail {

template <class Tag>
class KitError : public std::exception {
public:
    explicit KitError(std::string message, int errorCode = 0)
        : message_(std::move(message)), errorCode_(errorCode) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    int ErrorCode() const noexcept { return errorCode_; }

private:
    std::string message_;
    int errorCode_;
};

}  // namespace kit_detail

class SBException : public kit_detail::KitError<SBException> {
    using KitError::KitError;
};
class SBInvalidParameterException : public kit_detail::KitError<SBInvalidParameterException> {
    using KitError::KitError;
};
class SBInvalidBufferSizeException : public kit_detail::KitError<SBInvalidBufferSizeException> {
    using KitError::KitError;
};
class SBInsufficientBufferSizeException
    : public kit_detail::KitError<SBInsufficientBufferSizeException> {
    using KitError::KitError;
};
class SBInternalException : public kit_detail::KitError<SBInternalException> {
    using KitError::KitError;
};
