// Type descriptors, through which a container creates, copies and frees the objects that it owns.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace gw {
inline namespace framework {

// What is known of a type without knowing the type.
struct typeinfo {
    const char* name;
    size_t size;
};

// A constant that outlives its objects. `Args` are what type_create passes on to `init`. Each hook
// is optional, and a negative result is a failure.
template <typename T, typename... Args>
struct typeinfo_of : typeinfo {
    constexpr explicit typeinfo_of(const char* name, int (*init)(T&, Args...) = nullptr,
                                   void (*free)(T&) = nullptr, int (*copy)(T&, const T&) = nullptr)
        : typeinfo{name, sizeof(T)}, init{init}, free{free}, copy{copy}
    {}

    int (*init)(T& object, Args...);
    void (*free)(T& object); // runs before the destructor
    int (*copy)(T& destination, const T& source);
};

template <typename T>
struct type_release {
    void operator()(T* object) const
    {
        if (free)
            free(*object);
        delete object;
    }

    void (*free)(T&) = nullptr;
};

template <typename T>
using typed_ptr = std::unique_ptr<T, type_release<T>>;

// Null when `init` fails.
template <typename T, typename... Args>
typed_ptr<T> type_create(const typeinfo_of<T, Args...>& type, std::type_identity_t<Args>... args)
{
    auto object = std::make_unique<T>();
    if (type.init && type.init(*object, args...) < 0)
        return nullptr;
    return {object.release(), {type.free}};
}

template <typename T>
void type_free(typed_ptr<T>& object)
{
    object.reset();
}

// The hook's result; without a hook, assigns and returns the size.
template <typename T, typename... Args>
int type_copy(const typeinfo_of<T, Args...>& type, T& destination, const T& source)
{
    if (type.copy)
        return type.copy(destination, source);
    if constexpr (std::is_copy_assignable_v<T>) {
        destination = source;
        return static_cast<int>(type.size);
    }
    return -1;
}

// Does not run `init`. Null when the copy fails.
template <typename T, typename... Args>
typed_ptr<T> type_clone(const typeinfo_of<T, Args...>& type, const T& source)
{
    auto object = std::make_unique<T>();
    if (type_copy(type, *object, source) < 0)
        return nullptr;
    return {object.release(), {type.free}};
}

extern const typeinfo_of<int32_t> __int_typeinfo;
extern const typeinfo_of<sockaddr_storage> __sockaddr_typeinfo;

} // namespace framework
} // namespace gw
