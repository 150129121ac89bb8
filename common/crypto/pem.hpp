#pragma once
// PEM text: reading every block of a file and writing one block in the project's layout.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wexo::crypto {

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::string der;    // the decoded bytes
};

// Every "-----BEGIN x-----" ... "-----END x-----" block, in file order. Text outside blocks is
// ignored; an unterminated block, a mismatched END line or bad base64 is an error.
Result<std::vector<PemBlock>, std::string> read_pem_blocks(std::string_view text);

// One block: base64 in lines of 64 characters, every line (the markers too) ended by CR LF.
std::string write_pem_block(std::string_view label, std::string_view der);

}  // namespace wexo::crypto
