/* native: what the sources share. Also read by src/sum_pair.s, so only
 * preprocessor lines outside the C part. */
#ifndef NATIVE_H
#define NATIVE_H

#define NATIVE_COUNT 8

#ifndef __ASSEMBLER__
extern const double native_values[NATIVE_COUNT];

double stats_mean(const double* values, int count);
double stats_deviation(const double* values, int count);

/* In sum_pair.s: returns a + b. */
long sum_pair(long a, long b);
#endif

#endif
