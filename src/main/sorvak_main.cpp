#include <cstdio>

int main(int argc, char** argv) {
  std::puts("sorvak: not yet available");
  return 0;
}
