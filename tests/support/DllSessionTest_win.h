#pragma once
// The fixture of every test of the real Veltrane_Native.dll: one host kit session per test, set
// up as the host sets it up, unloaded at the end with the host objects' checks (no violation, no
// host memory left). Also counts this process's threads before the DLL was loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "ThreadProbe_win.h"
#include "hostkit/HostSession.h"

namespace veltrane::testing {

class DllSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        threadsBefore_ = ThreadCount();
        session_ = std::make_unique<hostkit::HostSession>();
        ASSERT_EQ(session_->RegisteredName(), u"VeltraneAxNative");
    }
    void TearDown() override {
        if (!session_) return;
        session_->Unload();
        EXPECT_THAT(session_->Problems(), ::testing::IsEmpty());
    }

    hostkit::HostSession& Session() { return *session_; }
    hostkit::TestConnection& Connection() { return session_->Connection(); }

    size_t threadsBefore_ = 0;
    std::unique_ptr<hostkit::HostSession> session_;
};

}  // namespace veltrane::testing
