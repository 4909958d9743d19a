#pragma once
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace lf {

// One argument of a format: text for %@, an integer for %lld. Each also prints in the other's place (an integer
// under %@ in decimal, text under %lld as it is).
using FormatArg = std::variant<std::string, long long>;

// Fills %@ and %lld in order, or by position with %1$@ / %2$lld; %% gives a percent sign. A specifier without an
// argument, and any other % sequence, is left as it stands.
std::string formatString(std::string_view format, const std::vector<FormatArg>& args);

// The interface language: the code set here, or, when none is set (or it is set to ""), "fr" when the
// environment's locale (LC_ALL, else LC_MESSAGES, else LANG) is French, else "en".
void setAppLanguage(const std::string& code);
std::string appLanguage();

// Strings come from Resources/Localization/<language>.json (a flat object of key → text) of the app language;
// a language without a table uses its primary subtag's table ("fr-CA" → fr), else English. A key missing from the
// table gives the key itself. Tables are read once per language and cached.
std::string L(std::string_view key);

// The looked-up text (or the key) with the arguments filled in, e.g. L("update.menu %@", version).
template <class... Args>
requires(sizeof...(Args) > 0) std::string L(std::string_view key, const Args&... args) {
    auto toArg = []<class A>(const A& a) -> FormatArg {
        if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>)
            return static_cast<long long>(a);
        else
            return std::string(std::string_view(a));
    };
    return formatString(L(key), std::vector<FormatArg>{toArg(args)...});
}

// Drops the cached tables and re-reads the resources folder on the next lookup (tests, or after the resources
// folder moved).
void reloadLocalization();

}  // namespace lf
