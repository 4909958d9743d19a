#pragma once
#include <string>
#include <utility>
#include <variant>

#include "Platform/Foundation/Result.h"

namespace lf {

// An installer's failure as the settings window shows it: a domain, a code and the message. The domain "YarvoNoop"
// means there was nothing to do and is shown as a notice, not as a failure.
struct InstallerError {
    std::string domain;
    int code = 0;
    std::string message;

    const std::string& localizedDescription() const { return message; }
    bool isNotice() const;
    bool operator==(const InstallerError&) const = default;
};

inline constexpr const char* kYarvoDomain = "Yarvo";
inline constexpr const char* kNoopDomain = "YarvoNoop";
// File-system failures passed on as they came; the code is the errno value.
inline constexpr const char* kPosixDomain = "POSIX";
// The JSON serialiser's own failures.
inline constexpr const char* kJsonDomain = "JSON";

inline InstallerError yarvoError(int code, std::string message) {
    return {kYarvoDomain, code, std::move(message)};
}
inline InstallerError noopError(std::string message) {
    return {kNoopDomain, 0, std::move(message)};
}

inline bool InstallerError::isNotice() const {
    return domain == kNoopDomain;
}

// Nothing to return, only success.
struct Ok {
    bool operator==(const Ok&) const = default;
};

// The installers' results fail with an InstallerError unless they name another error.
template <class T, class E = InstallerError>
class Result;

using Status = Result<Ok>;

}  // namespace lf
