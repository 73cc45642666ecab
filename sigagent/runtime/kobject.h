// The header of the agent's records, and references to them that notice their end.
#pragma once

#include <memory>
#include <string_view>

namespace gw::sigagent {

// A record stays where it was made: timers, sockets and its own members point at it.
struct kobject {
    kobject(const char* type_name, kobject* owner) : type_name{type_name}, owner{owner} {}
    kobject(const kobject&) = delete;
    kobject& operator=(const kobject&) = delete;

    const char* const type_name;
    kobject* const owner;

protected:
    ~kobject() = default;

private:
    template <typename T>
    friend class kref;

    const std::shared_ptr<bool> life_ = std::make_shared<bool>();
};

// A pointer that does not own, and becomes null when its record is destroyed. Take one before any
// step that may destroy the record, such as raising an event, and look at it afterwards.
template <typename T>
class kref {
public:
    kref() = default;
    kref(T* record) : record_{record}
    {
        if (record)
            life_ = record->life_;
    }

    T* get() const { return life_.expired() ? nullptr : record_; }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

private:
    T* record_ = nullptr;
    std::weak_ptr<bool> life_;
};

// The record itself or its nearest owner of that type, whatever the case of the name; or null.
kobject* obj_find_parent(const kobject& record, std::string_view type_name);

// For a record that always has an owner of type T.
template <typename T>
T& obj_find_parent(const kobject& record)
{
    return static_cast<T&>(*obj_find_parent(record, T::type));
}

} // namespace gw::sigagent
