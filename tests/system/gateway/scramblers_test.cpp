// A call between two gateways through each scrambler that sigagent can select.
#include "common/text.h"
#include "tests/support/scrambler_settings.h"
#include "tests/system/support/talk.h"

namespace gw::test {
namespace {

struct scrambler {
    const char* name;
    std::vector<std::string> sigagent;
    std::vector<std::string> vox; // for those that sigagent does not ask vox for
    const char* vox_reports;
};

const scrambler scramblers[] = {
    {"fast", {"--fast-crypt"}, {}, "fast crypt enabled!"},
    {"rc4", {"--rc4-crypt", "--rc4-key=key"}, {"--rc4-key=key"}, "rc4 encrypt"},
    {"et263",
     {"--et263-crypt"},
     {"--enable-et263-crypt=1", "--et263-crypt-type=1", "--et263-crypt-depth=40"},
     "ET263 crypt enabled"},
    {"vos", {"--vos-crypt"}, {}, "VOS2000 crypt enabled!"},
    {"avs", {"--avs-crypt"}, {}, ""}, // SIP only
    {"n2c", {"--n2c-crypt"}, {}, "N2C crypt enable!"},
    {"ecm", {"--ecm-crypt"}, {}, "ECM crypt enable!"},
};

using scrambled_call = testing::TestWithParam<scrambler>;

TEST_P(scrambled_call, carries_speech_each_way)
{
    // Both have the same number and password, because those are the key of vos.
    gateway::options chosen{.store = {scrambler_settings(), "SIP_CONTACT0_PASSWD=shared"},
                            .sigagent = GetParam().sigagent,
                            .vox = GetParam().vox};
    gateway valley{chosen};
    chosen.store.push_back(format("SIP_REGISTRAR=127.0.0.1:%d", valley.sip_port));
    gateway hill{chosen};

    hill.dial("200");
    ASSERT_TRUE(valley.sigagent->wait_for_output("ACK sip:"));
    radio_talks_to(hill, valley);
    radio_talks_to(valley, hill);
    for (const gateway* site : {&hill, &valley})
        EXPECT_TRUE(contains(site->vox->output(), GetParam().vox_reports));
}

INSTANTIATE_TEST_SUITE_P(each, scrambled_call, testing::ValuesIn(scramblers),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace gw::test
