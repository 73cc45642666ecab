// A first-in first-out queue of objects that stay the caller's.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace gw {
inline namespace framework {

template <typename T>
struct dataqueue_node {
    T* data = nullptr;
    std::unique_ptr<dataqueue_node> next;
};

template <typename T>
struct dataqueue {
    dataqueue() = default;
    dataqueue(const dataqueue&) = delete;
    dataqueue& operator=(const dataqueue&) = delete;
    ~dataqueue() { dataqueue_empty(*this); }

    int count = 0;
    std::unique_ptr<dataqueue_node<T>> head;
    dataqueue_node<T>* tail = nullptr;
};

template <typename T>
using dataqueue_ptr = std::unique_ptr<dataqueue<T>>;

template <typename T>
dataqueue_ptr<T> create_dataqueue()
{
    return std::make_unique<dataqueue<T>>();
}

template <typename T>
void dataqueue_free(dataqueue_ptr<T>& queue)
{
    queue.reset();
}

// Drops every element. Node by node, because a chain of destructors would overflow the stack.
template <typename T>
void dataqueue_empty(dataqueue<T>& queue)
{
    while (queue.head)
        queue.head = std::move(queue.head->next);
    queue.tail = nullptr;
    queue.count = 0;
}

template <typename T>
void dataqueue_init(dataqueue<T>& queue)
{
    dataqueue_empty(queue);
}

template <typename T>
int dataqueue_size(const dataqueue<T>& queue)
{
    return queue.count;
}

template <typename T>
bool dataqueue_is_empty(const dataqueue<T>& queue)
{
    return queue.count == 0;
}

template <typename T>
int dataqueue_append(dataqueue<T>& queue, std::type_identity_t<T>& data)
{
    auto& link = queue.tail ? queue.tail->next : queue.head;
    link = std::make_unique<dataqueue_node<T>>();
    link->data = &data;
    queue.tail = link.get();
    ++queue.count;
    return 0;
}

// -1 when it is not queued.
template <typename T>
int dataqueue_remove(dataqueue<T>& queue, const std::type_identity_t<T>& data)
{
    dataqueue_node<T>* previous = nullptr;
    for (auto* link = &queue.head; *link; link = &previous->next) {
        if ((*link)->data == &data) {
            if (link->get() == queue.tail)
                queue.tail = previous;
            *link = std::move((*link)->next);
            --queue.count;
            return 0;
        }
        previous = link->get();
    }
    return -1;
}

// The position, counted from 1; -1 when it is not queued.
template <typename T>
int dataqueue_search(const dataqueue<T>& queue, const std::type_identity_t<T>& data)
{
    int position = 1;
    for (const auto* node = queue.head.get(); node; node = node->next.get(), ++position) {
        if (node->data == &data)
            return position;
    }
    return -1;
}

// The oldest element, left in the queue; -1 when there is none.
template <typename T>
int dataqueue_peek(const dataqueue<T>& queue, T*& data)
{
    if (!queue.head)
        return -1;
    data = queue.head->data;
    return 0;
}

// The oldest element, taken out; -1 when there is none.
template <typename T>
int dataqueue_next(dataqueue<T>& queue, T*& data)
{
    return dataqueue_peek(queue, data) < 0 ? -1 : dataqueue_remove(queue, *data);
}

// The same, with null for none.
template <typename T>
T* dataqueue_getnext(dataqueue<T>& queue)
{
    T* data = nullptr;
    dataqueue_next(queue, data);
    return data;
}

template <typename T>
const dataqueue_node<T>* dataqueue_iterator_first(const dataqueue<T>& queue)
{
    return queue.head.get();
}

template <typename T>
const dataqueue_node<T>* dataqueue_iterator_last(const dataqueue<T>& queue)
{
    return queue.tail;
}

template <typename T>
const dataqueue_node<T>* dataqueue_iterator_next(const dataqueue_node<T>* node)
{
    return node ? node->next.get() : nullptr;
}

template <typename T>
T* dataqueue_iterator_getdata(const dataqueue_node<T>* node)
{
    return node ? node->data : nullptr;
}

} // namespace framework
} // namespace gw
