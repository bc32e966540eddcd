/*
 * Defines the shared table: mean 40/8 = 5, deviation sqrt(32/8) = 2.
 */
#include "native.h"

const double native_values[NATIVE_COUNT] = {2, 4, 4, 4, 5, 5, 7, 9};
