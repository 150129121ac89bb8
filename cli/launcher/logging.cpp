/*
 * Sets up process-wide logging once: init_logging picks one sink by whether the terminal UI runs,
 * then installs the filter from the environment.
 */
#include "cli/launcher/logging.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/log/log.hpp"
#include "common/platform/env.hpp"
#include "common/platform/terminal.hpp"

namespace wexo::cli {
namespace {

// Formats every event like a real sink would, then drops it.
class FormattingDiscardSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // The text goes into a local buffer and is lost on return; base_sink calls this with its mutex
  // held.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
  }
  void flush_() override {}
};

}  // namespace

log::LogFilter choose_log_filter(const std::optional<std::string>& directives) {
  if (directives) {
    // Directives that do not parse fall through to the built-in filter, whose value() relies on
    // kDefaultLogFilter being valid.
    if (auto parsed = log::LogFilter::parse(*directives)) return std::move(*parsed);
  }
  return log::LogFilter::parse(kDefaultLogFilter).value();
}

bool log_colour(bool stdout_terminal, const std::optional<std::string>& no_color) {
  return stdout_terminal && (!no_color || no_color->empty());
}

void init_logging(bool interactive) {
  static std::atomic<bool> installed{false};
  // exchange tests and sets in one step, so of two racing callers just one installs the sinks.
  if (installed.exchange(true)) return;
  std::vector<spdlog::sink_ptr> sinks;
  if (interactive) {
    sinks.push_back(std::make_shared<FormattingDiscardSink>());
  } else {
    const bool colour = log_colour(stdout_is_terminal(), env_text("NO_COLOR"));
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colour ? spdlog::color_mode::always
                                                                                 : spdlog::color_mode::never));
  }
  log::set_sinks(std::move(sinks));
  log::set_filter(choose_log_filter(env_text(std::string(kLogFilterVariable))));
}

}  // namespace wexo::cli
