/*
 * Prints the greeting text from greet.h, followed by a newline.
 */
#include <stdio.h>

#include "greet.h"

void greet(void) { puts(GREETING); }
