// The entry of every test binary: a private network, and a fresh scratch root for each test.
#include "tests/support/network.h"
#include "tests/support/scratch_root.h"

#include <gmock/gmock.h>

#include <csignal>

namespace {

class fresh_root : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { root_.emplace(); }
    void OnTestEnd(const testing::TestInfo&) override { root_.reset(); }

    std::optional<gw::test::scratch_root> root_;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    gw::test::enter_private_network();
    testing::UnitTest::GetInstance()->listeners().Append(new fresh_root);
    return RUN_ALL_TESTS();
}
