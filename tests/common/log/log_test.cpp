/*
 * Checks how a filter string decides which log lines appear. Directives are parsed into a
 * LogFilter, which maps a target name to the most detailed level let through. The first tests
 * question the filter directly; the fixture installs filters for the whole process and looks at
 * what real loggers write to a string stream. Since that state is shared, each fixture test has to
 * put it back.
 */
#include "common/log/log.hpp"
#include "common/log/filter.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

namespace wexo::log {
namespace log_test {

// A refused text fails the test but lets it go on with a default filter, which lets nothing
// through.
LogFilter parse(std::string_view directives) {
  auto filter = LogFilter::parse(directives);
  EXPECT_TRUE(filter.has_value()) << filter.error();
  return filter.value_or(LogFilter{});
}

TEST(LogFilter, MatchesTargetsByTheLongestPrefix) {
  struct Case {
    std::string_view directives;
    std::string_view target;
    Level level;
  };
  // Of the directives whose target begins the name, the longest decides: for wexo::gateway::relay,
  // "wexo::gateway" beats "wexo". A bare level acts as the default for names no target matches,
  // and without one they are off. Even "wexo=off" wins over the default because it is the longer
  // match. Blanks around parts and empty parts are skipped, and level names ignore case.
  const Case cases[] = {
      {"info,wexo_server=debug", "wexo_server", Level::debug},
      {"info,wexo_server=debug", "wexo_server::http", Level::debug},
      {"info,wexo_server=debug", "wexo", Level::info},
      {"info,wexo_server=debug", "wexo::gateway", Level::info},
      {"info,wexo_server=debug", "tokio", Level::info},
      {"wexo=warn,wexo::gateway=trace", "wexo::gateway", Level::trace},
      {"wexo=warn,wexo::gateway=trace", "wexo::gateway::relay", Level::trace},
      {"wexo=warn,wexo::gateway=trace", "wexo_server", Level::warn},  // a plain text prefix
      {"wexo=warn,wexo::gateway=trace", "wexo", Level::warn},
      {"wexo=warn,wexo::gateway=trace", "other", Level::off},
      {"wexo::gateway=trace,wexo=warn", "wexo::gateway", Level::trace},  // order does not matter
      {"wexo_server=debug", "wexo_serve", Level::off},                   // shorter than the directive
      {"wexo=info,wexo=error", "wexo", Level::error},                    // the later one wins
      {"debug,warn", "anything", Level::warn},
      {"wexo", "wexo::gateway", Level::trace},  // target alone: everything
      {" WEXO_SERVER = Debug , ,info ", "WEXO_SERVER", Level::debug},
      {" WEXO_SERVER = Debug , ,info ", "wexo_server", Level::info},  // targets are case-sensitive
      {"wexo=off,info", "wexo::gateway", Level::off},
      {"", "wexo", Level::off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directives) + " / " + std::string(c.target));
    EXPECT_EQ(parse(c.directives).level_for(c.target), c.level);
  }
  LogFilter filter = parse("warn,wexo_server=debug");
  // A level is enabled when it is as severe as the filter's level or more so: debug admits debug
  // and error but not trace.
  EXPECT_TRUE(filter.enabled("wexo_server", Level::debug));
  EXPECT_FALSE(filter.enabled("wexo_server", Level::trace));
  EXPECT_TRUE(filter.enabled("wexo", Level::error));
  EXPECT_FALSE(filter.enabled("wexo", Level::info));
  EXPECT_FALSE(LogFilter().enabled("wexo", Level::error));
}

TEST(LogFilter, RefusesMalformedDirectives) {
  // The message quotes only the directive at fault, so "info,=debug" names just the second part.
  // An empty level after "=" is an error, unlike a target with no "=" at all.
  EXPECT_EQ(LogFilter::parse("wexo=loud").error(), "invalid log level `loud` in `wexo=loud`");
  EXPECT_EQ(LogFilter::parse("info,=debug").error(), "invalid filter directive `=debug`");
  EXPECT_EQ(LogFilter::parse("wexo[span]=debug").error(), "invalid filter directive `wexo[span]=debug`");
  EXPECT_EQ(LogFilter::parse("wexo=").error(), "invalid log level `` in `wexo=`");
  EXPECT_EQ(LogFilter::parse("a b").error(), "invalid filter directive `a b`");
}

// Restores the process-wide logging state after a test changes it.
class LogOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = current_filter();
    // The sink keeps a reference to out_, not a copy, and it does no locking, so logging in these
    // tests has to stay on one thread.
    set_sinks({std::make_shared<spdlog::sinks::ostream_sink_st>(out_)});
  }
  void TearDown() override {
    set_filter(saved_);
    // The sink must be taken out before the fixture dies, or later log lines would be written to a
    // destroyed stream.
    set_sinks({});
  }
  std::ostringstream out_;
  LogFilter saved_;
};

TEST_F(LogOutput, LoggersFollowTheInstalledFilter) {
  // With this filter wexo_server and names below it log from debug up, while wexo::gateway and
  // elsewhere fall back to warn. Both sides of each limit are tried, and absent lines matter as
  // much as present ones.
  set_filter(parse("warn,wexo_server=debug"));
  server().debug("server detail {}", 1);
  server().trace("server trace");
  gateway().info("gateway info");
  gateway().warn("gateway warning");
  get("wexo_server::http").debug("request line");
  get("elsewhere").error("elsewhere error");
  std::string text = out_.str();
  EXPECT_NE(text.find("server detail 1"), std::string::npos);
  EXPECT_EQ(text.find("server trace"), std::string::npos);
  EXPECT_EQ(text.find("gateway info"), std::string::npos);
  EXPECT_NE(text.find("gateway warning"), std::string::npos);
  EXPECT_NE(text.find("[wexo::gateway]"), std::string::npos);
  EXPECT_NE(text.find("request line"), std::string::npos);
  EXPECT_NE(text.find("elsewhere error"), std::string::npos);

  // A new filter applies to loggers made before it.
  out_.str("");
  // There is no default level now, so even an error from the server is dropped, while the gateway
  // gains info.
  set_filter(parse("wexo::gateway=info"));
  server().error("server error");
  gateway().info("gateway info again");
  EXPECT_EQ(out_.str().find("server error"), std::string::npos);
  EXPECT_NE(out_.str().find("gateway info again"), std::string::npos);
  // The addresses are compared: the named accessor and get must hand out the same logger, not two
  // with equal names.
  EXPECT_EQ(&wexo(), &get(target_wexo));
}

}  // namespace log_test
}  // namespace wexo::log
