#pragma once
// nlohmann::json as every file here includes it. Its parser, lexer, serializer and the value type's own members are
// templates that each translation unit would otherwise instantiate and optimise again (two thirds of a unit's JSON
// object code); they are instantiated once, in Json.cpp, and only inlined elsewhere. Include this, not
// <nlohmann/json.hpp>, so every file sees the declarations below.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The instances, for `extern` (here) and for the definitions (Json.cpp). Input adapters: std::string (and its
// iterators) and string_view or char pointers, the texts the app parses.
#define LF_JSON_INSTANCES(EXTERN)                                                                                  \
    EXTERN template class nlohmann::basic_json<>;                                                                 \
    EXTERN template class nlohmann::detail::serializer<nlohmann::json>;                                           \
    EXTERN template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                  \
    EXTERN template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                         \
    LF_JSON_PARSER_INSTANCES(EXTERN, nlohmann::json, lf::json_detail::StringInput)                                \
    LF_JSON_PARSER_INSTANCES(EXTERN, nlohmann::json, lf::json_detail::PointerInput)                               \
    EXTERN template nlohmann::json nlohmann::json::parse<const std::string&>(                                     \
        const std::string&, nlohmann::json::parser_callback_t, bool, bool);                                       \
    EXTERN template nlohmann::json nlohmann::json::parse<std::string&>(std::string&,                              \
                                                                       nlohmann::json::parser_callback_t, bool, bool); \
    EXTERN template nlohmann::json nlohmann::json::parse<std::string_view&>(                                      \
        std::string_view&, nlohmann::json::parser_callback_t, bool, bool);                                        \
    EXTERN template void nlohmann::detail::dtoa_impl::grisu2<double>(char*, int&, int&, double);

#define LF_JSON_PARSER_INSTANCES(EXTERN, JSON, INPUT)                                                              \
    EXTERN template class nlohmann::detail::lexer<JSON, INPUT>;                                                   \
    EXTERN template class nlohmann::detail::parser<JSON, INPUT>;                                                  \
    EXTERN template bool nlohmann::detail::parser<JSON, INPUT>::sax_parse_internal(                               \
        nlohmann::detail::json_sax_dom_parser<JSON>*);                                                            \
    EXTERN template bool nlohmann::detail::parser<JSON, INPUT>::sax_parse_internal(                               \
        nlohmann::detail::json_sax_dom_callback_parser<JSON>*);

namespace lf::json_detail {
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace lf::json_detail

LF_JSON_INSTANCES(extern)
