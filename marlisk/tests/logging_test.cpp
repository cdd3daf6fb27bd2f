#include "logging.hpp"

#include <gtest/gtest.h>

namespace marlisk::logging {
namespace {

using support::log::Level;

struct Expectation {
  Level level;
  std::string_view target;
  bool shown;
};

void expect_filter(std::optional<std::string_view> value,
                   std::initializer_list<Expectation> expectations) {
  const auto [filter, notices] = startup_filter(value);
  EXPECT_TRUE(notices.empty()) << notices.front();
  for (const auto& e : expectations) {
    EXPECT_EQ(filter.enabled(e.level, e.target), e.shown)
        << (value ? *value : "(unset)") << ": " << support::log::name(e.level) << " " << e.target;
  }
}

TEST(StartupFilter, WithoutVariableShowsErrorsAndTheToolsOwnWarnings) {
  for (auto value : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                     std::optional<std::string_view>(",,")}) {
    expect_filter(value, {
                             {Level::Warn, "velkor_provisioning", true},
                             {Level::Warn, "velkor_provisioning::platform::fetch_ca", true},
                             {Level::Info, "velkor_provisioning::platform", false},
                             {Level::Warn, "marlisk::wizard", true},
                             {Level::Warn, "velkor::tls::native", false},
                             {Level::Error, "velkor::tls::native", true},
                         });
  }
}

TEST(StartupFilter, ToolTargetsStayAtWarnWhileModulesBelowThemFollowTheVariable) {
  expect_filter("marlisk=debug", {
                                     {Level::Debug, "marlisk", false},
                                     {Level::Debug, "marlisk::wizard", false},
                                     {Level::Warn, "marlisk", true},
                                     {Level::Error, "velkor", false},
                                 });
  expect_filter("marlisk::wizard=debug", {
                                             {Level::Debug, "marlisk::wizard", true},
                                             {Level::Debug, "marlisk::wizard::migrate", true},
                                             {Level::Debug, "marlisk::cli", false},
                                         });
  expect_filter("velkor_provisioning=off", {{Level::Warn, "velkor_provisioning::check", true}});
  expect_filter("info", {
                            {Level::Info, "velkor::transport::quic::connection", true},
                            {Level::Info, "velkor_config", true},
                            {Level::Info, "marlisk", false},
                            {Level::Info, "velkor_provisioning::platform", false},
                            {Level::Warn, "velkor_provisioning::platform", true},
                        });
}

TEST(StartupFilter, UnparsablePiecesAreReportedAndLeaveTheDefault) {
  const auto [filter, notices] = startup_filter("velkor=loud,,=debug");
  ASSERT_EQ(notices.size(), 2U);
  EXPECT_TRUE(notices[0].starts_with("ignoring `velkor=loud`: ")) << notices[0];
  EXPECT_TRUE(notices[1].starts_with("ignoring `=debug`: ")) << notices[1];
  EXPECT_TRUE(filter.enabled(Level::Error, "velkor"));
  EXPECT_FALSE(filter.enabled(Level::Warn, "velkor"));
  EXPECT_TRUE(filter.enabled(Level::Warn, "marlisk"));
}

TEST(StartupFilter, ASpanDirectiveCountsAsADirectiveButShowsNothing) {
  // The default "error" is only for a variable that yields no directive at all.
  expect_filter("velkor[connect]=trace", {
                                             {Level::Error, "velkor", false},
                                             {Level::Warn, "marlisk", true},
                                             {Level::Info, "marlisk", false},
                                         });
}

}  // namespace
}  // namespace marlisk::logging
