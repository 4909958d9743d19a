#pragma once
// Scripts sent to other applications as Apple Events: the player and mail controllers hand a script text to the
// runner and read back its answer or its error. No application on this desktop takes Apple Events, so the
// platform's runner fails every run; tests install a scripted runner that answers as those applications would.
#include <optional>
#include <string>
#include <vector>

namespace lf {

// One value of an answer. A single value has no items; a list has its items in order, each a descriptor.
struct ScriptDescriptor {
    std::optional<std::string> stringValue;
    double doubleValue = 0;
    bool booleanValue = false;
    std::vector<ScriptDescriptor> items;

    static ScriptDescriptor text(std::string value);
    static ScriptDescriptor number(double value);
    static ScriptDescriptor flag(bool value);
    static ScriptDescriptor list(std::vector<ScriptDescriptor> items);
    bool operator==(const ScriptDescriptor&) const = default;
};

// What the scripting host reports about a failed run: the error number (none when the text did not even compile)
// and its message.
struct ScriptError {
    std::optional<int> number;
    std::optional<std::string> message;
    bool operator==(const ScriptError&) const = default;
};

// A run's outcome: the answer, or the error.
struct ScriptOutcome {
    std::optional<ScriptDescriptor> result;
    std::optional<ScriptError> error;

    static ScriptOutcome success(ScriptDescriptor d) { return {std::move(d), std::nullopt}; }
    static ScriptOutcome failure(std::optional<int> number, std::optional<std::string> message = std::nullopt) {
        return {std::nullopt, ScriptError{number, std::move(message)}};
    }
};

class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // Compiles and runs one script; blocks until the addressed application answers. Any thread but the main one.
    virtual ScriptOutcome run(const std::string& source) = 0;

    // The process's runner: the platform's, unless a test installed its own.
    static ScriptRunner& shared();
    static void setShared(ScriptRunner* runner);  // nullptr restores the platform's
};

// The platform's runner where nothing takes Apple Events: every run fails with no error number, and the first
// one logs "[Scripts] Apple Events unavailable on this platform".
class UnavailableScriptRunner final : public ScriptRunner {
  public:
    ScriptOutcome run(const std::string& source) override;
};

// A script text's string literal: backslashes doubled first, then a backslash before each double quotation mark.
std::string appleScriptEscaped(const std::string& text);
// The same between double quotation marks.
std::string appleScriptString(const std::string& text);

}  // namespace lf
