#include "vox/device/preference.h"

#include "framework/log.h"

#include <cctype>

namespace gw::vox {
namespace {

bool is_name_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool is_excluded(std::string_view preference, const std::string& name)
{
    const std::string mark = "!" + name;
    for (size_t at = 0; (at = preference.find(mark, at)) != std::string_view::npos;) {
        at += mark.size();
        if (at == preference.size() || !is_name_character(preference[at]))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> preference_words(std::string_view preference)
{
    std::vector<std::string> words{""};
    for (const char c : preference) {
        if (is_name_character(c) || c == '!')
            words.back() += c;
        else
            words.emplace_back();
    }
    std::erase(words, "");
    return words;
}

bool list_format(std::vector<media_fmt>& listed, std::vector<media_fmt>& unlisted,
                 std::string_view name)
{
    const auto found = std::find_if(unlisted.begin(), unlisted.end(),
                                    [&](const media_fmt& format) { return format.name == name; });
    if (found == unlisted.end())
        return false;
    listed.push_back(std::move(*found));
    unlisted.erase(found);
    return true;
}

device_info build_device_info(std::string_view name, std::vector<media_fmt> formats,
                              const std::optional<std::string>& preference)
{
    device_info info{.kind = device_kind::audio, .name = std::string{name}};
    if (preference) {
        DLOG("preference: %s", preference->c_str());
        for (const std::string& word : preference_words(*preference)) {
            DLOG("codec: %s", word.c_str());
            list_format(info.formats, formats, word);
        }
    }
    for (media_fmt& format : formats) {
        if (preference && is_excluded(*preference, format.name))
            DLOG("skip: %s", format.name.c_str());
        else
            info.formats.push_back(std::move(format));
    }
    return info;
}

} // namespace gw::vox
