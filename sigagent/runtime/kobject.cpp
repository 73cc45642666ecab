#include "sigagent/runtime/kobject.h"

#include "common/text.h"

namespace gw::sigagent {

kobject* obj_find_parent(const kobject& record, std::string_view type_name)
{
    auto* at = const_cast<kobject*>(&record);
    while (at && !iequals(at->type_name, type_name))
        at = at->owner;
    return at;
}

} // namespace gw::sigagent
