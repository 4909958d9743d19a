/*
 * Builds script answers, selects the process's runner and escapes text for script literals.
 * shared() reads an atomic pointer at each call and falls back to a static runner that refuses
 * every script, so a runner given to setShared() serves from the next call on.
 */
#include "Platform/Services/ScriptRunner.h"

#include <atomic>
#include <cstdio>

#include "Platform/Foundation/AppLog.h"

namespace lf {

// Sets the text alone: doubleValue stays 0 and booleanValue false, even for "12" or "true".
ScriptDescriptor ScriptDescriptor::text(std::string value) {
    ScriptDescriptor d;
    d.stringValue = std::move(value);
    return d;
}

ScriptDescriptor ScriptDescriptor::number(double value) {
    ScriptDescriptor d;
    d.doubleValue = value;
    // Numbers read as text in their decimal form, integers without a fraction.
    char buf[64];
    // 3.0 becomes "3" and 0.5 stays "0.5".
    if (value == double(static_cast<long long>(value)))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    else
        std::snprintf(buf, sizeof buf, "%.15g", value);
    d.stringValue = buf;
    d.booleanValue = value != 0;
    return d;
}

ScriptDescriptor ScriptDescriptor::flag(bool value) {
    ScriptDescriptor d;
    d.booleanValue = value;
    d.doubleValue = value ? 1 : 0;
    d.stringValue = value ? "true" : "false";
    return d;
}

ScriptDescriptor ScriptDescriptor::list(std::vector<ScriptDescriptor> items) {
    ScriptDescriptor d;
    d.items = std::move(items);
    return d;
}

namespace {

std::atomic<ScriptRunner*> installedRunner{nullptr};

}  // namespace

ScriptRunner& ScriptRunner::shared() {
    static UnavailableScriptRunner platform;
    ScriptRunner* r = installedRunner.load();
    return r ? *r : platform;
}

// The pointer is not owned: the runner must outlive its installation and any run still using it.
void ScriptRunner::setShared(ScriptRunner* runner) {
    installedRunner.store(runner);
}

ScriptOutcome UnavailableScriptRunner::run(const std::string&) {
    static std::atomic<bool> logged{false};
    // exchange returns the old value, so just one of several simultaneous first callers logs.
    if (!logged.exchange(true)) appendAppLog("[Scripts] Apple Events unavailable on this platform");
    return ScriptOutcome::failure(std::nullopt, "Apple Events unavailable on this platform");
}

std::string appleScriptEscaped(const std::string& text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    // A second pass, so the backslashes added before quotation marks are not doubled themselves:
    // a\" becomes a\\" and then a\\\".
    std::string out;
    out.reserve(doubled.size());
    for (char c : doubled) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string appleScriptString(const std::string& text) {
    return "\"" + appleScriptEscaped(text) + "\"";
}

}  // namespace lf
