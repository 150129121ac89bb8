#pragma once
// A fake access-token authority on loopback: answers every request with one scripted reply and
// records what it received.

#include <mutex>
#include <string>
#include <vector>

#include "common/net/http_message.hpp"
#include "tests/support/running_server.hpp"

namespace wexo::testing {

class FakeAccessTokenAuthority {
 public:
  explicit FakeAccessTokenAuthority(TestIo& io)
      : running_(start_server(io, [this](net::HttpRequest request) -> boost::asio::awaitable<net::HttpResponse> {
          std::lock_guard lock(mutex_);
          requests_.push_back(std::move(request));
          co_return reply_;
        })) {}

  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    reply_ = net::HttpResponse::json(status, std::move(body));
  }
  // A 200 grant of `operations` (JSON array text) to `subject`.
  void grant(const std::string& subject, const std::string& operations) {
    reply(200, "{\"subject\":\"" + subject +
                   "\",\"issuer\":\"https://issuer.test\",\"isAuthorized\":true,"
                   "\"allowedOperations\":" +
                   operations + "}");
  }
  std::vector<net::HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url(std::string_view path = "/authorize") const { return running_.url(path); }

 private:
  std::mutex mutex_;
  net::HttpResponse reply_ = net::HttpResponse::json(200, std::string("{}"));
  std::vector<net::HttpRequest> requests_;
  RunningServer running_;
};

}  // namespace wexo::testing
