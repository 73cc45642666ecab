// A function bound to the record that it works on. Unlike std::function it never allocates, and it
// can be compared: timers, sockets and tasks are found again by their function and record.
#pragma once

#include <type_traits>

namespace gw {

template <typename Signature>
class callback;

template <typename Result, typename... Args>
class callback<Result(Args...)> {
public:
    callback() = default;

    template <typename T>
    callback(T& owner, std::type_identity_t<Result (*)(T&, Args...)> function)
        : owner_{&owner}, function_{reinterpret_cast<erased>(function)}, invoke_{&invoke<T>}
    {}

    // For work that belongs to no record.
    explicit callback(Result (*function)(Args...))
        : function_{reinterpret_cast<erased>(function)}, invoke_{&invoke_alone}
    {}

    explicit operator bool() const { return function_ != nullptr; }

    // Reads nothing of *this once the function runs, so the function may destroy the callback.
    Result operator()(Args... args) const
    {
        return invoke_(function_, owner_, static_cast<Args&&>(args)...);
    }

    bool operator==(const callback& other) const
    {
        return owner_ == other.owner_ && function_ == other.function_;
    }

    const void* owner() const { return owner_; }
    const void* address() const { return reinterpret_cast<const void*>(function_); }

private:
    using erased = void (*)();

    template <typename T>
    static Result invoke(erased function, void* owner, Args... args)
    {
        return reinterpret_cast<Result (*)(T&, Args...)>(function)(*static_cast<T*>(owner),
                                                                   static_cast<Args&&>(args)...);
    }
    static Result invoke_alone(erased function, void*, Args... args)
    {
        return reinterpret_cast<Result (*)(Args...)>(function)(static_cast<Args&&>(args)...);
    }

    void* owner_ = nullptr;
    erased function_ = nullptr;
    Result (*invoke_)(erased, void*, Args...) = nullptr;
};

} // namespace gw
