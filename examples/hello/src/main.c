/* hello: prints a greeting and a sum worked out in assembler. */
#include <stdio.h>

#include "greet.h"

/* In twice.s: returns x + x. */
unsigned char __fastcall__ twice(unsigned char x);

int main(void) {
  greet();
  printf("twice(21) = %u, example version %d\n", twice(21), VERSION);
  return 0;
}
