#include "framework/options.h"

#include "common/text.h"
#include "framework/immortal.h"
#include "framework/log.h"
#include "platform/root.h"
#include "platform/syscfg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace gw {
inline namespace framework {
namespace {

constexpr size_t max_list_number_length = 19;
constexpr size_t max_line_length = 1022;
constexpr size_t max_default_path_length = 127;

struct app_option_value {
    std::vector<std::string> texts; // one, except for lists and counters
    std::vector<int> numbers;
};

using option_store = std::map<std::string, app_option_value, std::less<>>;

struct option_table {
    std::span<const app_option> rows;
    app_option positional{.type = option_type::flag};
};

option_table split_table(std::span<const app_option> table)
{
    const auto end =
        std::find_if(table.begin(), table.end(), [](const auto& row) { return !row.long_name; });
    option_table result{.rows = {table.begin(), end}};
    if (end != table.end())
        result.positional = *end;
    return result;
}

template <typename Predicate>
const app_option* find_row(const option_table& table, Predicate matches)
{
    const auto row = std::find_if(table.rows.begin(), table.rows.end(), matches);
    return row == table.rows.end() ? nullptr : &*row;
}

const app_option* find_long(const option_table& table, std::string_view name)
{
    return find_row(table, [&](const app_option& row) { return row.long_name == name; });
}

bool takes_argument(const app_option& row)
{
    return row.type != option_type::flag && row.type != option_type::counter;
}

const app_option_value* find_value(std::string_view name)
{
    const auto& store = immortal<option_store>();
    const auto found = store.find(name);
    return found == store.end() ? nullptr : &found->second;
}

bool append_number(app_option_value& value, std::string_view text)
{
    const auto number = parse_int(text, 0);
    if (number)
        value.numbers.push_back(*number);
    return number.has_value();
}

bool append_list(app_option_value& value, option_type type, std::string_view text)
{
    for (const std::string_view piece : text.empty() ? std::vector{text} : split(text, ',')) {
        value.texts.emplace_back(piece);
        const std::string_view number = trim(piece);
        if (type == option_type::integer_list &&
            (number.size() > max_list_number_length || !append_number(value, number)))
            return false;
    }
    return true;
}

bool apply_text(app_option_value& value, option_type type, std::string_view text)
{
    switch (type) {
    case option_type::flag:
        value.texts = {""};
        return true;
    case option_type::string:
    case option_type::config_file:
        value.texts = {std::string{text}};
        return true;
    case option_type::integer:
        value = {.texts = {std::string{text}}};
        return append_number(value, text);
    case option_type::counter:
        value.numbers.resize(1);
        ++value.numbers.front();
        return true;
    case option_type::string_list:
    case option_type::integer_list:
        return append_list(value, type, text);
    }
    return false;
}

// A text that does not parse leaves the option as it was.
bool store_value(const app_option& row, std::string_view text = {})
{
    const char* name = row.long_name ? row.long_name : "";
    const app_option_value* stored = find_value(name);
    app_option_value value = stored ? *stored : app_option_value{};
    if (!apply_text(value, row.type, text))
        return false;
    immortal<option_store>()[name] = std::move(value);
    return true;
}

void store_if_unset(const app_option& row, std::string_view text)
{
    if (!find_value(row.long_name))
        store_value(row, text);
}

// The command line.

enum class parse_step { go_on, stop, fail };

using word_list = std::span<const char* const>;

const char* take_word(word_list& words)
{
    const char* word = words.front();
    words = words.subspan(1);
    return word;
}

bool looks_like_option(std::string_view word)
{
    return word.size() > 1 && word.front() == '-';
}

parse_step parse_positional(const option_table& table, std::string_view word)
{
    if (table.positional.type == option_type::flag)
        std::fputs("Warning: no argument needed!\n", stderr);
    store_value(table.positional, word);
    return parse_step::go_on;
}

parse_step parse_long(const option_table& table, const char* word, word_list& rest)
{
    const std::string_view text = std::string_view{word}.substr(2);
    const size_t equals = text.find('=');
    const app_option* row = find_long(table, text.substr(0, equals));
    if (!row)
        return parse_step::stop;

    std::string_view value;
    if (equals != std::string_view::npos) {
        value = text.substr(equals + 1);
        if (!takes_argument(*row))
            std::fprintf(stderr, "Warning: option \"--%s\" should not have an argument\n",
                         row->long_name);
    } else if (takes_argument(*row)) {
        if (rest.empty() || looks_like_option(rest.front())) {
            std::fprintf(stderr, "option \"%s\" require an argument\n", word);
            return parse_step::fail;
        }
        value = take_word(rest);
    }
    return store_value(*row, value) ? parse_step::go_on : parse_step::fail;
}

parse_step parse_letters(const option_table& table, std::string_view letters, word_list& rest)
{
    for (; !letters.empty(); letters.remove_prefix(1)) {
        const char letter = letters.front();
        const app_option* row =
            find_row(table, [&](const app_option& r) { return r.short_letter == letter; });
        if (!row)
            return parse_step::stop;
        if (takes_argument(*row) && (letters.size() > 1 || rest.empty())) {
            std::fprintf(stderr, "option \"-%c\" require an argument\n", letter);
            return parse_step::fail;
        }
        store_value(*row, takes_argument(*row) ? take_word(rest) : "");
    }
    return parse_step::go_on;
}

parse_step parse_next(const option_table& table, word_list& words)
{
    const char* word = take_word(words);
    const std::string_view text = word;
    if (text == "--")
        return words.empty() ? parse_step::stop : parse_positional(table, take_word(words));
    if (text.starts_with("--"))
        return parse_long(table, word, words);
    if (looks_like_option(text))
        return parse_letters(table, text.substr(1), words);
    return parse_positional(table, text);
}

bool parse_command_line(const option_table& table, word_list words)
{
    parse_step step = parse_step::go_on;
    while (step == parse_step::go_on && !words.empty())
        step = parse_next(table, words);
    return step != parse_step::fail;
}

// The configuration files and the store.

void read_config_line(const option_table& table, std::string_view line, int number)
{
    line = trim(line.substr(0, max_line_length));
    if (line.empty() || line.front() == '#')
        return;
    const size_t equals = line.find('=');
    const app_option* row = find_long(table, trim(line.substr(0, equals)));
    if (!row)
        std::fprintf(stderr, "invalid line %d\n", number);
    else if (equals != std::string_view::npos)
        store_if_unset(*row, line.substr(equals + 1));
    else if (!takes_argument(*row))
        store_if_unset(*row, {});
}

void read_config_file(const option_table& table, std::string_view path)
{
    const std::string content = platform::read_file(path).value_or("");
    int number = 0;
    for (const std::string_view line : split(content, '\n'))
        read_config_line(table, line, ++number);
}

std::vector<std::string> config_paths(const option_table& table, const std::string& program)
{
    const app_option* row =
        find_row(table, [](const app_option& r) { return r.type == option_type::config_file; });
    if (const app_option_value* given = row ? find_value(row->long_name) : nullptr)
        return given->texts;

    std::vector<std::string> paths;
    if (const char* home = std::getenv("HOME"))
        paths.push_back(format("%s/.%src", home, program.c_str()));
    paths.push_back(format("/etc/%s.conf", program.c_str()));
    std::erase_if(paths, [](const auto& path) { return path.size() > max_default_path_length; });
    return paths;
}

void read_store(const option_table& table)
{
    for (const app_option& row : table.rows) {
        if (const auto text = row.store_key ? getsyscfg_nonempty(row.store_key) : std::nullopt)
            store_if_unset(row, *text);
    }
}

} // namespace

std::optional<std::string> app_getopt(std::string_view name, size_t index)
{
    const app_option_value* value = find_value(name);
    if (!value || index >= value->texts.size())
        return std::nullopt;
    return value->texts[index];
}

std::span<const int> app_getoptv(std::string_view name)
{
    const app_option_value* value = find_value(name);
    return value ? std::span<const int>{value->numbers} : std::span<const int>{};
}

bool app_opt_isset(std::string_view name)
{
    const std::string text = app_getopt(name).value_or("");
    const bool is_set = iequals(text, "true") || leading_int(text, 0) != 0;
    DLOG(is_set ? "%s is set" : "%s not set", std::string{name}.c_str());
    return is_set;
}

int app_load_options(int argc, const char* const* argv, std::span<const app_option> table,
                     std::string_view program)
{
    immortal<option_store>().clear();
    if (table.empty())
        return 0;

    const option_table options = split_table(table);
    if (argc > 1 && !parse_command_line(options, {argv + 1, argv + argc}))
        return -1;
    for (const std::string& path : config_paths(options, std::string{program}))
        read_config_file(options, path);
    read_store(options);
    return 0;
}

} // namespace framework
} // namespace gw
