// A set of named values, kept in the order of their insertion, that takes its items and texts from
// a pool of its own. Names are not copied: each must outlive the set.
#pragma once

#include "framework/item_chain.h"
#include "framework/typeinfo.h"

#include <string_view>
#include <variant>

namespace gw {
inline namespace framework {

struct dataset;
struct dataset_item;

// What the set does to a typed item without knowing its type. Each type has one such table, whose
// address also tells whether an item holds the type that a caller asks for.
struct dataset_object_ops {
    void (*release)(const typeinfo& type, void* object);
    void (*copy_into)(dataset& destination, const dataset_item& source);
};

struct dataset_object {
    void operator()(void* object) const // as the deleter of `dataset_object_ptr`
    {
        if (type)
            ops->release(*type, object);
    }

    const dataset_object_ops* ops;
    const typeinfo* type; // null for an object that stays the caller's
};

using dataset_object_ptr = std::unique_ptr<void, dataset_object>;

struct dataset_item {
    std::string_view name;
    std::variant<int32_t, std::span<char>, dataset_object_ptr> data;
    dataset_item* next = nullptr;
};

struct dataset : item_chain<dataset_item> {};

struct dataset_release {
    void operator()(dataset* set) const;
};

// Holds one reference.
using dataset_ptr = std::unique_ptr<dataset, dataset_release>;

dataset_ptr create_dataset();
// Makes the set as new. A set that was just constructed needs none.
int dataset_init(dataset& set);
dataset_ptr dataset_ref(dataset& set);
// Drops the reference that the caller's own header stands for. The last one releases the values,
// after which an insertion without dataset_init ends the process.
void dataset_free(dataset& set);
std::span<std::byte> dataset_allocmem(dataset& set, size_t size);

// Both replace whatever the name held.
int dataset_insert_value(dataset& set, std::string_view name, int32_t value);
int dataset_insert_string(dataset& set, std::string_view name, std::string_view text);

// Both release a typed object, and return -1 when there is no such item.
int dataset_remove(dataset& set, std::string_view name);
int dataset_remove_data(dataset& set, const void* object);

// Typed objects and texts are copied, untyped objects shared. Returns the number of source items.
int dataset_copy(dataset& destination, const dataset& source);

const dataset_item* dataset_first(const dataset& set);
const dataset_item* dataset_last(const dataset& set);
const dataset_item* dataset_next(const dataset_item* item);
const dataset_item* dataset_find(const dataset& set, std::string_view name);
// The item of that name, new at the end if need be.
dataset_item& dataset_find_or_add(dataset& set, std::string_view name);

// Every reader gives none for a null or absent item, and for one that holds something else.
std::optional<std::string_view> dataset_itname(const dataset_item* item);
std::optional<int32_t> dataset_itvalue(const dataset_item* item);
std::optional<std::string_view> dataset_itstring(const dataset_item* item);

bool dataset_has_name(const dataset& set, std::string_view name);
int dataset_get_value(const dataset& set, std::string_view name, int32_t& value);
std::optional<std::string_view> dataset_get_string(const dataset& set, std::string_view name);
const typeinfo* dataset_get_type(const dataset& set, std::string_view name);
std::optional<std::string_view> dataset_get_name(const dataset& set, const void* object);

template <typename T>
void dataset_copy_object(dataset& destination, const dataset_item& source);

template <typename T>
inline constexpr dataset_object_ops dataset_ops_of{
    .release =
        [](const typeinfo& type, void* object) {
            type_release<T>{static_cast<const typeinfo_of<T>&>(type).free}(static_cast<T*>(object));
        },
    .copy_into = dataset_copy_object<T>,
};

template <typename T>
T* dataset_itdata(const dataset_item* item)
{
    const auto* object = item ? std::get_if<dataset_object_ptr>(&item->data) : nullptr;
    const bool is_wanted = object && object->get_deleter().ops == &dataset_ops_of<T>;
    return is_wanted ? static_cast<T*>(object->get()) : nullptr;
}

template <typename T>
T* dataset_get(const dataset& set, std::string_view name)
{
    return dataset_itdata<T>(dataset_find(set, name));
}

template <typename T>
int dataset_get_data(const dataset& set, std::string_view name, T*& data)
{
    T* const found = dataset_get<T>(set, name);
    if (!found)
        return -1;
    data = found;
    return 0;
}

// The object of that name, created if the name is new. Null when the name holds something else.
template <typename T>
T* dataset_insert_type(dataset& set, std::string_view name, const typeinfo_of<T>& type)
{
    if (dataset_has_name(set, name)) {
        const typeinfo* held = dataset_get_type(set, name);
        const bool same = held && std::string_view{held->name} == type.name;
        return same ? dataset_get<T>(set, name) : nullptr;
    }
    typed_ptr<T> object = type_create(type);
    if (!object)
        return nullptr;
    dataset_item& item = dataset_find_or_add(set, name);
    item.data = dataset_object_ptr{object.release(), {&dataset_ops_of<T>, &type}};
    return dataset_itdata<T>(&item);
}

// Copies into a typed item, and gives -1 when that fails. Any other item then points at `data`.
template <typename T>
int dataset_insert_data(dataset& set, std::string_view name, T& data)
{
    const typeinfo* type = dataset_get_type(set, name);
    if (!type) {
        dataset_find_or_add(set, name).data =
            dataset_object_ptr{&data, {&dataset_ops_of<T>, nullptr}};
        return 0;
    }
    T* const object = dataset_get<T>(set, name);
    return object && type_copy(static_cast<const typeinfo_of<T>&>(*type), *object, data) >= 0 ? 0
                                                                                              : -1;
}

template <typename T>
void dataset_copy_object(dataset& destination, const dataset_item& source)
{
    const typeinfo* type = std::get<dataset_object_ptr>(source.data).get_deleter().type;
    if (!type ||
        dataset_insert_type(destination, source.name, static_cast<const typeinfo_of<T>&>(*type)))
        dataset_insert_data(destination, source.name, *dataset_itdata<T>(&source));
}

extern const typeinfo_of<dataset> __dataset_typeinfo;

} // namespace framework
} // namespace gw
