#include "framework/datalist.h"
#include "framework/dataqueue.h"
#include "framework/dataset.h"

#include <gmock/gmock.h>

#include <cstring>

namespace gw::test {
namespace {

struct widget {
    std::string text;
};

std::string freed; // the text of each widget that was given to the free hook

constexpr typeinfo_of<widget> widget_type{"widget", nullptr, [](widget& w) { freed += w.text; }};
constexpr typeinfo_of<widget> failing_type{"failing", [](widget&) { return -1; }};

std::string texts(const datalist<widget>& list)
{
    std::string all;
    for (const widget& w : list)
        all += w.text;
    return all;
}

TEST(memblk, allocations_are_zeroed_aligned_and_apart)
{
    memblk_pool pool;
    for (const size_t size : {1U, 4U, 13U, 4084U, 0U, 7U, 4088U, 65528U, 100U, 3000U, 3000U}) {
        const std::span<std::byte> memory = memblk_alloc(pool, size);
        ASSERT_EQ(memory.size(), size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.data()) % alignof(std::max_align_t), 0U);
        EXPECT_EQ(std::count(memory.begin(), memory.end(), std::byte{0}), std::ssize(memory));
        std::memset(memory.data(), 0xff, size);
    }
    EXPECT_DEATH(memblk_alloc(pool, 65529), "maximun limit\\(65528\\): 65532");
    EXPECT_DEATH(memblk_alloc(pool, SIZE_MAX), "maximun limit");
}

TEST(memblk, a_block_is_used_to_its_last_byte)
{
    memblk_pool pool;
    const std::byte* start = memblk_alloc(pool, 4064).data();
    const std::span<std::byte> rest = memblk_alloc(pool, 20);
    EXPECT_EQ(rest.data(), start + 4064);
    std::memset(rest.data(), 0xff, rest.size());

    const memblk* full = pool.get();
    memblk_alloc(pool, 1);
    EXPECT_NE(pool.get(), full);
}

TEST(typeinfo, hooks_create_copy_and_free)
{
    static constexpr typeinfo_of<widget, const char*> type{
        "named", [](widget& w, const char* text) { return (w.text = text).empty() ? -1 : 0; },
        widget_type.free};
    EXPECT_FALSE(type_create(type, ""));
    typed_ptr<widget> original = type_create(type, "a");
    const typed_ptr<widget> clone = type_clone(type, *original);
    type_free(original);
    EXPECT_EQ(freed, "a");
    EXPECT_EQ(clone->text, "a");

    sockaddr_storage address{.ss_family = AF_INET};
    EXPECT_EQ(type_clone(__sockaddr_typeinfo, address)->ss_family, AF_INET);
    address.ss_family = AF_UNIX;
    EXPECT_FALSE(type_clone(__sockaddr_typeinfo, address));
}

TEST(datalist, inserts_and_removes_at_every_position)
{
    widget a{"a"}, b{"b"}, c{"c"}, d{"d"}, e{"e"};
    datalist<widget> list;
    datalist_insert(list, 0, b);
    datalist_append(list, d);
    datalist_insert(list, 0, a);
    datalist_insert(list, 2, c);
    datalist_insert(list, 99, e);
    EXPECT_EQ(texts(list), "abcde");
    EXPECT_EQ(datalist_get(list, 4), &e);
    for (const int outside : {-1, 5}) {
        EXPECT_EQ(datalist_get(list, outside), nullptr);
        EXPECT_FALSE(datalist_remove(list, outside));
    }

    const auto* recycled = datalist_last(list);
    EXPECT_TRUE(datalist_remove(list, 4));
    datalist_append(list, a);
    EXPECT_EQ(datalist_last(list), recycled);
    EXPECT_TRUE(datalist_remove_data(list, a));
    EXPECT_FALSE(datalist_remove_data(list, e));
    EXPECT_EQ(texts(list), "bcda");

    for (const widget& w : list)
        datalist_remove_data(list, w);
    EXPECT_EQ(datalist_size(list), 0);
    EXPECT_EQ(datalist_first(list), nullptr);
    EXPECT_EQ(datalist_last(list), nullptr);
}

TEST(datalist, owns_typed_objects_only)
{
    widget mine{"m"};
    datalist_ptr<widget> list = create_datalist<widget>();
    datalist_append_type(*list, widget_type)->text = "a";
    datalist_append(*list, mine);
    datalist_insert_type(*list, 1, widget_type)->text = "b";
    EXPECT_EQ(datalist_append_type(*list, failing_type), nullptr);

    auto copy = type_clone(__datalist_typeinfo<widget>, *list);
    EXPECT_EQ(datalist_copy(*copy, *copy), 3);
    EXPECT_EQ(datalist_get(*copy, 2), &mine);

    auto taken = datalist_remove(*list, 0);
    list.reset();
    EXPECT_EQ(freed, "b");
    taken.reset();
    EXPECT_EQ(freed, "ba");
    EXPECT_EQ(texts(*copy), "abm");
    EXPECT_DEATH(datalist_free(datalist_ref(*copy)), "datalist ref > 1!!!!!");
    type_free(copy);
    EXPECT_EQ(freed, "baab");
}

TEST(dataset, a_name_keeps_its_typed_object_until_removed_or_replaced)
{
    dataset set;
    widget* held = dataset_insert_type(set, "w", widget_type);
    EXPECT_EQ(dataset_insert_type(set, "w", widget_type), held);
    EXPECT_EQ(dataset_insert_type(set, "w", __int_typeinfo), nullptr);
    EXPECT_EQ(dataset_insert_type(set, "bad", failing_type), nullptr);
    EXPECT_FALSE(dataset_has_name(set, "bad"));

    widget source{"a"};
    int32_t number = 1;
    EXPECT_EQ(dataset_insert_data(set, "w", source), 0);
    EXPECT_EQ(dataset_insert_data(set, "w", number), -1);
    EXPECT_EQ(dataset_get<widget>(set, "w"), held);
    EXPECT_EQ(dataset_get<int32_t>(set, "w"), nullptr);
    EXPECT_EQ(dataset_get_name(set, held), "w");

    dataset_insert_value(set, "w", 42);
    EXPECT_EQ(freed, "a");
    EXPECT_EQ(dataset_get_value(set, "w", number), 0);
    EXPECT_EQ(number, 42);

    dataset_insert_type(set, "x", widget_type)->text = "x";
    dataset_insert_data(set, "mine", source);
    EXPECT_EQ(dataset_remove(set, "x"), 0);
    EXPECT_EQ(dataset_remove(set, "x"), -1);
    EXPECT_EQ(dataset_remove_data(set, &source), 0);
    EXPECT_EQ(freed, "ax");
    EXPECT_EQ(dataset_itname(dataset_last(set)), "w");
}

TEST(dataset, a_shorter_text_reuses_the_room_of_the_longer)
{
    dataset set;
    dataset_insert_string(set, "s", "medium");
    const char* room = dataset_get_string(set, "s")->data();
    dataset_insert_string(set, "s", "tiny");
    EXPECT_STREQ(room, "tiny");
    dataset_insert_string(set, "s", "much longer");
    EXPECT_STREQ(room, "tiny");
    EXPECT_EQ(dataset_get_string(set, "s"), "much longer");
}

TEST(dataset, a_copy_outlives_its_source_and_a_reference_keeps_it_alive)
{
    widget mine{"m"};
    dataset_ptr source = create_dataset();
    dataset_insert_string(*source, "text", "hello");
    dataset_insert_type(*source, "typed", widget_type)->text = "t";
    dataset_insert_data(*source, "mine", mine);
    dataset_insert_value(*source, "value", 7);

    dataset copy;
    dataset_insert_value(copy, "old", 1);
    dataset_ptr second = dataset_ref(*source);
    source.reset();
    EXPECT_EQ(dataset_copy(copy, *second), 4);
    second.reset();
    EXPECT_EQ(freed, "t");

    const dataset_item* item = dataset_first(copy);
    EXPECT_EQ(dataset_itstring(item), "hello");
    EXPECT_EQ(dataset_itdata<widget>(item = dataset_next(item))->text, "t");
    EXPECT_EQ(dataset_itdata<widget>(item = dataset_next(item)), &mine);
    EXPECT_EQ(dataset_itvalue(item = dataset_next(item)), 7);
    EXPECT_EQ(dataset_next(item), nullptr);

    dataset_free(copy);
    EXPECT_EQ(freed, "tt");
    EXPECT_DEATH(dataset_insert_value(copy, "late", 1),
                 "alloc_dataset_iterator\\(\\): not initialized dataset!");
}

TEST(dataqueue, keeps_order_and_its_tail_through_removals)
{
    int a = 0, b = 0, c = 0;
    dataqueue<int> queue;
    for (int* element : {&a, &b, &c})
        dataqueue_append(queue, *element);
    EXPECT_EQ(dataqueue_search(queue, a), 1);
    EXPECT_EQ(dataqueue_remove(queue, c), 0);
    EXPECT_EQ(dataqueue_remove(queue, c), -1);
    EXPECT_EQ(dataqueue_search(queue, c), -1);
    dataqueue_append(queue, a);
    for (const int* expected : std::initializer_list<int*>{&a, &b, &a, nullptr})
        EXPECT_EQ(dataqueue_getnext(queue), expected);

    for (int i = 0; i < 100000; ++i)
        dataqueue_append(queue, b);
    dataqueue_empty(queue);
    dataqueue_append(queue, c);
    EXPECT_EQ(dataqueue_size(queue), 1);
    EXPECT_EQ(dataqueue_iterator_first(queue), dataqueue_iterator_last(queue));
    EXPECT_EQ(dataqueue_iterator_getdata(dataqueue_iterator_first(queue)), &c);
}

} // namespace
} // namespace gw::test
