// The mock OpenAI-compatible server as a program of its own, for tests that drive the built `wexo`
// from outside (the Console's browser walks): it listens on 127.0.0.1, lists the models given as
// arguments (default "mock-model"), prints "mock upstream: http://127.0.0.1:PORT" and serves until
// its standard input closes or it is terminated.
//
//   mock_upstream [MODEL...]
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/json/writer.hpp"
#include "tests/support/mock_openai_server.hpp"

int main(int argc, char** argv) {
  using namespace wexo;
  boost::asio::io_context io;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): keeps io.run() going while the server waits
  auto work = boost::asio::make_work_guard(io);
  testing::MockOpenAiServer server(io.get_executor());
  if (argc > 1) {
    Json data = Json::array();
    for (int i = 1; i < argc; ++i) {
      Json model = Json::object();
      model["id"] = std::string(argv[i]);
      model["object"] = "model";
      model["owned_by"] = "mock";
      data.push_back(std::move(model));
    }
    Json list = Json::object();
    list["data"] = std::move(data);
    list["object"] = "list";
    server.set_default(testing::MockRoute::models, testing::MockReply{.status = 200, .body = json::write_json(list)});
  }
  std::thread runner([&io] { io.run(); });
  std::cout << "mock upstream: " << server.base_url() << std::endl;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  std::fflush(stdout);
  std::_Exit(0);  // the io thread is still serving: the process ends without unwinding it
}
