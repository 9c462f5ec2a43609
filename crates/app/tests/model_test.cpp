#include <gtest/gtest.h>

#include "app/refresh_dispatch.hpp"

namespace {

struct SucceedingBackend {
    model::RefreshResult refresh_all() const { return model::RefreshResult::success(); }
    model::RefreshResult refresh_recipient(std::string_view) const { return model::RefreshResult::success(); }
};

TEST(Dispatch, AllSucceeds) {
    const auto outcome = model::dispatch_refresh(SucceedingBackend{}, model::RefreshCommand::all());
    EXPECT_TRUE(outcome.succeeded);
}

}  // namespace
