// A program's options, gathered from its command line, its configuration files and the store. The
// first of these to set an option wins.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gw {
inline namespace framework {

enum class option_type {
    flag = 0,
    string = 1,
    integer = 2,
    config_file = 127,
    counter = 0x80,
    string_list = 0x81,
    integer_list = 0x82,
};

// A row without a long name gives the type of the positional words.
struct app_option {
    const char* long_name;
    char short_letter;     // 0 for none
    const char* store_key; // null for none
    option_type type;
    const char* help;
};

// The option's text, or that of a list's element; none when unset. A flag that is set has the empty
// text. The empty name finds the positional words.
std::optional<std::string> app_getopt(std::string_view name, size_t index = 0);

// The numbers of an integer, a counter or an integer list; empty when unset.
std::span<const int> app_getoptv(std::string_view name);

// True when the text is "true" or a non-zero number. Not for flags: ask app_getopt for those.
bool app_opt_isset(std::string_view name);

// Replaces all options by those of the three sources; -1 for a bad command line. Called by
// app_init.
int app_load_options(int argc, const char* const* argv, std::span<const app_option> table,
                     std::string_view program);

} // namespace framework
} // namespace gw
