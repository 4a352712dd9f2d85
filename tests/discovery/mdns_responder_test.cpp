// The responder's handle: it can be dropped at any moment, also while a registration it
// posted is still running on the responder's thread.
#include <gtest/gtest.h>

#include "discovery/announce.h"
#include "discovery/mdns_responder.h"

namespace {

TEST(MdnsResponder, DroppingTheHandleRightAfterARegistrationIsSafe) {
    mirovane::HostInfo host{"Study PC", "10.213.0.1", mirovane::kHelperPort};
    for (int i = 0; i < 30; ++i) {
        // Port 0: an ephemeral port, so the test neither needs nor disturbs 5353.
        auto started = mirovane::MdnsResponder::start(0);
        ASSERT_TRUE(started) << started.error();
        auto responder = std::move(started).value();
        ASSERT_TRUE(responder->register_service(mirovane::service_info_for(host)));
        if (i % 2) {
            ASSERT_TRUE(responder->unregister(mirovane::service_info_for(host).full_name()));
        }
        responder.reset();  // the posted work may still hold the responder's thread
    }
}

TEST(MdnsResponder, WithdrawAllUnregistersEveryService) {
    auto started = mirovane::MdnsResponder::start(0);
    ASSERT_TRUE(started) << started.error();
    auto responder = std::move(started).value();
    const auto info = mirovane::service_info_for(mirovane::HostInfo{"Study PC", "10.213.0.1", mirovane::kHelperPort});
    ASSERT_TRUE(responder->register_service(info));
    responder->withdraw_all();
    EXPECT_FALSE(responder->unregister(info.full_name())) << "nothing left to withdraw";
    ASSERT_TRUE(responder->register_service(info));
    EXPECT_TRUE(responder->unregister(info.full_name()));
}

}  // namespace
