// libosip2's objects with owners: parsing, copying and printing them without a free in sight.
#pragma once

#include <sys/time.h> // libosip2's headers need it and do not include it

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gw::sigagent {

// The library's functions for one type. To, Contact, Route and Record-Route are all osip_from_t,
// and the proxy forms of the challenge and the credentials are the plain ones.
template <typename T>
struct osip_traits;

#define GW_OSIP_TYPE(name)                                                                         \
    template <>                                                                                    \
    struct osip_traits<name##_t> {                                                                 \
        static constexpr auto init = name##_init;                                                  \
        static constexpr auto free = name##_free;                                                  \
        static constexpr auto clone = name##_clone;                                                \
        static constexpr auto parse = name##_parse;                                                \
        static constexpr auto to_str = name##_to_str;                                              \
    }
GW_OSIP_TYPE(osip_message);
GW_OSIP_TYPE(osip_uri);
GW_OSIP_TYPE(osip_from);
GW_OSIP_TYPE(osip_call_id);
GW_OSIP_TYPE(osip_cseq);
GW_OSIP_TYPE(osip_via);
GW_OSIP_TYPE(osip_content_type);
GW_OSIP_TYPE(osip_www_authenticate);
GW_OSIP_TYPE(osip_authorization);
GW_OSIP_TYPE(sdp_message);
#undef GW_OSIP_TYPE

struct osip_deleter {
    template <typename T>
    void operator()(T* object) const
    {
        osip_traits<T>::free(object);
    }
    void operator()(osip_body_t* body) const { osip_body_free(body); }
    void operator()(osip_dialog_t* dialog) const { osip_dialog_free(dialog); }
    void operator()(osip_event_t* event) const { osip_event_free(event); }
    void operator()(sdp_media_t* media) const { sdp_media_free(media); }
    void operator()(char* text) const { osip_free(text); }
};

template <typename T>
using osip_ptr = std::unique_ptr<T, osip_deleter>;

using message_ptr = osip_ptr<osip_message_t>;
using uri_ptr = osip_ptr<osip_uri_t>;
using address_ptr = osip_ptr<osip_from_t>;
using challenge_ptr = osip_ptr<osip_www_authenticate_t>;
using credentials_ptr = osip_ptr<osip_authorization_t>;
using dialog_ptr = osip_ptr<osip_dialog_t>;
using event_ptr = osip_ptr<osip_event_t>;
using sdp_ptr = osip_ptr<sdp_message_t>;

// Any text field of the library may be null.
inline const char* or_empty(const char* text)
{
    return text ? text : "";
}

// A copy for a setter or a field that takes ownership.
char* osip_text(std::string_view text);

// Frees what the field held.
void osip_replace(char*& field, std::string_view text);

template <typename T>
osip_ptr<T> osip_make()
{
    T* object = nullptr;
    osip_traits<T>::init(&object);
    return osip_ptr<T>{object};
}

// Null when the text does not parse.
template <typename T>
osip_ptr<T> osip_read(const std::string& text)
{
    auto object = osip_make<T>();
    if (osip_traits<T>::parse(object.get(), text.c_str()) != OSIP_SUCCESS)
        object.reset();
    return object;
}

// Null for null.
template <typename T>
osip_ptr<T> osip_copy(const T* original)
{
    T* copy = nullptr;
    if (!original || osip_traits<T>::clone(const_cast<T*>(original), &copy) != OSIP_SUCCESS)
        return nullptr;
    return osip_ptr<T>{copy};
}

// Empty for null, and for an object that cannot be printed.
template <typename T>
std::string osip_print(const T* object)
{
    char* text = nullptr;
    if (!object || osip_traits<T>::to_str(const_cast<T*>(object), &text) != OSIP_SUCCESS)
        return {};
    return or_empty(osip_ptr<char>{text}.get());
}

// With a non-zero flag, every URI printed from now on keeps its "#", which the library writes
// "%23". Like the library's own state, this is the whole process's. Returns the flag.
int set_osip_pound_as_alphanum(int flag);
bool osip_is_alphanum(char c);
std::string osip_print(const osip_uri_t* uri);
std::string osip_print(const osip_from_t* address);

// The elements of one of the library's lists, which may change while they are walked.
template <typename T>
std::vector<T*> osip_items(const osip_list_t& list)
{
    std::vector<T*> items;
    for (const __node_t* node = list.node; node; node = node->next)
        items.push_back(static_cast<T*>(node->element));
    return items;
}

// Frees the elements and leaves the list empty.
template <typename T>
void osip_clear(osip_list_t& list)
{
    for (T* item : osip_items<T>(list)) {
        osip_list_remove(&list, 0);
        osip_deleter{}(item);
    }
}

// Null past the end.
template <typename T>
T* osip_item(const osip_list_t& list, int position = 0)
{
    return static_cast<T*>(osip_list_get(&list, position));
}

} // namespace gw::sigagent
