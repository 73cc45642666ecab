// The filter for one known source of nuisance requests.
#pragma once

#include <regex.h>

#include <memory>
#include <string_view>

namespace gw::sigagent {

struct app;

struct regex_deleter {
    void operator()(regex_t* pattern) const;
};

using spam_pattern = std::unique_ptr<regex_t, regex_deleter>;

// Null when it does not compile.
spam_pattern compile_spam_pattern();

// 1 for spam, while the filter is on.
int transport_spam_filter(const app& agent, std::string_view text);

} // namespace gw::sigagent
