#include <stdio.h>

#include "greet.h"

void greet(void) { puts("Hello from a 6502 built by txmake!"); }
