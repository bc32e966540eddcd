/* What greet() prints: change it here, and txmake compiles again every
 * source that includes this file. */
#define GREETING "Hello from a 6502 built by txmake!"

void greet(void);
