// The program's entry point: hands the arguments to the program body.

#include <iostream>
#include <string>
#include <vector>

#include "cli/program.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const int status = wexo::cli::run_program(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
