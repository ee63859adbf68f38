#include "../shell/app.h"
#include "lib.h"

int main(int argc, char** argv) {
  tv::shell::launch_options() = tv::shell::parse_launch_args(argc, argv);
  tv::start_app();
  return 0;
}
