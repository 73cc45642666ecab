// The input of every fuzzer: a script of steps, each "@verb data" up to the next line that begins
// with "@". The data is any bytes. A fuzzer starts its program afresh and plays the steps to it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gw::fuzz {

inline constexpr size_t max_steps = 40;

struct step {
    std::string verb;
    std::string data;
};

using script = std::vector<step>;
using texts = std::vector<std::string>;
using verb_table = std::map<std::string, std::function<void(std::string_view data)>>;

// Each fuzzer defines this.
void play(const script& steps);

script parse_script(std::string_view input);
std::string print_script(const script& steps);

// Steps with a verb that no table has are passed over.
void perform(const script& steps, std::initializer_list<verb_table> tables);

// The choice that the text names. Any other text picks one too, so that a mutation is never wasted.
std::string choose(std::string_view text, const texts& choices);

// The data of the steps with this verb, for what a fuzzer needs before the program runs.
texts data_of(const script& steps, std::string_view verb);

// The choices that the script's "with" steps make, wherever they stand.
texts chosen_settings(const script& steps, const texts& choices);

// The data with each placeholder, such as "$id", replaced by its value.
std::string expand(std::string_view data, const std::map<std::string, std::string>& values);

// XORs the mask onto the datagram. A longer mask makes the datagram longer.
void damage(std::string& datagram, std::string_view mask);

// For data such as "2 hello": takes the digit and the blank, and gives a number below `count`.
int take_index(std::string_view& data, int count);

// A number of milliseconds.
std::chrono::milliseconds duration_of(std::string_view data, std::chrono::milliseconds limit);

// A broken promise is a finding, like a crash.
void require(bool holds, const char* promise);

} // namespace gw::fuzz
