#include "tests/fuzz/engine/script.h"

#include "common/text.h"

#include <sanitizer/common_interface_defs.h>

#include <algorithm>

namespace gw::fuzz {
namespace {

constexpr std::string_view separator = "\n@";

} // namespace

script parse_script(std::string_view input)
{
    script steps;
    while (input.starts_with('@') && steps.size() < max_steps) {
        const std::string_view text = input.substr(0, input.find(separator)).substr(1);
        input.remove_prefix(std::min(input.size(), text.size() + separator.size()));
        const std::string_view verb = text.substr(0, text.find(' '));
        const std::string_view data = text.substr(std::min(text.size(), verb.size() + 1));
        steps.push_back({std::string{verb}, std::string{data}});
    }
    return steps;
}

std::string print_script(const script& steps)
{
    std::string text;
    for (const step& s : steps)
        text.append(text.empty() ? "@" : separator).append(s.verb).append(" ").append(s.data);
    return text;
}

void perform(const script& steps, std::initializer_list<verb_table> tables)
{
    for (const step& s : steps) {
        for (const verb_table& table : tables) {
            if (const auto verb = table.find(s.verb); verb != table.end())
                verb->second(s.data);
        }
    }
}

std::string choose(std::string_view text, const texts& choices)
{
    const auto named = std::find(choices.begin(), choices.end(), text);
    return named != choices.end() ? *named
                                  : choices[std::hash<std::string_view>{}(text) % choices.size()];
}

texts data_of(const script& steps, std::string_view verb)
{
    texts all;
    for (const step& s : steps) {
        if (s.verb == verb)
            all.push_back(s.data);
    }
    return all;
}

texts chosen_settings(const script& steps, const texts& choices)
{
    texts chosen = data_of(steps, "with");
    for (std::string& text : chosen)
        text = choose(text, choices);
    return chosen;
}

std::string expand(std::string_view data, const std::map<std::string, std::string>& values)
{
    std::string text;
    for (size_t at; (at = data.find('$')) != data.npos;) {
        text += data.substr(0, at);
        data.remove_prefix(at);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto& v) { return data.starts_with(v.first); });
        text += value != values.end() ? value->second : "$";
        data.remove_prefix(value != values.end() ? value->first.size() : 1);
    }
    return text.append(data);
}

void damage(std::string& datagram, std::string_view mask)
{
    datagram.resize(std::max(datagram.size(), mask.size()));
    for (size_t i = 0; i < mask.size(); ++i)
        datagram[i] ^= mask[i];
}

int take_index(std::string_view& data, int count)
{
    const auto digit = static_cast<uint8_t>(data.empty() ? 0 : data.front() - '0');
    data.remove_prefix(std::min<size_t>(data.size(), 2));
    return digit % count;
}

std::chrono::milliseconds duration_of(std::string_view data, std::chrono::milliseconds limit)
{
    return std::min(std::chrono::milliseconds{leading_uint(data)}, limit);
}

void require(bool holds, const char* promise)
{
    if (holds)
        return;
    // Standard error is closed while fuzzing, and the sanitizers keep a way out of their own.
    __sanitizer_report_error_summary(format("SUMMARY: broken promise: %s", promise).c_str());
    std::abort();
}

} // namespace gw::fuzz
