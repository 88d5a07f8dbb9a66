// The rule that keeps a reused process id from standing in for a client that is gone.
#include <cstdint>

#include <gtest/gtest.h>

#include "runtime/client_watch.h"

namespace {

TEST(ClientWatch, OnlyAProcessYoungerThanUsHoldsAReusedId) {
    struct CASE {
        uint64_t client, own;
        bool reused;
    } cases[] = {
        {1000, 2000, false},  // the client started us: older
        {2000, 2000, false},  // same clock tick
        {2001, 2000, true},   // started after us: the id was given again
        {0, 2000, false},     // unknown times prove nothing
        {2001, 0, false},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(client_id_reused(c.client, c.own), c.reused) << c.client << " vs " << c.own;
}

}  // namespace
