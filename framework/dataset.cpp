#include "framework/dataset.h"

#include "framework/log.h"

#include <cstdlib>
#include <string>

namespace gw {
inline namespace framework {
namespace {

template <typename Predicate>
dataset_item* find_item(const dataset& set, Predicate matches)
{
    dataset_item* item = set.first;
    while (item && !matches(*item))
        item = item->next;
    return item;
}

auto named(std::string_view name)
{
    return [name](const dataset_item& item) { return item.name == name; };
}

auto holding(const void* data)
{
    return [data](const dataset_item& item) {
        if (const auto* text = std::get_if<std::span<char>>(&item.data))
            return text->data() == data;
        const auto* object = std::get_if<dataset_object_ptr>(&item.data);
        return object && object->get() == data;
    };
}

dataset_item& alloc_dataset_iterator(dataset& set)
{
    if (set.refs < 1) {
        dprint(0, "%s(): not initialized dataset!\n", __func__);
        std::abort();
    }
    return set.insert_after(set.last);
}

void copy_item(dataset& destination, const dataset_item& item)
{
    if (const auto value = dataset_itvalue(&item))
        dataset_insert_value(destination, item.name, *value);
    else if (const auto text = dataset_itstring(&item))
        dataset_insert_string(destination, item.name, *text);
    else
        std::get<dataset_object_ptr>(item.data).get_deleter().ops->copy_into(destination, item);
}

} // namespace

constinit const typeinfo_of<dataset> __dataset_typeinfo{"dataset", dataset_init, dataset_free,
                                                        dataset_copy};

void dataset_release::operator()(dataset* set) const
{
    dataset_free(*set);
    if (set->refs == 0)
        free_own_pool(*set);
}

dataset_ptr create_dataset()
{
    return dataset_ptr{&create_in_own_pool<dataset>()};
}

int dataset_init(dataset& set)
{
    set.release();
    set.refs = 1;
    return 0;
}

dataset_ptr dataset_ref(dataset& set)
{
    ++set.refs;
    return dataset_ptr{&set};
}

void dataset_free(dataset& set)
{
    if (set.refs > 1)
        --set.refs;
    else
        set.release();
}

std::span<std::byte> dataset_allocmem(dataset& set, size_t size)
{
    return memblk_alloc(set.pool, size);
}

int dataset_insert_value(dataset& set, std::string_view name, int32_t value)
{
    dataset_find_or_add(set, name).data = value;
    return 0;
}

int dataset_insert_string(dataset& set, std::string_view name, std::string_view text)
{
    dataset_item& item = dataset_find_or_add(set, name);
    const auto* held = std::get_if<std::span<char>>(&item.data);
    char* const room = held && held->size() >= text.size()
                           ? held->data()
                           : reinterpret_cast<char*>(dataset_allocmem(set, text.size() + 1).data());
    std::char_traits<char>::move(room, text.data(), text.size()); // `text` may be part of `held`
    room[text.size()] = '\0';
    item.data = std::span{room, text.size()};
    return 0;
}

int dataset_remove(dataset& set, std::string_view name)
{
    return set.remove_first(named(name)) ? 0 : -1;
}

int dataset_remove_data(dataset& set, const void* object)
{
    return set.remove_first(holding(object)) ? 0 : -1;
}

int dataset_copy(dataset& destination, const dataset& source)
{
    if (&destination == &source)
        return source.count;
    destination.clear();
    for (const dataset_item* item = source.first; item; item = item->next)
        copy_item(destination, *item);
    return source.count;
}

const dataset_item* dataset_first(const dataset& set)
{
    return set.first;
}

const dataset_item* dataset_last(const dataset& set)
{
    return set.last;
}

const dataset_item* dataset_next(const dataset_item* item)
{
    return item ? item->next : nullptr;
}

const dataset_item* dataset_find(const dataset& set, std::string_view name)
{
    return find_item(set, named(name));
}

dataset_item& dataset_find_or_add(dataset& set, std::string_view name)
{
    if (dataset_item* found = find_item(set, named(name)))
        return *found;
    dataset_item& item = alloc_dataset_iterator(set);
    item.name = name;
    return item;
}

std::optional<std::string_view> dataset_itname(const dataset_item* item)
{
    return item ? std::optional{item->name} : std::nullopt;
}

std::optional<int32_t> dataset_itvalue(const dataset_item* item)
{
    const auto* value = item ? std::get_if<int32_t>(&item->data) : nullptr;
    return value ? std::optional{*value} : std::nullopt;
}

std::optional<std::string_view> dataset_itstring(const dataset_item* item)
{
    const auto* text = item ? std::get_if<std::span<char>>(&item->data) : nullptr;
    return text ? std::optional{std::string_view{text->data(), text->size()}} : std::nullopt;
}

bool dataset_has_name(const dataset& set, std::string_view name)
{
    return dataset_find(set, name) != nullptr;
}

int dataset_get_value(const dataset& set, std::string_view name, int32_t& value)
{
    const auto found = dataset_itvalue(dataset_find(set, name));
    value = found.value_or(value);
    return found ? 0 : -1;
}

std::optional<std::string_view> dataset_get_string(const dataset& set, std::string_view name)
{
    return dataset_itstring(dataset_find(set, name));
}

const typeinfo* dataset_get_type(const dataset& set, std::string_view name)
{
    const dataset_item* item = dataset_find(set, name);
    const auto* object = item ? std::get_if<dataset_object_ptr>(&item->data) : nullptr;
    return object ? object->get_deleter().type : nullptr;
}

std::optional<std::string_view> dataset_get_name(const dataset& set, const void* object)
{
    return dataset_itname(find_item(set, holding(object)));
}

} // namespace framework
} // namespace gw
