#include "driver/driver.h"

void set_option(RunOptions& options, const char* argument) {
  if (argument[0] != '-') return;
  switch (argument[1]) {
    case 'a': options.assemble = true; break;
    case 'c': options.compile = true; break;
    case 'd': options.display = true; break;
    case 'f': options.force = true; break;
    case 'i': options.ignore_errors = true; break;
    case 'k': options.keep = true; break;
    case 'l': options.link = true; break;
    default: break;
  }
}
