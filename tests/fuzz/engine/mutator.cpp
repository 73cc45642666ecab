// Mutations that keep a script a script. A run through a whole program is too slow to spend on
// inputs whose verbs are broken.
#include "tests/fuzz/engine/script.h"

#include <random>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace gw::fuzz {
namespace {

class mutator {
public:
    explicit mutator(unsigned seed) : random_{seed} {}

    void mutate(script& steps)
    {
        if (steps.empty())
            return;
        const size_t at = below(steps.size());
        std::string& data = steps[at].data;
        switch (below(20)) {
        case 0:
            steps.erase(steps.begin() + at);
            break;
        case 1:
            insert(steps, {steps[at]});
            break;
        case 2:
            std::swap(steps[at], steps[below(steps.size())]);
            break;
        case 3:
            insert(steps, {{"with", std::to_string(random_())}});
            break;
        case 4:
            erase_piece(data);
            break;
        case 5:
            repeat_piece(data);
            break;
        case 6:
        case 7:
            cut_short(data);
            break;
        case 8:
        case 9:
            insert_mark(data);
            break;
        default:
            mutate_bytes(data);
        }
    }

    // Takes a few steps of the other script, or one of its lines.
    void cross(script& steps, const script& other)
    {
        if (other.empty())
            return;
        const auto first = other.begin() + below(other.size());
        if (steps.empty() || below(2) == 0)
            return insert(steps, {first, first + 1 + below(other.end() - first)});
        std::string& data = steps[below(steps.size())].data;
        const piece from = any_piece(first->data, "\n");
        data.insert(any_piece(data, "\n").at, first->data, from.at, from.size);
    }

private:
    struct piece {
        size_t at;
        size_t size;
    };

    size_t below(size_t count) { return random_() % count; }

    void insert(script& steps, const script& added)
    {
        steps.insert(steps.begin() + below(steps.size() + 1), added.begin(), added.end());
    }

    // From behind one of the marks up to and including the next.
    piece any_piece(std::string_view data, std::string_view marks)
    {
        const size_t at = data.substr(0, below(data.size() + 1)).find_last_of(marks) + 1;
        const size_t end = data.find_first_of(marks, at);
        return {at, (end == data.npos ? data.size() : end + 1) - at};
    }

    // A line or a word. libosip2 reports no coverage, so nothing else would lead to a message that
    // lacks one field, or has it a thousand times.
    piece line_or_word(std::string_view data)
    {
        return any_piece(data, below(2) == 0 ? "\n" : "\n ,;:=@<>/");
    }

    void erase_piece(std::string& data)
    {
        const piece gone = line_or_word(data);
        data.erase(gone.at, gone.size - (gone.size > 0 ? below(2) : 0));
    }

    // The data or one of its lines ends early, in any of the ways that a line may end.
    void cut_short(std::string& data)
    {
        static constexpr const char* ends[] = {"", "\r", "\n", "\r\n"};
        const size_t at = below(data.size() + 1);
        const size_t line_end = below(2) == 0 ? data.npos : data.find('\n', at);
        data.replace(at, line_end == data.npos ? line_end : line_end + 1 - at,
                     ends[below(std::size(ends))]);
    }

    void insert_mark(std::string& data)
    {
        constexpr std::string_view marks = " \t\r\n,;:=@<>/?&%\"\\[]()*";
        const piece word = line_or_word(data);
        const size_t at = word.at + word.size - (word.size > 0 ? below(2) : 0);
        data.replace(at, below(2), 1, marks[below(marks.size())]);
    }

    void repeat_piece(std::string& data)
    {
        const piece once = line_or_word(data);
        std::string copies;
        for (size_t count = size_t{1} << below(below(10) + 1); count > 0; --count)
            copies.append(data, once.at, once.size);
        data.insert(once.at, copies);
    }

    void mutate_bytes(std::string& data)
    {
        const size_t size = data.size();
        data.resize(size + (below(16) == 0 ? 2048 : 64));
        data.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(data.data()), size, data.size()));
    }

    std::minstd_rand random_;
};

script read(const uint8_t* data, size_t size)
{
    return parse_script({reinterpret_cast<const char*>(data), size});
}

size_t write(const script& steps, uint8_t* data, size_t max_size)
{
    return print_script(steps).copy(reinterpret_cast<char*>(data), max_size);
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed)
{
    script steps = read(data, size);
    mutator{seed}.mutate(steps);
    return write(steps, data, max_size);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data, size_t size, const uint8_t* other,
                                            size_t other_size, uint8_t* out, size_t max_size,
                                            unsigned seed)
{
    script steps = read(data, size);
    mutator{seed}.cross(steps, read(other, other_size));
    return write(steps, out, max_size);
}

} // namespace gw::fuzz
