/* native: prints the mean and deviation of a table, and a sum worked out in
 * assembler. */
#include <stdio.h>

#include "native.h"

#define TEXT(x) #x
#define STRING(x) TEXT(x)

int main(void) {
  printf("%s from a native program built by txmake (example version %d)\n", STRING(GREETING), VERSION);
  printf("%d values: mean %.2f, deviation %.2f\n", NATIVE_COUNT, stats_mean(native_values, NATIVE_COUNT),
         stats_deviation(native_values, NATIVE_COUNT));
  printf("sum_pair(20, 22) = %ld\n", sum_pair(20, 22));
  return 0;
}
