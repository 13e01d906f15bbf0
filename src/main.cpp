#include <cstdio>

int main() {
  std::fputs("Brindlex: the desktop shell is not built yet.\n", stderr);
  return 1;
}
