/*
 * Computes mean and population deviation, the latter in a second pass over the values.
 */
#include <math.h>

#include "native.h"

double stats_mean(const double* values, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  return sum / count;
}

double stats_deviation(const double* values, int count) {
  double mean = stats_mean(values, count), squares = 0;
  for (int i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
  /* Divides by count, not count - 1; zero gives NaN. */
  return sqrt(squares / count);
}
