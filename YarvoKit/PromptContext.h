/*
 * Describes a prompt's subject as exactly one of two shapes held in a variant, built through the
 * two static functions, which take their strings by value and move them in. Equality needs the
 * same shape as well as equal fields.
 */
#pragma once
#include <optional>
#include <string>
#include <variant>

namespace lf {

// What the chat prompt is about: a file, or the window of an application.
struct PromptContext {
    struct File {
        std::string name;
        std::optional<std::string> fileURL;
        bool operator==(const File&) const = default;
    };
    struct Window {
        std::string appName;
        std::string title;
        std::optional<std::string> url;
        bool operator==(const Window&) const = default;
    };
    // File comes first, so a default-constructed context is a file with an empty name.
    std::variant<File, Window> value;
    bool operator==(const PromptContext&) const = default;

    static PromptContext file(std::string name, std::optional<std::string> fileURL = std::nullopt) {
        return {File{std::move(name), std::move(fileURL)}};
    }
    static PromptContext window(std::string appName, std::string title, std::optional<std::string> url = std::nullopt) {
        return {Window{std::move(appName), std::move(title), std::move(url)}};
    }
};

}  // namespace lf
