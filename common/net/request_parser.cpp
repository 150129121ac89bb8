#include "common/net/detail/request_parser.hpp"

#include <boost/beast/http/error.hpp>

namespace wexo::net::detail {

void RequestParser::on_request_impl(verb method, string_view method_str, string_view target, int version, error_code&) {
  method_ = method;
  request_.method.assign(method_str.data(), method_str.size());
  request_.target.assign(target.data(), target.size());
  request_.version = static_cast<unsigned>(version);
}

namespace {

// Whether a Transfer-Encoding value names only "chunked" (a list of codings, any letter case,
// separated by commas and optional white space; empty members ignored).
bool only_chunked(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!coding.empty() && !equals_ignore_case(coding, "chunked")) return false;
  }
  return true;
}

}  // namespace

void RequestParser::on_field_impl(field f, string_view name, string_view value, error_code& ec) {
  if (f == field::transfer_encoding && !only_chunked(std::string_view(value.data(), value.size()))) {
    unknown_transfer_coding_ = true;
    ec = boost::beast::http::error::bad_transfer_encoding;
    return;
  }
  // Room for the fields of most requests at the first, instead of growing at the second, third and fifth.
  if (request_.headers.empty()) request_.headers.reserve(8);
  request_.headers.add(std::string(name), std::string(value));
}

// Nothing is reserved from a declared length: memory follows the bytes that have arrived, so a
// caller that declares a large body and sends little of it holds little.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) {}

bool RequestParser::take(std::size_t more, error_code& ec) {
  if (!lease_ || lease_->grow_to(request_.body.size() + more)) return true;
  over_budget_ = true;
  ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
  return false;
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  if (!take(body.size(), ec)) return 0;
  request_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  if (!take(body.size(), ec)) return 0;
  request_.body.append(body.data(), body.size());
  return body.size();
}

BeastRequest RequestParser::beast_header() const {
  BeastRequest message;
  message.method_string(request_.method);
  message.target(request_.target);
  message.version(request_.version);
  for (const auto& [name, value] : request_.headers) message.insert(name, value);
  return message;
}

}  // namespace wexo::net::detail
