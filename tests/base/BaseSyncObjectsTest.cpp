#include "base/BaseSyncObjects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

namespace veltrane {
namespace {

using namespace std::chrono_literals;
// Only an upper bound: a fault shows as a failure after this, never as a hang.
constexpr auto kBound = 10s;

TEST(TCriticalSectionTest, ReentrantAndHeldUntilTheLastUnlock) {
    TCriticalSection cs;
    cs.Lock();
    cs.Lock();  // the holder continues at once
    auto tryElsewhere = [&cs] {
        return std::async(std::launch::async, [&cs] {
            const bool got = cs.TryLock();
            if (got) cs.Unlock();
            return got;
        });
    };
    auto first = tryElsewhere();
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(first.get());

    cs.Unlock();
    auto second = tryElsewhere();
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(second.get()) << "released after one of two unlocks";

    // A blocking Lock in another thread gets through only after the second unlock.
    std::promise<void> acquired;
    auto waiter = std::async(std::launch::async, [&cs, &acquired] {
        cs.Lock();
        acquired.set_value();
        cs.Unlock();
    });
    cs.Unlock();
    ASSERT_EQ(acquired.get_future().wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
}

TEST(TCriticalSectionTest, LockGuardReleasesOnException) {
    TCriticalSection cs;
    try {
        std::lock_guard<TCriticalSection> g(cs);
        throw std::runtime_error("inside the locked region");
    } catch (const std::runtime_error&) {
    }
    auto other = std::async(std::launch::async, [&cs] {
        const bool got = cs.TryLock();
        if (got) cs.Unlock();
        return got;
    });
    ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace veltrane
