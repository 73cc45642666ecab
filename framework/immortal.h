// Module state that is never destroyed, because the destructors of static records and the exit hook
// still use it. A leak checker sees it as reachable.
#pragma once

namespace gw {
inline namespace framework {

// The one object of its type.
template <typename T>
T& immortal()
{
    static T* const object = new T{};
    return *object;
}

} // namespace framework
} // namespace gw
