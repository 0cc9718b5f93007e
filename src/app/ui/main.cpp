// quorvane: the window. Files and folders named on the command line go to its list; a second start
// hands its files to the window that runs, or, given none, says so and ends (app/start).
#include "app/start/window_start.h"

int main(int argc, char** argv) {
  return qv::RunWindowProgram(argc, argv);
}
