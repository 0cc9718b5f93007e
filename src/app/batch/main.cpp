// quorvane-batch: the headless batch converter.
#include <cstdio>
#include <cstring>

namespace {

void PrintHelp() {
  std::puts(
      "Usage: quorvane-batch [options] FILE...\n"
      "Converts image files in one batch, as the Quorvane window does.\n"
      "\n"
      "  -h, --help   show this help\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
  }
  PrintHelp();
  return 2;
}
