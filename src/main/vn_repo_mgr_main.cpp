#include <cstdio>

int main(int argc, char** argv) {
  std::puts("vn_repo_mgr: not yet available");
  return 0;
}
