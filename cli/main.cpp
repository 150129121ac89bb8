#include <cstdio>

int main() {
  std::puts("wexo 0.1.12");
  return 0;
}
