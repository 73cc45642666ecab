#include "platform/root.h"

#include "common/inet.h"
#include "platform/board.h"
#include "tests/support/scratch_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace gw::test {
namespace {

TEST(root, only_the_kernels_own_files_stay_outside)
{
    const scratch_root root;
    EXPECT_EQ(platform::host_path("/etc/hosts"), root.path() + "/etc/hosts");
    EXPECT_EQ(platform::host_path("/proc/net/route"), "/proc/net/route");
    EXPECT_EQ(platform::host_path("/dev/urandom"), "/dev/urandom");
    EXPECT_EQ(platform::host_path("relative"), "relative");
    EXPECT_EQ(platform::host_path("/tmp/../../../etc//hosts"), root.path() + "/etc/hosts");
    EXPECT_EQ(platform::host_path("/proc/../dev/ttyS0"), root.path() + "/dev/ttyS0");
    EXPECT_EQ(platform::host_path("/etc/./hosts"), root.path() + "/etc/hosts");
    EXPECT_EQ(platform::host_path("/proc/."), "/proc/");
    EXPECT_EQ(platform::host_path("/tmp/"), root.path() + "/tmp/");

    EXPECT_FALSE(platform::open_device("/dev/null", O_RDWR));
    EXPECT_EQ(errno, ENOENT);
}

TEST(root, sockets_work_under_a_root_too_long_for_their_address)
{
    const std::string deep = platform::host_path("/" + std::string(120, 'd'));
    std::filesystem::create_directories(deep + "/tmp");
    ::setenv("GATEWAY_ROOT", deep.c_str(), 1);

    const unique_fd sock{::socket(AF_UNIX, SOCK_DGRAM, 0)};
    const sockaddr_un address = platform::unix_address("/../tmp/vox0");
    ASSERT_EQ(::bind(sock.get(), as_sockaddr(address), sizeof address), 0);
    EXPECT_TRUE(std::filesystem::is_socket(deep + "/tmp/vox0"));
}

} // namespace
} // namespace gw::test
